#pragma once
// The straightforward implementation of the operations the fast path replaced, as first
// written: every working matrix allocated per call, P held sparse, A^T W A as a general
// product. Tests and benchmarks hold the fast path in src/ to it. Same signatures as the
// src/ functions of the same names.

#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"
#include "camera/view_params.h"
#include "model/basis_model.h"

namespace face_fit {
struct fit_face68;
}

namespace face_fit::reference {

scaled_orthographic_camera estimate_scaled_orthographic_camera(
    point2_list image_points, model_point_list model_points, bool is_viewport_upsidedown,
    std::optional<int> viewport_height = std::nullopt);

void estimate_view(int width, int height, const point2_list& image_points,
                   const model_point_list& model_points, scaled_orthographic_camera& camera,
                   view_params& view, affine_camera& affine);

std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count = std::nullopt,
                                       std::optional<float> landmark_sigma = std::nullopt,
                                       std::optional<float> model_sigma = std::nullopt);

int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model, std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset);

int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape);

/// fit_face68::fit on the fitter `f`, through the functions above (and the src/ view,
/// projection, landmark choice and shape refresh, which the fast path did not change).
int fit(fit_face68& f, float* rotation_out, float* frontal_points_out, float* error_out, int width,
        int height, float* landmarks, int iterations, std::uint8_t use_all_landmarks);

}  // namespace face_fit::reference
