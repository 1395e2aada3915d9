#include "face_fit/pose_determinable.h"

#include <algorithm>
#include <cmath>

namespace face_fit {

point_spread spread_of(const float* landmarks, const int* ids, int count) {
    point_spread out;
    if (count <= 0) return out;
    // Mean and covariance in double: exact enough for any float input, no overflow.
    double mx = 0.0, my = 0.0;
    double magnitude = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = landmarks[2 * ids[i]], y = landmarks[2 * ids[i] + 1];
        mx += x;
        my += y;
        magnitude = std::max(magnitude, std::max(std::abs(x), std::abs(y)));
    }
    mx /= count;
    my /= count;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = landmarks[2 * ids[i]] - mx, y = landmarks[2 * ids[i] + 1] - my;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    sxx /= count;
    syy /= count;
    sxy /= count;
    // Eigenvalues of the 2x2 covariance: the squared spreads along the major and minor axes.
    const double half_trace = 0.5 * (sxx + syy);
    const double root = std::hypot(0.5 * (sxx - syy), sxy);
    const double major = half_trace + root;
    const double minor = std::max(half_trace - root, 0.0);
    out.major_sd = std::sqrt(major);
    out.minor_sd = std::sqrt(minor);
    out.magnitude = magnitude;
    return out;
}

bool pose_determinable(const float* landmarks, const int* ids, int count, int width, int height) {
    if (count < 3) return false;
    const point_spread s = spread_of(landmarks, ids, count);
    const double magnitude =
        std::max(s.magnitude, std::max(std::abs(double(width)), std::abs(double(height))));
    // Written so that NaN compares refuse.
    return s.minor_sd >= min_spread_ratio * s.major_sd && s.major_sd > 0.0 &&
           s.minor_sd >= min_spread_to_magnitude * magnitude;
}

}  // namespace face_fit

namespace face_fit {

bool residual_plausible(float error, const point_spread& spread) {
    return std::sqrt(double(error)) <= max_residual_to_spread * spread.major_sd;
}

}  // namespace face_fit
