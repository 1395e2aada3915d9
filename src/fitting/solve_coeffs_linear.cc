/*
 * Runs one self-contained solve: it resolves the optional arguments, builds a fresh workspace and
 * basis sums, and delegates to the overload that takes them, without per-landmark weights.
 */
#include "fitting/solve_coeffs_linear.h"

#include "fitting/solve_coeffs_fast.h"

namespace face_fit {

std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count,
                                       std::optional<float> landmark_sigma,
                                       std::optional<float> model_sigma) {
    // Only an absent count selects all components; an explicit 0 stays 0.
    const int k = coeff_count ? *coeff_count : model.component_count();
    coeff_solve_workspace ws;
    basis_sums sums;
    // Must precede the solve, which expects sums prepared for this model.
    sums.prepare(model, k);
    const Eigen::VectorXf& base = base_shape.size() == 0 ? model.mean : base_shape;
    std::vector<float> out;
    // With neither sigma given, the weight is 1 / (3 + 0), about 0.333.
    solve_coeffs_linear(ws, sums, model, camera, image_points, landmark_ids, base, nullptr,
                        reg_weight, k, equation_weight(landmark_sigma, model_sigma), out);
    return out;
}

}  // namespace face_fit
