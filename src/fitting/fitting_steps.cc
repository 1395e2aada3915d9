#include "fitting/fitting_steps.h"

#include <utility>

#include "fitting/solve_coeffs_linear.h"

namespace face_fit {

namespace {

// Shared body of the two steps: `base` already holds everything but this model's basis part.
void refit(const point2_list& image_points, const std::vector<int>& landmark_ids,
           const affine_camera& camera, Eigen::VectorXf base, const basis_model& model,
           float reg_weight, std::vector<float>& coeffs, Eigen::VectorXf& shape) {
    coeffs.clear();
    coeffs =
        solve_coeffs_linear(model, camera, image_points, landmark_ids, std::move(base), reg_weight);
    shape = model.instance(coeffs);
}

}  // namespace

int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model, std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset) {
    Eigen::VectorXf base = expression_model.mean + identity_shape;
    refit(image_points, landmark_ids, camera, std::move(base), expression_model,
          expression_reg_weight, expression_coeffs, expression_offset);
    return 0;
}

int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape) {
    Eigen::VectorXf base = expression_offset + shape_model.mean;
    refit(image_points, landmark_ids, camera, std::move(base), shape_model, identity_reg_weight,
          shape_coeffs, identity_shape);
    return 0;
}

}  // namespace face_fit
