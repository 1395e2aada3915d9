#include "full_fit/shape_learner.h"

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <cmath>
#include <stdexcept>

namespace face_fit {

void shape_mode_jacobian(const shape_modes& modes, const shape_camera& camera, const int* landmarks,
                         const double* weights, int count, shape_jacobian& j) {
    j.resize(2 * count, shape_mode_count);
    for (int i = 0; i < count; ++i) {
        const int v = landmarks[i];
        const double f = (weights ? std::sqrt(weights[i]) : 1.0) / camera.scale;
        for (int k = 0; k < shape_mode_count; ++k) {
            const Eigen::Vector3d d = modes.basis.block<3, 1>(3 * v, k).cast<double>();
            const Eigen::Vector2d p = camera.linear * d;
            j(2 * i, k) = f * p.x();
            j(2 * i + 1, k) = f * p.y();
        }
    }
}

void mean_face_residual(const float* mean_um, const shape_camera& camera, const float* observed_xy,
                        const int* landmarks, const double* weights, int count, shape_residual& r) {
    r.resize(2 * count);
    for (int i = 0; i < count; ++i) {
        const int v = landmarks[i];
        const double f = (weights ? std::sqrt(weights[i]) : 1.0) / camera.scale;
        const Eigen::Vector3d m(0.001 * mean_um[3 * v], 0.001 * mean_um[3 * v + 1],
                                0.001 * mean_um[3 * v + 2]);
        const Eigen::Vector2d p = camera.linear * m + camera.translation;
        r[2 * i] = f * (observed_xy[2 * v] - p.x());
        r[2 * i + 1] = f * (observed_xy[2 * v + 1] - p.y());
    }
}

namespace {

// Landmark v of a shape in model units, in mm.
Eigen::Vector3d point_mm(const float* shape_um, int v) {
    return Eigen::Vector3d(0.001 * shape_um[3 * v], 0.001 * shape_um[3 * v + 1],
                           0.001 * shape_um[3 * v + 2]);
}

// The weighted centroid of the landmarks in use, mm; false when the weights sum to 0.
bool centroid_mm(const float* shape_um, const int* landmarks, const double* weights, int count,
                 Eigen::Vector3d& centre) {
    centre.setZero();
    double total = 0.0;
    for (int i = 0; i < count; ++i) {
        const double w = weights ? weights[i] : 1.0;
        centre += w * point_mm(shape_um, landmarks[i]);
        total += w;
    }
    if (!(total > 0.0)) return false;
    centre /= total;
    return true;
}

}  // namespace

void perspective_pattern(const float* shape_um, const shape_camera& camera, const int* landmarks,
                         const double* weights, int count, shape_residual& d) {
    d.resize(2 * count);
    Eigen::Vector3d centre;
    if (!centroid_mm(shape_um, landmarks, weights, count, centre)) {
        d.setZero();
        return;
    }
    // The depth axis: normal to the rows of the camera (its sign does not matter here).
    const Eigen::Vector3d row0 = camera.linear.row(0).transpose();
    const Eigen::Vector3d row1 = camera.linear.row(1).transpose();
    const Eigen::Vector3d axis = row0.cross(row1).normalized();
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3d x = point_mm(shape_um, landmarks[i]) - centre;
        const double f = (weights ? std::sqrt(weights[i]) : 1.0) / camera.scale;
        const Eigen::Vector2d p = f * axis.dot(x) * (camera.linear * x);
        d[2 * i] = p.x();
        d[2 * i + 1] = p.y();
    }
}

