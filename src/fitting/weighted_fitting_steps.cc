/*
 * Refits one linear face model, expression or identity, to weighted 2D landmarks while the other
 * model's shape stays fixed. Both steps share one helper and differ in model and regularisation
 * weight. Each writes a shape that the other step can take as its fixed input, so a caller can
 * alternate them on one workspace.
 */
#include "fitting/weighted_fitting_steps.h"

#include "fitting/fitting_steps.h"
#include "fitting/solve_coeffs_weighted.h"

namespace face_fit {
namespace {

// Base shape = own mean + the other model's shape; then the instance of the new coefficients.
void refit(weighted_solve_workspace& ws, const point2_list& image_points,
           const std::vector<int>& landmark_ids, const std::vector<float>& weights,
           const affine_camera& camera, const Eigen::VectorXf& other_shape,
           const basis_model& model, float reg_weight, std::vector<float>& coeffs,
           Eigen::VectorXf& shape) {
    // Must run first: it leaves one coefficient per model component in coeffs, the length the map
    // below reads.
    solve_coeffs_weighted(ws, model, camera, image_points, landmark_ids, weights, model.mean,
                          other_shape, reg_weight, coeffs);
    // The other shape is left out, so adding the two results counts neither twice: with mean 10,
    // other shape 2 and basis term 1, the solve fits 13 but 11 is stored.
    shape = model.mean;
    // noalias skips the temporary for the product, valid because shape does not appear on the
    // right.
    shape.noalias() += model.rescaled_basis *
                       Eigen::Map<const Eigen::VectorXf>(coeffs.data(), model.component_count());
}

}  // namespace

void fit_expression_step_weighted(weighted_solve_workspace& ws, const point2_list& image_points,
                                  const std::vector<int>& landmark_ids,
                                  const std::vector<float>& weights, const affine_camera& camera,
                                  const Eigen::VectorXf& identity_shape,
                                  const basis_model& expression_model,
                                  std::vector<float>& expression_coeffs,
                                  Eigen::VectorXf& expression_offset) {
    refit(ws, image_points, landmark_ids, weights, camera, identity_shape, expression_model,
          expression_reg_weight, expression_coeffs, expression_offset);
}

void fit_identity_step_weighted(weighted_solve_workspace& ws, const point2_list& image_points,
                                const std::vector<int>& landmark_ids,
                                const std::vector<float>& weights, const affine_camera& camera,
                                const Eigen::VectorXf& expression_offset,
                                const basis_model& shape_model, std::vector<float>& shape_coeffs,
                                Eigen::VectorXf& identity_shape) {
    // The expression offset already includes its own model's mean, so only the identity mean is
    // added to it.
    refit(ws, image_points, landmark_ids, weights, camera, expression_offset, shape_model,
          identity_reg_weight, shape_coeffs, identity_shape);
}

}  // namespace face_fit
