#include "baselines.h"

#include <cmath>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "model/shape_modes.h"

namespace face_fit::eval {

rigid_estimate least_squares_orthographic(const Eigen::VectorXd& shape,
                                          const std::array<float, 136>& landmarks,
                                          const std::array<std::uint8_t, 68>& use) {
    std::vector<int> ids;
    for (int k = 0; k < 68; ++k) {
        if (use[k]) ids.push_back(k);
    }
    const int n = int(ids.size());
    rigid_estimate out;
    if (n < 4) return out;
    auto point = [&](int i) {
        return Eigen::Vector2d(landmarks[2 * ids[i]], -landmarks[2 * ids[i] + 1]);
    };
    auto model = [&](int i) { return Eigen::Vector3d(shape.segment<3>(3 * ids[i])); };

    // Affine estimate [u v] = A X + b, then the nearest scaled rotation.
    Eigen::MatrixXd m(n, 4);
    Eigen::MatrixXd rhs(n, 2);
    for (int i = 0; i < n; ++i) {
        m.row(i) << model(i).transpose(), 1.0;
        rhs.row(i) = point(i).transpose();
    }
    const Eigen::MatrixXd sol = m.colPivHouseholderQr().solve(rhs);  // 4 x 2
    const Eigen::Matrix<double, 2, 3> a = sol.topRows(3).transpose();
    Eigen::JacobiSVD<Eigen::Matrix<double, 2, 3>> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix<double, 2, 3> rows =
        svd.matrixU() * svd.matrixV().leftCols<2>().transpose();
    Eigen::Matrix3d r;
    r.row(0) = rows.row(0);
    r.row(1) = rows.row(1);
    r.row(2) = rows.row(0).cross(rows.row(1));
    double s = 0.5 * (svd.singularValues()[0] + svd.singularValues()[1]);
    Eigen::Vector2d t = sol.row(3).transpose();

    // Gauss-Newton on (rotation increment, scale, translation).
    for (int it = 0; it < 20; ++it) {
        Eigen::Matrix<double, 6, 6> jtj = Eigen::Matrix<double, 6, 6>::Zero();
        Eigen::Matrix<double, 6, 1> jtr = Eigen::Matrix<double, 6, 1>::Zero();
        for (int i = 0; i < n; ++i) {
            const Eigen::Vector3d y = r * model(i);
            const Eigen::Vector2d res = point(i) - (s * y.head<2>() + t);
            Eigen::Matrix<double, 2, 6> j;
            // d(R X) / d(omega) = -[y]x, rows x and y.
            j(0, 0) = 0;
            j(0, 1) = s * y.z();
            j(0, 2) = -s * y.y();
            j(1, 0) = -s * y.z();
            j(1, 1) = 0;
            j(1, 2) = s * y.x();
            j.col(3) = y.head<2>();
            j.block<2, 2>(0, 4).setIdentity();
            jtj += j.transpose() * j;
            jtr += j.transpose() * res;
        }
        const Eigen::Matrix<double, 6, 1> d = jtj.ldlt().solve(jtr);
        if (!d.allFinite()) return out;
        const Eigen::Vector3d w = d.head<3>();
        if (w.norm() > 0) r = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix() * r;
        s += d[3];
        t += d.tail<2>();
        if (d.head<3>().norm() < 1e-12) break;
    }
    out.ok = r.allFinite();
    out.rotation = r;
    return out;
}

mode_span split_by_modes(const Eigen::VectorXd& face, const Eigen::VectorXd& mean) {
    static const shape_modes modes = embedded_shape_modes();
    const int n = int(mean.size()) / 3;
    const int k = shape_mode_count;
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (int v = 0; v < n; ++v) c += mean.segment<3>(3 * v);
    c /= n;
    // Columns: the modes (model units per mm), then 3 translations, 3 rotations, the scale.
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(3 * n, k + 7);
    a.leftCols(k) = 1000.0 * modes.basis.cast<double>();
    for (int v = 0; v < n; ++v) {
        const Eigen::Vector3d x = mean.segment<3>(3 * v) - c;
        a.block<3, 3>(3 * v, k).setIdentity();
        a.block<3, 1>(3 * v, k + 3) = Eigen::Vector3d(0, -x.z(), x.y());
        a.block<3, 1>(3 * v, k + 4) = Eigen::Vector3d(x.z(), 0, -x.x());
        a.block<3, 1>(3 * v, k + 5) = Eigen::Vector3d(-x.y(), x.x(), 0);
        a.block<3, 1>(3 * v, k + 6) = x;
    }
    const Eigen::VectorXd d = face - mean;
    const Eigen::VectorXd x = a.colPivHouseholderQr().solve(d);
    mode_span out;
    out.value_mm = x.head(k);
    out.in_span = mean + a.leftCols(k) * out.value_mm;
    const Eigen::VectorXd rigid = d - a.rightCols(7) * x.tail(7);
    const Eigen::VectorXd rest = d - a * x;
    out.difference_mm = 0.001 * rigid.norm() / std::sqrt(double(n));
    out.outside_mm = 0.001 * rest.norm() / std::sqrt(double(n));
    return out;
}

rigid_estimate solve_pnp(const Eigen::VectorXd& shape_mm, const std::array<float, 136>& landmarks,
                         const std::array<std::uint8_t, 68>& use, double f, double cx, double cy,
                         int method) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (int k = 0; k < 68; ++k) {
        if (!use[k]) continue;
        object.emplace_back(shape_mm[3 * k], shape_mm[3 * k + 1], shape_mm[3 * k + 2]);
        image.emplace_back(landmarks[2 * k], landmarks[2 * k + 1]);
    }
    rigid_estimate out;
    const cv::Matx33d camera(f, 0, cx, 0, f, cy, 0, 0, 1);
    cv::Mat rvec, tvec;
    try {
        if (!cv::solvePnP(object, image, camera, cv::noArray(), rvec, tvec, false, method)) {
            return out;
        }
    } catch (const cv::Exception&) {
        return out;
    }
    cv::Matx33d rcv;
    cv::Rodrigues(rvec, rcv);
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r(i, j) = rcv(i, j);
    }
    // OpenCV axes to viewer axes: negate y and z of the camera frame.
    const Eigen::Matrix3d flip = Eigen::Vector3d(1, -1, -1).asDiagonal();
    out.rotation = flip * r;
    out.translation_mm =
        Eigen::Vector3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
    out.ok = out.rotation.allFinite() && out.translation_mm.allFinite();
    return out;
}

}  // namespace face_fit::eval
