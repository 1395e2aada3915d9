#include "camera/refine_pinhole_pose.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

namespace face_fit {
namespace {

using vector6 = Eigen::Matrix<double, 6, 1>;
using matrix6 = Eigen::Matrix<double, 6, 6>;

Eigen::Matrix3d skew(const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return m;
}

// exp([w]x) by Rodrigues' formula.
Eigen::Matrix3d exp_so3(const Eigen::Vector3d& w) {
    const double theta = w.norm();
    const Eigen::Matrix3d k = skew(w);
    if (theta < 1e-12) return Eigen::Matrix3d::Identity() + k;
    return Eigen::Matrix3d::Identity() + (std::sin(theta) / theta) * k +
           ((1.0 - std::cos(theta)) / (theta * theta)) * k * k;
}

// The nearest rotation (the orthonormal polar factor, determinant +1).
Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Non-finite input leaves U and V unset: NaN, not what they held.
    if (svd.info() != Eigen::Success) {
        return Eigen::Matrix3d::Constant(std::numeric_limits<double>::quiet_NaN());
    }
    Eigen::Matrix3d u = svd.matrixU();
    if ((u * svd.matrixV().transpose()).determinant() < 0.0) u.col(2) = -u.col(2);
    return u * svd.matrixV().transpose();
}

struct problem {
    const point2_list& image;
    const model_point_list& model;
    const std::vector<float>& weights;
    const pinhole_camera& camera;
    Eigen::Vector3d centroid;

    double weight(std::size_t i) const { return weights.empty() ? 1.0 : double(weights[i]); }

    // Pose as P = r (X - centroid) + t. The cost, or infinity when a weighted point is at or
    // behind the camera.
    double cost(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < model.size(); ++i) {
            const double w = weight(i);
            if (w <= 0.0) continue;
            const Eigen::Vector3d p = r * (model[i].head<3>().cast<double>() - centroid) + t;
            if (!(p.z() > 0.0)) return std::numeric_limits<double>::infinity();
            const double du = camera.focal_length * p.x() / p.z() + camera.cx - image[i].x();
            const double dv = camera.focal_length * p.y() / p.z() + camera.cy - image[i].y();
            sum += w * (du * du + dv * dv);
        }
        return sum;
    }

    // Normal equations J^T W J and J^T W r of the residuals at (r, t), for the step
    // (rotation increment on the left, translation increment).
    void normal_equations(const Eigen::Matrix3d& r, const Eigen::Vector3d& t, matrix6& jtj,
                          vector6& jtr) const {
        jtj.setZero();
        jtr.setZero();
        const double f = camera.focal_length;
        for (std::size_t i = 0; i < model.size(); ++i) {
            const double w = weight(i);
            if (w <= 0.0) continue;
            const Eigen::Vector3d q = r * (model[i].head<3>().cast<double>() - centroid);
            const Eigen::Vector3d p = q + t;
            const double iz = 1.0 / p.z();
            const double x = p.x() * iz, y = p.y() * iz;
            const double res[2] = {f * x + camera.cx - image[i].x(),
                                   f * y + camera.cy - image[i].y()};
            // d(u, v)/dP, and dP/d(rotation increment) = -[q]x, dP/dt = I.
            Eigen::Matrix<double, 2, 3> dp;
            dp << f * iz, 0.0, -f * x * iz, 0.0, f * iz, -f * y * iz;
            Eigen::Matrix<double, 2, 6> j;
            j.leftCols<3>() = -dp * skew(q);
            j.rightCols<3>() = dp;
            jtj.selfadjointView<Eigen::Upper>().rankUpdate(j.transpose(), w);
            jtr.noalias() += w * (j.row(0).transpose() * res[0] + j.row(1).transpose() * res[1]);
        }
        jtj.triangularView<Eigen::StrictlyLower>() = jtj.transpose();
    }
};

}  // namespace

pinhole_refinement refine_pinhole_pose(const point2_list& image_points,
                                       const model_point_list& model_points,
                                       const std::vector<float>& weights,
                                       const pinhole_camera& pinhole, const camera_pose& start,
                                       int max_steps) {
    problem pb{image_points, model_points, weights, pinhole, Eigen::Vector3d::Zero()};
    double total = 0.0;
    int weighted = 0;
    for (std::size_t i = 0; i < model_points.size(); ++i) {
        const double w = pb.weight(i);
        if (w <= 0.0) continue;
        pb.centroid += w * model_points[i].head<3>().cast<double>();
        total += w;
        ++weighted;
    }
    pinhole_refinement out{start, 0.0, 0};
    if (weighted < 3) {
        out.cost = pb.cost(start.rotation, start.translation - start.rotation * pb.centroid);
        return out;
    }
    pb.centroid /= total;

    Eigen::Matrix3d r = nearest_rotation(start.rotation);
    Eigen::Vector3d t = start.rotation * pb.centroid + start.translation;  // centroid's position
    double cost = pb.cost(r, t);
    out.cost = cost;
    if (!std::isfinite(cost)) return out;

    double lambda = 1e-4;
    matrix6 jtj;
    vector6 jtr;
    for (int step = 0; step < max_steps;) {
        pb.normal_equations(r, t, jtj, jtr);
        bool accepted = false;
        bool converged = false;
        // Marquardt's damping: lambda times the diagonal, raised until a step lowers the cost.
        for (int tries = 0; tries < 12 && !accepted; ++tries) {
            matrix6 a = jtj;
            a.diagonal() *= 1.0 + lambda;
            a.diagonal().array() += lambda * 1e-12 * jtj.diagonal().maxCoeff();
            const vector6 delta = -a.ldlt().solve(jtr);
            if (!delta.allFinite()) {
                lambda *= 10.0;
                continue;
            }
            const Eigen::Matrix3d r_new = exp_so3(delta.head<3>()) * r;
            const Eigen::Vector3d t_new = t + delta.tail<3>();
            const double cost_new = pb.cost(r_new, t_new);
            // A step below these sizes changes no projected point by a measurable amount.
            converged = delta.head<3>().norm() < 1e-10 &&
                        delta.tail<3>().norm() < 1e-10 * t.norm();
            if (cost_new <= cost) {
                r = r_new;
                t = t_new;
                converged = converged || cost - cost_new <= 1e-14 * cost;
                cost = cost_new;
                lambda = std::max(lambda * 0.1, 1e-10);
                accepted = true;
            } else if (converged) {
                break;
            } else {
                lambda *= 10.0;
            }
        }
        if (!accepted) break;
        ++step;
        out.steps = step;
        if (converged) break;
    }

    out.pose.rotation = nearest_rotation(r);
    out.pose.translation = t - out.pose.rotation * pb.centroid;
    out.cost = cost;
    return out;
}

}  // namespace face_fit
