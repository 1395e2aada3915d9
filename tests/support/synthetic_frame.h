#pragma once
// Frames made from the embedded model with a known pose, for end-to-end checks.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Geometry>

#include "model/basis_model.h"
#include "support/random.h"

namespace face_fit::test_support {

struct pose {
    float yaw_deg;
    float pitch_deg;
    float roll_deg;
};

/// R = Ry(yaw) Rx(pitch) Rz(roll): model (x right, y up, z to the viewer) to view.
inline Eigen::Matrix3f rotation_of(const pose& p) {
    const float d = 3.14159265358979f / 180.0f;
    return (Eigen::AngleAxisf(p.yaw_deg * d, Eigen::Vector3f::UnitY()) *
            Eigen::AngleAxisf(p.pitch_deg * d, Eigen::Vector3f::UnitX()) *
            Eigen::AngleAxisf(p.roll_deg * d, Eigen::Vector3f::UnitZ()))
        .toRotationMatrix();
}

struct frame {
    std::array<float, 136> landmarks;
    int width;
    int height;
    Eigen::Matrix3f rotation;
};

/// Projects shape (204 floats) with rotation R, scale s (pixels per model unit) and the face
/// centred in a width x height image; image y down. Adds Gaussian noise of `noise_px` pixels.
inline frame project_shape(const Eigen::VectorXf& shape, const Eigen::Matrix3f& r, float s,
                           int width, int height, float noise_px, rng& random) {
    frame f{};
    f.width = width;
    f.height = height;
    f.rotation = r;
    for (int v = 0; v < 68; ++v) {
        const Eigen::Vector3f x = r * shape.segment<3>(3 * v);
        f.landmarks[2 * v] = 0.5f * width + s * x.x() + noise_px * float(random.normal());
        f.landmarks[2 * v + 1] = 0.5f * height - s * x.y() + noise_px * float(random.normal());
    }
    return f;
}

/// Angle in degrees between a rotation and the one of quaternion q = (w, x, y, z).
inline float angle_to(const Eigen::Matrix3f& r, const float* q) {
    const Eigen::Quaternionf est(q[0], q[1], q[2], q[3]);  // Eigen's constructor takes w first
    const Eigen::Matrix3f d = r.transpose() * est.normalized().toRotationMatrix();
    const float c = std::max(-1.0f, std::min(1.0f, (d.trace() - 1.0f) * 0.5f));
    return std::acos(c) * 180.0f / 3.14159265358979f;
}

inline std::vector<float> random_coeffs(int n, float sigma, rng& random) {
    std::vector<float> c(n);
    for (float& x : c) x = sigma * float(random.normal());
    return c;
}

}  // namespace face_fit::test_support
