#include "face_fit/refresh_shape.h"

namespace face_fit {

void gather_model_points(const Eigen::VectorXf& shape, const std::vector<int>& landmark_ids,
                         model_point_list& model_points) {
    model_points.clear();
    for (const int d : landmark_ids) {
        model_points.emplace_back(shape[3 * d], shape[3 * d + 1], shape[3 * d + 2], 1.0f);
    }
}

void refresh_shape(const Eigen::VectorXf& identity_shape, const Eigen::VectorXf& expression_offset,
                   const std::vector<int>& landmark_ids, Eigen::VectorXf& current_shape,
                   model_point_list& model_points) {
    current_shape = expression_offset + identity_shape;
    gather_model_points(current_shape, landmark_ids, model_points);
}

}  // namespace face_fit
