#include "fitting/robust_weights.h"

#include <algorithm>

namespace face_fit {

float cauchy_weight(float r, float c) {
    const float t = r / c;
    return 1.0f / (1.0f + t * t);
}

float cauchy_scale(const std::vector<float>& residuals, std::vector<float>& scratch) {
    if (residuals.empty()) return robust_residual_scale;
    scratch.assign(residuals.begin(), residuals.end());
    const auto middle = scratch.begin() + std::ptrdiff_t(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    const float median = *middle;
    // Written so that a NaN median keeps the smallest scale.
    return robust_scale_per_median * median > robust_residual_scale
               ? robust_scale_per_median * median
               : robust_residual_scale;
}

}  // namespace face_fit
