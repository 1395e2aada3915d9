#include "face_fit/pose_determinable.h"

#include <algorithm>
#include <cmath>

namespace face_fit {

bool pose_determinable(const float* landmarks, const int* ids, int count, int width,
                       int height) {
    if (count < 3) return false;
    // Mean and covariance in double: exact enough for any float input, no overflow.
    double mx = 0.0, my = 0.0;
    double magnitude = std::max(std::abs(double(width)), std::abs(double(height)));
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
    const double minor_sd = std::sqrt(minor), major_sd = std::sqrt(major);
    // Written so that NaN compares refuse.
    return minor_sd >= min_spread_ratio * major_sd && major_sd > 0.0 &&
           minor_sd >= min_spread_to_magnitude * magnitude;
}

}  // namespace face_fit
