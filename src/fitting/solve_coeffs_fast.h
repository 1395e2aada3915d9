#pragma once
// The coefficient solve of solve_coeffs_linear.h on working storage kept by the caller: the
// same system, formed from the landmark blocks in place and, up to 68 landmarks and 64
// coefficients, from the basis sums kept with the model.

#include <optional>
#include <vector>

#include <Eigen/Core>
#include <Eigen/QR>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "fitting/basis_sums.h"
#include "model/basis_model.h"

namespace face_fit {

/// Working storage of the solve, kept from call to call so that a solve of the same K
/// allocates nothing. Sizes grow on demand and never shrink; `at` and `b` serve the systems
/// the basis sums do not.
struct coeff_solve_workspace {
    Eigen::MatrixXf at;  ///< A^T: K x (equations), one column per equation in use
    Eigen::VectorXf b;   ///< P v - y, the equations in use
    Eigen::MatrixXf m;   ///< A^T W A + reg_weight I, K x K
    Eigen::VectorXf r;   ///< -A^T W b
    Eigen::VectorXf c;   ///< the solution in pivot order
    Eigen::ColPivHouseholderQR<Eigen::MatrixXf> qr;

    /// Sizes everything a solve of k coefficients over at most 68 landmarks uses.
    void prepare(Eigen::Index k);
};

/// The weight of every equation: 1 / (s1^2 + s2^2), squares and sum in double.
float equation_weight(std::optional<float> landmark_sigma, std::optional<float> model_sigma);

/// The solve on the workspace: the base point of landmark i is base[3d..3d+2], plus
/// base2[3d..3d+2] when base2 is given (the element-wise sum of two shape vectors, formed
/// only where it is read). `sums` must have been prepared for `model`. `out` receives the K
/// coefficients (its storage is reused). The normal matrix is decomposed by column-pivoting
/// QR.
void solve_coeffs_linear(coeff_solve_workspace& ws, basis_sums& sums, const basis_model& model,
                         const affine_camera& camera, const point2_list& image_points,
                         const std::vector<int>& landmark_ids, const Eigen::VectorXf& base,
                         const Eigen::VectorXf* base2, float reg_weight, int coeff_count,
                         float weight, std::vector<float>& out);

}  // namespace face_fit
