#include "fitting/robust_weights.h"

#include <algorithm>

namespace face_fit {

float cauchy_weight(float r, float c) {
    const float t = r / c;
    return 1.0f / (1.0f + t * t);
}

float cauchy_scale(std::vector<float> residuals) {
    if (residuals.empty()) return robust_residual_scale;
    const auto middle = residuals.begin() + std::ptrdiff_t(residuals.size() / 2);
    std::nth_element(residuals.begin(), middle, residuals.end());
    const float median = *middle;
    // Written so that a NaN median keeps the smallest scale.
    return robust_scale_per_median * median > robust_residual_scale
               ? robust_scale_per_median * median
               : robust_residual_scale;
}

}  // namespace face_fit
