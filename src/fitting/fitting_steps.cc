#include "fitting/fitting_steps.h"

namespace face_fit {

// The base shape is the model's mean + `other_shape`, everything but this model's basis
// part; it is summed only at the landmarks the solve reads.
void refit_coeffs(coeff_solve_workspace& ws, basis_sums& sums, const point2_list& image_points,
                  const std::vector<int>& landmark_ids, const affine_camera& camera,
                  const Eigen::VectorXf& other_shape, const basis_model& model, float reg_weight,
                  std::vector<float>& coeffs, Eigen::VectorXf& shape) {
    coeffs.clear();
    solve_coeffs_linear(ws, sums, model, camera, image_points, landmark_ids, model.mean,
                        &other_shape, reg_weight, model.component_count(), equation_weight({}, {}),
                        coeffs);
    // The model instance, mean + rescaled basis * coeffs, into the shape's own storage.
    shape = model.mean;
    shape.noalias() += model.rescaled_basis *
                       Eigen::Map<const Eigen::VectorXf>(coeffs.data(), model.component_count());
}

namespace {

void refit_once(const point2_list& image_points, const std::vector<int>& landmark_ids,
                const affine_camera& camera, const Eigen::VectorXf& other_shape,
                const basis_model& model, float reg_weight, std::vector<float>& coeffs,
                Eigen::VectorXf& shape) {
    coeff_solve_workspace ws;
    basis_sums sums;
    sums.prepare(model);
    refit_coeffs(ws, sums, image_points, landmark_ids, camera, other_shape, model, reg_weight,
                 coeffs, shape);
}

}  // namespace

int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model, std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset) {
    refit_once(image_points, landmark_ids, camera, identity_shape, expression_model,
               expression_reg_weight, expression_coeffs, expression_offset);
    return 0;
}

int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape) {
    refit_once(image_points, landmark_ids, camera, expression_offset, shape_model,
               identity_reg_weight, shape_coeffs, identity_shape);
    return 0;
}

}  // namespace face_fit
