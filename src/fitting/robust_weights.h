#pragma once
// Robust weights for iteratively reweighted least squares.

#include <vector>

namespace face_fit {

/// Cauchy weight of a residual r (in the units of `c`): 1 / (1 + (r / c)^2). It falls to
/// 1/2 at r = c and as c^2 / r^2 beyond: a landmark far off counts little, and no residual
/// is cut off outright, so a fit never loses all its landmarks.
float cauchy_weight(float r, float c);

/// The smallest scale of the residuals, as a fraction of the outer eye distance, at which the
/// full fit's robust weight is 1/2.
constexpr float robust_residual_scale = 0.1f;

/// The scale grows with the frame's median residual, to robust_scale_per_median times it: a
/// face that the model fits less well (its jaw, its nose) leaves larger residuals on many
/// landmarks, which are no outliers; a few outliers leave the median as it is.
constexpr float robust_scale_per_median = 5.0f;

/// The Cauchy scale for these residuals (eye distances): max(robust_residual_scale,
/// robust_scale_per_median * median). `scratch` receives a reordered copy of the residuals
/// (its storage is reused).
float cauchy_scale(const std::vector<float>& residuals, std::vector<float>& scratch);

}  // namespace face_fit
