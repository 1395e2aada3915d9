#pragma once
// The coefficient step: refits one model with the other held in its base shape.

#include <vector>

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "fitting/basis_sums.h"
#include "fitting/solve_coeffs.h"
#include "model/basis_model.h"

namespace face_fit {

constexpr float expression_reg_weight = 65.0f;
constexpr float identity_reg_weight = 30.0f;

/// Refits `coeffs` (all of the model's components) against base = model mean + other_shape
/// (the expression step: the expression model and identity_shape, expression_reg_weight; the
/// identity step: the shape model and expression_offset, identity_reg_weight) and rebuilds
/// `shape` as the model's instance of them. No `weights`: fit's step; else each landmark's
/// equations weighted by weights[i] (in [0, 1], parallel to landmark_ids). On working
/// storage and basis sums the caller keeps for the model (`sums` prepared for it): no
/// allocation once the storage is sized.
void refit_coeffs(coeff_solve_workspace& ws, basis_sums& sums, const point2_list& image_points,
                  const std::vector<int>& landmark_ids, const affine_camera& camera,
                  const Eigen::VectorXf& other_shape, const basis_model& model, float reg_weight,
                  std::vector<float>& coeffs, Eigen::VectorXf& shape,
                  const std::vector<float>& weights = {});

}  // namespace face_fit
