#include "fitting/fitting_steps.h"

namespace face_fit {

// The base shape is the model's mean + `other_shape`, everything but this model's basis
// part; it is summed only at the landmarks the solve reads.
void refit_coeffs(coeff_solve_workspace& ws, basis_sums& sums, const point2_list& image_points,
                  const std::vector<int>& landmark_ids, const affine_camera& camera,
                  const Eigen::VectorXf& other_shape, const basis_model& model, float reg_weight,
                  std::vector<float>& coeffs, Eigen::VectorXf& shape,
                  const std::vector<float>& weights) {
    coeffs.clear();
    solve_coeffs_linear(ws, sums, model, camera, image_points, landmark_ids, model.mean,
                        &other_shape, reg_weight, model.component_count(), equation_weight({}, {}),
                        coeffs, weights);
    // The model instance, mean + rescaled basis * coeffs, into the shape's own storage.
    shape = model.mean;
    shape.noalias() += model.rescaled_basis *
                       Eigen::Map<const Eigen::VectorXf>(coeffs.data(), model.component_count());
}

}  // namespace face_fit
