#pragma once

#include <optional>
#include <vector>

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "model/basis_model.h"

namespace face_fit {

/// Regularised linear least squares for the coefficients c (K entries) minimising
///   sum_i w |camera (v_i + V_i c) - (px_i, py_i, 1)|^2 + reg_weight |c|^2,
/// v_i the homogeneous base-shape point of landmark i, V_i its rescaled basis rows.
/// Empty base_shape means the model mean; w = 1 / (landmark_sigma^2 + model_sigma^2),
/// defaults sqrt(3) and 0; coeff_count defaults to the model's component count.
///
/// Self-contained: it makes its own working storage and basis sums on every call. The fitter
/// keeps both and calls the variant in solve_coeffs_fast.h.
std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count = std::nullopt,
                                       std::optional<float> landmark_sigma = std::nullopt,
                                       std::optional<float> model_sigma = std::nullopt);

}  // namespace face_fit
