#pragma once
// The two coefficient steps: each refits one model with the other held in its base shape.

#include <vector>

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "fitting/solve_coeffs_fast.h"
#include "model/basis_model.h"

namespace face_fit {

constexpr float expression_reg_weight = 65.0f;
constexpr float identity_reg_weight = 30.0f;

/// Refits expression_coeffs (29) against base = expression mean + identity_shape and
/// rebuilds expression_offset. Always returns 0.
int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model, std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset);

/// Refits shape_coeffs (60) against base = expression_offset + shape mean and rebuilds
/// identity_shape. Always returns 0.
int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape);

/// Either step on working storage and basis sums the caller keeps for the model (`sums`
/// prepared for it): the same results, and no allocation once the storage is sized.
void refit_coeffs(coeff_solve_workspace& ws, basis_sums& sums, const point2_list& image_points,
                  const std::vector<int>& landmark_ids, const affine_camera& camera,
                  const Eigen::VectorXf& other_shape, const basis_model& model, float reg_weight,
                  std::vector<float>& coeffs, Eigen::VectorXf& shape);

}  // namespace face_fit
