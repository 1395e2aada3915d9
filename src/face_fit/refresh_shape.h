#pragma once

#include <vector>

#include <Eigen/Core>

#include "camera/points.h"

namespace face_fit {

/// Appends (shape at d, 1) to model_points for each d of landmark_ids, after emptying it.
void gather_model_points(const Eigen::VectorXf& shape, const std::vector<int>& landmark_ids,
                         model_point_list& model_points);

/// current_shape := expression_offset + identity_shape; model_points rebuilt from it.
void refresh_shape(const Eigen::VectorXf& identity_shape, const Eigen::VectorXf& expression_offset,
                   const std::vector<int>& landmark_ids, Eigen::VectorXf& current_shape,
                   model_point_list& model_points);

}  // namespace face_fit
