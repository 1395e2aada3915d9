#pragma once
// Robust weights for iteratively reweighted least squares.

namespace face_fit {

/// Cauchy weight of a residual r (in the units of `c`): 1 / (1 + (r / c)^2). It falls to
/// 1/2 at r = c and as c^2 / r^2 beyond: a landmark far off counts little, and no residual
/// is cut off outright, so a fit never loses all its landmarks.
float cauchy_weight(float r, float c);

/// The scale of the residuals, as a fraction of the outer eye distance |p45 - p36|, at which
/// the full fit's robust weight is 1/2.
constexpr float robust_residual_scale = 0.1f;

}  // namespace face_fit
