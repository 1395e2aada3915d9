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
    // The points of positive weight, centred on the centroid, with their weights and image
    // points.
    std::vector<Eigen::Vector3d>& x;
    std::vector<double>& w;
    std::vector<Eigen::Vector2d>& u;

    double weight(std::size_t i) const { return weights.empty() ? 1.0 : double(weights[i]); }

    void gather() {
        x.clear();
        w.clear();
        u.clear();
        for (std::size_t i = 0; i < model.size(); ++i) {
            if (!(weight(i) > 0.0)) continue;
            x.push_back(model[i].head<3>().cast<double>() - centroid);
            w.push_back(weight(i));
            u.push_back(image[i].cast<double>());
        }
    }

    // Pose as P = r (X - centroid) + t. The cost, or infinity when a weighted point is at or
    // behind the camera.
    double cost(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) const {
        double sum = 0.0;
        const double f = camera.focal_length;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const Eigen::Vector3d p = r * x[i] + t;
            if (!(p.z() > 0.0)) return std::numeric_limits<double>::infinity();
            const double iz = 1.0 / p.z();
            const double du = f * p.x() * iz + camera.cx - u[i].x();
            const double dv = f * p.y() * iz + camera.cy - u[i].y();
            sum += w[i] * (du * du + dv * dv);
        }
        return sum;
    }

    // Normal equations J^T W J and J^T W r of the residuals at (r, t), for the step
    // (rotation increment on the left, translation increment). With q = r x and P = q + t,
    // each residual row a^T dP (a = f / z (1, 0, -x / z) or f / z (0, 1, -y / z)) has the
    // Jacobian (q x a, a), as dP/d(rotation increment) = -[q]x; the upper triangle is summed
    // entry by entry and mirrored.
    void normal_equations(const Eigen::Matrix3d& r, const Eigen::Vector3d& t, matrix6& jtj,
                          vector6& jtr) const {
        jtj.setZero();
        jtr.setZero();
        const double f = camera.focal_length;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const Eigen::Vector3d q = r * x[i];
            const Eigen::Vector3d p = q + t;
            const double iz = 1.0 / p.z();
            const double px = p.x() * iz, py = p.y() * iz;
            const double fz = f * iz;
            const Eigen::Vector2d res(f * px + camera.cx - u[i].x(), f * py + camera.cy - u[i].y());
            Eigen::Matrix<double, 6, 2> jt;
            jt << -fz * px * q.y(), -fz * (py * q.y() + q.z()), fz * (q.z() + px * q.x()),
                fz * py * q.x(), -fz * q.y(), fz * q.x(), fz, 0.0, 0.0, fz, -fz * px, -fz * py;
            const Eigen::Matrix<double, 6, 2> wjt = w[i] * jt;
            jtj.noalias() += wjt.lazyProduct(jt.transpose());
            jtr.noalias() += wjt * res;
        }
    }
};

}  // namespace

pinhole_refinement refine_pinhole_pose(const point2_list& image_points,
                                       const model_point_list& model_points,
                                       const std::vector<float>& weights,
                                       const pinhole_camera& pinhole, const camera_pose& start,
                                       int max_steps) {
    pinhole_refine_workspace ws;
    return refine_pinhole_pose(ws, image_points, model_points, weights, pinhole, start, max_steps);
}

pinhole_refinement refine_pinhole_pose(pinhole_refine_workspace& ws,
                                       const point2_list& image_points,
                                       const model_point_list& model_points,
                                       const std::vector<float>& weights,
                                       const pinhole_camera& pinhole, const camera_pose& start,
                                       int max_steps) {
    problem pb{image_points, model_points, weights, pinhole, Eigen::Vector3d::Zero(),
               ws.x,         ws.w,         ws.u};
    double total = 0.0;
    int weighted = 0;
    for (std::size_t i = 0; i < model_points.size(); ++i) {
        const double wi = pb.weight(i);
        if (!(wi > 0.0)) continue;
        pb.centroid += wi * model_points[i].head<3>().cast<double>();
        total += wi;
        ++weighted;
    }
    pinhole_refinement out{start, 0.0, 0};
    if (weighted < 3) {
        pb.gather();
        out.cost = pb.cost(start.rotation, start.translation);
        return out;
    }
    pb.centroid /= total;
    pb.gather();

    Eigen::Matrix3d r = nearest_rotation(start.rotation);
    Eigen::Vector3d t = r * pb.centroid + start.translation;  // the centroid's position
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
            // A step below these sizes moves no projected point by a measurable amount.
            converged = delta.head<3>().norm() < 1e-9 && delta.tail<3>().norm() < 1e-9 * t.norm();
            if (cost_new <= cost) {
                r = r_new;
                t = t_new;
                // Near the minimum a step lowers the cost by about its own squared length;
                // a millionth of the cost moves the points by well under a thousandth of
                // their residual.
                converged = converged || cost - cost_new <= 1e-6 * cost;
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
