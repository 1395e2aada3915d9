#pragma once
// The regularised coefficient solve on working storage kept by the caller, with an optional
// weight per landmark. Unweighted, the system is formed from the landmark blocks in place
// and, up to 68 landmarks and 64 coefficients, from the basis sums kept with the model.

#include <optional>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/QR>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "fitting/basis_sums.h"
#include "model/basis_model.h"

namespace face_fit {

/// Working storage of the solve, kept from call to call so that a solve of the same K
/// allocates nothing. Sizes grow on demand and never shrink; `at` and `b` serve the weighted
/// systems and the unweighted ones the basis sums do not.
struct coeff_solve_workspace {
    Eigen::MatrixXf at;  ///< A^T: K x (equations), one column per equation in use
    Eigen::VectorXf b;   ///< P v - y, the equations in use
    Eigen::MatrixXf m;   ///< A^T W A + reg_weight I, K x K
    Eigen::VectorXf r;   ///< -A^T W b
    Eigen::VectorXf c;   ///< the solution (unweighted: in pivot order)
    Eigen::ColPivHouseholderQR<Eigen::MatrixXf> qr;
    Eigen::LLT<Eigen::MatrixXf> llt;  ///< the weighted solve's factorisation

    /// The model's basis rows landmark after landmark: column d holds landmark d's three
    /// rows of K one after the other (component c of coefficient j at c K + j), so that a
    /// landmark's equations fill from contiguous memory. Copied by prepare(model); used
    /// when `landmark_rows_of` is the model's rescaled basis.
    Eigen::MatrixXf landmark_rows;
    const float* landmark_rows_of = nullptr;

    /// Per landmark d (column d), the lower triangle of B_d^T B_d packed column after column,
    /// B_d the landmark's three basis rows (3 x K), when built by prepare_landmark_grams; used
    /// when `use_landmark_grams` is set. Under a scaled-orthographic camera (linear part
    /// s R, R's first two rows), A^T W A = s^2 (sum_i w_i B_i^T B_i - sum_i w_i u_i u_i^T)
    /// with u_i = B_i^T r3, r3 the third row: the first sum from the table, the second a rank
    /// update of one column per landmark instead of two.
    Eigen::MatrixXf landmark_grams;
    const float* landmark_grams_of = nullptr;  ///< the rescaled basis the table was built from
    bool use_landmark_grams = false;
    /// The landmark weights of the sum and the packed sum.
    Eigen::VectorXf gram_weights, gram_sum;
    /// Weighted solves whose normal matrix came from the table, since construction.
    long gram_solves = 0;

    /// Weighted solves by preconditioned conjugate gradients from the starting coefficients
    /// (false: always the normal matrix and its Cholesky factorisation). Worth it where a
    /// warm start is near and the system large: the identity solve.
    bool iterative = false;
    /// The conjugate-gradient vectors: diagonal, residual, direction, M direction, A^T dir.
    Eigen::VectorXf diag, res, dir, mdir, eq;
    /// Conjugate-gradient counts since construction: solves, steps, fallbacks to Cholesky.
    long cg_solves = 0, cg_steps = 0, cg_fallbacks = 0;

    /// Empty; the Cholesky status set (Eigen leaves it unset until a first compute, and
    /// copying the workspace would read it).
    coeff_solve_workspace() { llt.compute(Eigen::MatrixXf()); }

    /// Sizes everything a solve of k coefficients over at most 68 landmarks uses.
    void prepare(Eigen::Index k);
    /// prepare(K) for the model's K components, and the landmark-major copy of its basis.
    void prepare(const basis_model& model);
    /// The table of landmark_grams for the model (after prepare(model)).
    void prepare_landmark_grams(const basis_model& model);
};

/// Relative residual |r| / |A^T W b| at which the weighted conjugate-gradient solve stops,
/// and the most steps it takes before it falls back to the Cholesky solve.
constexpr float cg_tolerance = 1e-4f;
constexpr int cg_max_steps = 12;

/// The weight of every equation: 1 / (s1^2 + s2^2), squares and sum in double.
float equation_weight(std::optional<float> landmark_sigma, std::optional<float> model_sigma);

/// Coefficients c (the first coeff_count components) minimising
///   sum_i weight w_i |camera (v_i + V_i c) - (px_i, py_i, 1)|^2 + reg_weight |c|^2,
/// v_i the homogeneous point of landmark d = landmark_ids[i] in base, plus base2 when given
/// (the element-wise sum of two shape vectors, formed only where it is read), V_i its
/// rescaled basis rows; `out` receives them (its storage is reused).
///
/// No `weights` (every w_i 1): the solve fit uses, from the basis sums (`sums` prepared for
/// `model`), decomposed by column-pivoting QR. With weights (w_i >= 0, parallel to the image
/// points): the camera's third row must be (0, 0, 0, 1), its equations are then zero and
/// left out; the normal matrix is symmetric positive definite for reg_weight > 0 and is
/// factorised by Cholesky, by column-pivoting QR should that fail (throws
/// std::invalid_argument when fewer weights or ids than points are given). With weights and
/// `ws.iterative`, the system is solved by Jacobi-preconditioned conjugate gradients without
/// forming the normal matrix, to the relative residual cg_tolerance, from the coefficients
/// in `out` when `warm_start` and it holds coeff_count finite ones, else from zero; a solve
/// that does not get there in cg_max_steps steps takes the Cholesky path.
void solve_coeffs_linear(coeff_solve_workspace& ws, basis_sums& sums, const basis_model& model,
                         const affine_camera& camera, const point2_list& image_points,
                         const std::vector<int>& landmark_ids, const Eigen::VectorXf& base,
                         const Eigen::VectorXf* base2, float reg_weight, int coeff_count,
                         float weight, std::vector<float>& out,
                         const std::vector<float>& weights = {}, bool warm_start = false);

}  // namespace face_fit
