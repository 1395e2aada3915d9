#include "support/allocating_steps.h"

#include "fitting/fitting_steps.h"
#include "fitting/solve_coeffs.h"

namespace face_fit {

std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count,
                                       std::optional<float> landmark_sigma,
                                       std::optional<float> model_sigma) {
    const int k = coeff_count ? *coeff_count : model.component_count();
    coeff_solve_workspace ws;
    basis_sums sums;
    sums.prepare(model, k);
    const Eigen::VectorXf& base = base_shape.size() == 0 ? model.mean : base_shape;
    std::vector<float> out;
    solve_coeffs_linear(ws, sums, model, camera, image_points, landmark_ids, base, nullptr,
                        reg_weight, k, equation_weight(landmark_sigma, model_sigma), out);
    return out;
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
