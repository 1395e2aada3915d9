#pragma once
// The regularised coefficient solve with a weight per landmark.

#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/QR>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "model/basis_model.h"

namespace face_fit {

/// Working storage of the weighted solve, kept by the fitter's owner and reused: a solve of
/// the same K over at most as many landmarks allocates nothing.
struct weighted_solve_workspace {
    Eigen::MatrixXf at;  ///< K x 2N: sqrt(w_i / 3) times the transposed equations of landmark i
    Eigen::VectorXf b;   ///< 2N: sqrt(w_i / 3) (camera v_i - p_i)
    Eigen::MatrixXf m;
    Eigen::VectorXf r;
    Eigen::VectorXf c;
    Eigen::LLT<Eigen::MatrixXf> llt;
    Eigen::ColPivHouseholderQR<Eigen::MatrixXf> qr;

    /// Empty; the decomposition's status set (Eigen leaves it unset until a first compute,
    /// and copying the workspace would read it).
    weighted_solve_workspace() { llt.compute(Eigen::MatrixXf()); }

    /// Sizes everything for k coefficients over up to 68 landmarks.
    void prepare(Eigen::Index k);
};

/// Coefficients c (all K components of the model) minimising
///   sum_i w_i / 3 |camera (v_i + V_i c) - (px_i, py_i, 1)|^2 + reg_weight |c|^2,
/// v_i the homogeneous point of landmark d = landmark_ids[i] in base + base2 (summed where
/// read), V_i its rescaled basis rows. With all w_i = 1 this is solve_coeffs_linear's problem
/// (equation weight 1/3). The camera's third row must be (0, 0, 0, 1); its equations are then
/// zero and are left out. The normal matrix is symmetric positive definite for
/// reg_weight > 0 and is factorised by Cholesky (LLT), by column-pivoting QR should that
/// fail. `out` receives the K coefficients (its storage is reused).
void solve_coeffs_weighted(weighted_solve_workspace& ws, const basis_model& model,
                           const affine_camera& camera, const point2_list& image_points,
                           const std::vector<int>& landmark_ids, const std::vector<float>& weights,
                           const Eigen::VectorXf& base, const Eigen::VectorXf& base2,
                           float reg_weight, std::vector<float>& out);

}  // namespace face_fit
