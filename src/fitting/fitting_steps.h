#pragma once
// The two coefficient steps: each refits one model with the other held in its base shape.

#include <vector>

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "model/basis_model.h"

namespace face_fit {

constexpr float expression_reg_weight = 65.0f;
constexpr float identity_reg_weight = 30.0f;

/// Refits expression_coeffs (29) against base = expression mean + identity_shape and
/// rebuilds expression_offset. Always returns 0.
int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model,
                        std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset);

/// Refits shape_coeffs (60) against base = expression_offset + shape mean and rebuilds
/// identity_shape. Always returns 0.
int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape);

}  // namespace face_fit
