#include "fitting/fitting_steps.h"

#include "fitting/solve_coeffs_linear.h"

namespace face_fit {

namespace {

// Shared body of the two steps: the base shape is `own_mean` + `other_shape`, everything but
// this model's basis part; it is summed only at the landmarks the solve reads. The working
// storage belongs to the thread and to the step, so that a step allocates nothing once it has
// run (the two models differ in their number of components).
void refit(coeff_solve_workspace& ws, const point2_list& image_points,
           const std::vector<int>& landmark_ids, const affine_camera& camera,
           const Eigen::VectorXf& own_mean, const Eigen::VectorXf& other_shape,
           const basis_model& model, float reg_weight, std::vector<float>& coeffs,
           Eigen::VectorXf& shape) {
    coeffs.clear();
    solve_coeffs_linear(ws, model, camera, image_points, landmark_ids, own_mean, &other_shape,
                        reg_weight, model.component_count(), equation_weight({}, {}), coeffs);
    // The model instance, mean + rescaled basis * coeffs, into the shape's own storage.
    shape = model.mean;
    shape.noalias() += model.rescaled_basis *
                       Eigen::Map<const Eigen::VectorXf>(coeffs.data(), model.component_count());
}

}  // namespace

int fit_expression_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                        const affine_camera& camera, const Eigen::VectorXf& identity_shape,
                        const basis_model& expression_model, std::vector<float>& expression_coeffs,
                        Eigen::VectorXf& expression_offset) {
    thread_local coeff_solve_workspace ws;
    refit(ws, image_points, landmark_ids, camera, expression_model.mean, identity_shape,
          expression_model, expression_reg_weight, expression_coeffs, expression_offset);
    return 0;
}

int fit_identity_step(const point2_list& image_points, const std::vector<int>& landmark_ids,
                      const affine_camera& camera, const Eigen::VectorXf& expression_offset,
                      const basis_model& shape_model, std::vector<float>& shape_coeffs,
                      Eigen::VectorXf& identity_shape) {
    thread_local coeff_solve_workspace ws;
    refit(ws, image_points, landmark_ids, camera, shape_model.mean, expression_offset,
          shape_model, identity_reg_weight, shape_coeffs, identity_shape);
    return 0;
}

}  // namespace face_fit
