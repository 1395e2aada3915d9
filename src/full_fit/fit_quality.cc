#include "full_fit/fit_quality.h"

#include <algorithm>
#include <cmath>

namespace face_fit {
namespace {

// 1 at 0, 1/2 at x = half, falling as (half / x)^4 beyond.
double falloff(double x, double half) {
    const double t = x / half;
    return 1.0 / (1.0 + t * t * t * t);
}

double smoothstep(double lo, double hi, double x) {
    const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace

// Calibration constants, chosen from the real landmark sets and the garbage kinds of the
// tests (see the README): real sets leave a residual of 0.02-0.07 eye distances.
constexpr double residual_half = 0.15;
constexpr double camera_residual_half = 0.3;
constexpr double coefficient_half = 3.0;

float fit_quality(const quality_inputs& in) {
    if (!std::isfinite(in.residual) || !std::isfinite(in.camera_residual)) return 0.0f;
    const double q_residual = falloff(in.residual, residual_half);
    const double q_camera = falloff(in.camera_residual, camera_residual_half);
    // cos of the angle between the face's forward axis (model z) and the direction to the
    // viewer: 1 facing the camera, 0 in profile, negative facing away.
    const double forward = in.rotation(2, 2);
    const double q_pose = smoothstep(0.0, 0.5, forward);
    const double q_coeffs = falloff(std::max(in.identity_rms, in.expression_rms), coefficient_half);
    const double q = q_residual * q_camera * q_pose * q_coeffs;
    return static_cast<float>(std::clamp(q, 0.0, 1.0));
}

}  // namespace face_fit
