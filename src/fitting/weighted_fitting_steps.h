#pragma once
// The two coefficient steps with a weight per landmark (the unweighted ones are
// fitting_steps.h, which fit keeps using unchanged).

#include <vector>

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "fitting/solve_coeffs_weighted.h"
#include "model/basis_model.h"

namespace face_fit {

/// As fit_expression_step, each landmark's equations weighted by weights[i] (in [0, 1]).
void fit_expression_step_weighted(weighted_solve_workspace& ws, const point2_list& image_points,
                                  const std::vector<int>& landmark_ids,
                                  const std::vector<float>& weights, const affine_camera& camera,
                                  const Eigen::VectorXf& identity_shape,
                                  const basis_model& expression_model,
                                  std::vector<float>& expression_coeffs,
                                  Eigen::VectorXf& expression_offset);

/// As fit_identity_step, each landmark's equations weighted by weights[i].
void fit_identity_step_weighted(weighted_solve_workspace& ws, const point2_list& image_points,
                                const std::vector<int>& landmark_ids,
                                const std::vector<float>& weights, const affine_camera& camera,
                                const Eigen::VectorXf& expression_offset,
                                const basis_model& shape_model, std::vector<float>& shape_coeffs,
                                Eigen::VectorXf& identity_shape);

}  // namespace face_fit
