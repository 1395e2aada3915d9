#pragma once
// Self-contained forms of the coefficient solve and steps for tests: each makes its own
// working storage and basis sums on every call (the fitter keeps both, fitting_steps.h).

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
std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count = std::nullopt,
                                       std::optional<float> landmark_sigma = std::nullopt,
                                       std::optional<float> model_sigma = std::nullopt);

/// refit_coeffs of the expression model against identity_shape. Always returns 0.
int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model, std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset);

/// refit_coeffs of the shape model against expression_offset. Always returns 0.
int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape);

}  // namespace face_fit
