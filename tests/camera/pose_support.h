#pragma once
// Ground-truth poses and model points for the camera tests.

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"

namespace face_fit::testing {

struct pose {
    double yaw_deg;
    double pitch_deg;
    double roll_deg;
    float scale;
    float tx;
    float ty;
};

/// R = Rz(roll) * Ry(yaw) * Rx(pitch), built in double and rounded once.
inline Eigen::Matrix3f rotation_from_angles(double yaw_deg, double pitch_deg, double roll_deg) {
    const double d = M_PI / 180.0;
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(roll_deg * d, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(yaw_deg * d, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(pitch_deg * d, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    return r.cast<float>();
}

inline scaled_orthographic_camera camera_of(const pose& p) {
    return {rotation_from_angles(p.yaw_deg, p.pitch_deg, p.roll_deg), p.tx, p.ty, p.scale};
}

/// A face-sized cloud (model units of about a millimetre), not in one plane, w = 1.
inline model_point_list cloud(int count = 20, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> xy(-70.0f, 70.0f);
    std::uniform_real_distribution<float> z(-40.0f, 40.0f);
    model_point_list points;
    for (int i = 0; i < count; ++i) {
        points.emplace_back(xy(rng), xy(rng), z(rng), 1.0f);
    }
    return points;
}

/// u = s (R row 0 . X + tx), v = s (R row 1 . X + ty), in double and rounded once; y up.
inline point2_list image_of(const scaled_orthographic_camera& c, const model_point_list& pts) {
    const Eigen::Matrix3d r = c.rotation.cast<double>();
    point2_list out;
    for (const model_point& p : pts) {
        const Eigen::Vector3d x = p.head<3>().cast<double>();
        out.emplace_back(static_cast<float>(c.scale * (r.row(0).dot(x) + c.tx)),
                         static_cast<float>(c.scale * (r.row(1).dot(x) + c.ty)));
    }
    return out;
}

/// Angle of R_a^T R_b in degrees, from the Frobenius distance (well conditioned near 0).
inline double rotation_error_deg(const Eigen::Matrix3f& a, const Eigen::Matrix3f& b) {
    const double dist = (a.cast<double>() - b.cast<double>()).norm();
    return 2.0 * std::asin(std::min(1.0, dist / (2.0 * std::sqrt(2.0)))) * 180.0 / M_PI;
}

/// Max-norm distance that rejects NaN (a NaN difference never passes).
template <typename A, typename B>
bool near(const A& a, const B& b, float tol) {
    return ((a - b).array().abs() <= tol).all();
}

}  // namespace face_fit::testing