bool project_out_pose(const float* shape_um, const shape_camera& camera, const int* landmarks,
                      const double* weights, int count, shape_jacobian& j, shape_residual& r) {
    if (count < 4 || j.rows() != 2 * count || r.rows() != 2 * count) return false;
    Eigen::Vector3d centre;
    if (!centroid_mm(shape_um, landmarks, weights, count, centre)) return false;
    constexpr int pose_parameters = 6;
    Eigen::Matrix<double, Eigen::Dynamic, pose_parameters, Eigen::ColMajor, shape_frame_max_rows,
                  pose_parameters>
        d(2 * count, pose_parameters);
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3d x = point_mm(shape_um, landmarks[i]) - centre;
        const double f = (weights ? std::sqrt(weights[i]) : 1.0) / camera.scale;
        const Eigen::Vector3d turns[3] = {Eigen::Vector3d(0.0, -x.z(), x.y()),
                                          Eigen::Vector3d(x.z(), 0.0, -x.x()),
                                          Eigen::Vector3d(-x.y(), x.x(), 0.0)};
        for (int k = 0; k < 3; ++k) d.block<2, 1>(2 * i, k) = f * (camera.linear * turns[k]);
        d.block<2, 1>(2 * i, 3) = f * (camera.linear * x);
        d.block<2, 2>(2 * i, 4) = f * camera.scale * Eigen::Matrix2d::Identity();
    }
    if (!d.allFinite()) return false;
    // Orthonormal columns (modified Gram-Schmidt; a column that vanishes is dropped).
    for (int k = 0; k < pose_parameters; ++k) {
        for (int l = 0; l < k; ++l) d.col(k) -= d.col(l).dot(d.col(k)) * d.col(l);
        const double n = d.col(k).norm();
        if (n > 1e-12) {
            d.col(k) /= n;
        } else {
            d.col(k).setZero();
        }
    }
    for (int k = 0; k < pose_parameters; ++k) {
        for (int c = 0; c < shape_mode_count; ++c) j.col(c) -= d.col(k).dot(j.col(c)) * d.col(k);
        r -= d.col(k).dot(r) * d.col(k);
    }
    return true;
}

shape_learner::shape_learner(const shape_vector& prior_sd_mm, double landmark_sd_mm,
                             double forgetting)
    : prior_sd_(prior_sd_mm) {
    for (int k = 0; k < shape_mode_count; ++k)
        if (!(prior_sd_mm[k] > 0.0) || !std::isfinite(prior_sd_mm[k]))
            throw std::invalid_argument("shape_learner: prior sd must be positive");
    if (!(landmark_sd_mm > 0.0) || !std::isfinite(landmark_sd_mm))
        throw std::invalid_argument("shape_learner: landmark sd must be positive");
    if (!set_forgetting(forgetting))
        throw std::invalid_argument("shape_learner: forgetting factor must be in (0, 1]");
    prior_precision_ = prior_sd_mm.cwiseProduct(prior_sd_mm).cwiseInverse();
    data_precision_ = 1.0 / (landmark_sd_mm * landmark_sd_mm);
}

bool shape_learner::set_forgetting(double lambda) {
    if (!(lambda > 0.0 && lambda <= 1.0)) return false;
    lambda_ = lambda;
    return true;
}

bool shape_learner::add_frame(const shape_jacobian& j, const shape_residual& r, double w) {
    if (j.rows() != r.rows() || !(w > 0.0) || !std::isfinite(w)) return false;
    if (!j.allFinite() || !r.allFinite()) return false;
    // J^T J and J^T r in plain loops: K is small, and nothing is allocated.
    shape_matrix jtj;
    shape_vector jtr;
    for (int a = 0; a < shape_mode_count; ++a) {
        double sr = 0.0;
        for (int i = 0; i < j.rows(); ++i) sr += j(i, a) * r[i];
        jtr[a] = sr;
        for (int c = a; c < shape_mode_count; ++c) {
            double s = 0.0;
            for (int i = 0; i < j.rows(); ++i) s += j(i, a) * j(i, c);
            jtj(a, c) = s;
            jtj(c, a) = s;
        }
    }
    const double f = w * data_precision_;
    if (!(f * jtj).allFinite() || !(f * jtr).allFinite()) return false;
    sums_.a = lambda_ * sums_.a + f * jtj;
    sums_.b = lambda_ * sums_.b + f * jtr;
    sums_.weight = lambda_ * sums_.weight + w;
    return true;
}

shape_learner::solution shape_learner::solve() const {
    solution s;
    shape_matrix m = sums_.a;
    m.diagonal() += prior_precision_;
    const Eigen::LLT<shape_matrix> llt(m);
    if (llt.info() != Eigen::Success) return s;
    const shape_matrix inverse = llt.solve(shape_matrix::Identity());
    s.value_mm = llt.solve(sums_.b);
    s.sd_mm = inverse.diagonal().cwiseSqrt();
    s.ok = s.value_mm.allFinite() && s.sd_mm.allFinite();
    if (!s.ok) s = solution();
    return s;
}

}  // namespace face_fit
