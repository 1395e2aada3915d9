#pragma once

#include <optional>
#include <vector>

#include <Eigen/Core>
#include <Eigen/QR>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "model/basis_model.h"

namespace face_fit {

/// Regularised linear least squares for the coefficients c (K entries) minimising
///   sum_i w |camera (v_i + V_i c) - (px_i, py_i, 1)|^2 + reg_weight |c|^2,
/// v_i the homogeneous base-shape point of landmark i, V_i its rescaled basis rows.
/// Empty base_shape means the model mean; w = 1 / (landmark_sigma^2 + model_sigma^2),
/// defaults sqrt(3) and 0; coeff_count defaults to the model's component count.
std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count = std::nullopt,
                                       std::optional<float> landmark_sigma = std::nullopt,
                                       std::optional<float> model_sigma = std::nullopt);

/// Working storage of the solve, kept from call to call so that a solve of the same K
/// allocates nothing. Sizes grow on demand and never shrink. Up to 68 landmarks and 64
/// coefficients the normal matrix comes from per-thread sums over the basis rows in use
/// (kept for the last four landmark sets and models, about 600 KB per thread, allocated on
/// the thread's first solve); `at` and `b` serve the larger systems only.
struct coeff_solve_workspace {
    Eigen::MatrixXf at;  ///< A^T: K x (equations), one column per equation in use
    Eigen::VectorXf b;   ///< P v - y, the equations in use
    Eigen::MatrixXf m;   ///< A^T W A + reg_weight I, K x K
    Eigen::VectorXf r;   ///< -A^T W b
    Eigen::VectorXf c;   ///< the solution in pivot order
    Eigen::ColPivHouseholderQR<Eigen::MatrixXf> qr;
};

/// The weight of every equation: 1 / (s1^2 + s2^2), squares and sum in double.
float equation_weight(std::optional<float> landmark_sigma, std::optional<float> model_sigma);

/// The solve on the workspace: the base point of landmark i is base[3d..3d+2], plus
/// base2[3d..3d+2] when base2 is given (the element-wise sum of two shape vectors, formed
/// only where it is read). `out` receives the K coefficients (its storage is reused).
void solve_coeffs_linear(coeff_solve_workspace& ws, const basis_model& model,
                         const affine_camera& camera, const point2_list& image_points,
                         const std::vector<int>& landmark_ids, const Eigen::VectorXf& base,
                         const Eigen::VectorXf* base2, float reg_weight, int coeff_count,
                         float weight, std::vector<float>& out);

}  // namespace face_fit
