#pragma once
// Learning a person's shape over a sequence, in the shape modes (model/shape_modes.h).
//
// For a known pose the projected landmarks are linear in the mode values, so each frame's
// least-squares problem "observed = camera(mean + modes * value)" is exactly J value = r,
// with J the camera applied to the modes and r the residual of the mean face. The learner
// keeps the running normal equations of those frames,
//
//     A <- lambda A + (w / s^2) J^T J,     b <- lambda b + (w / s^2) J^T r,
//
// (lambda the forgetting factor, w the frame's weight, s the landmark noise in mm), and
// solves (A + P) value = b with the prior P = diag(1 / sd^2), one standard deviation per
// mode. The prior is added at solve time, so it never decays. Frames at different yaws see
// the depth modes from different sides, which is what pins them down.
//
// Storage is fixed-size: nothing allocates after construction.

#include <Eigen/Core>

#include "model/shape_modes.h"

namespace face_fit {

using shape_vector = Eigen::Matrix<double, shape_mode_count, 1>;
using shape_matrix = Eigen::Matrix<double, shape_mode_count, shape_mode_count>;

constexpr int shape_frame_max_rows = 2 * model_vertex_count;
/// A frame's rows, two per used landmark (x, y), mm per mm of mode value.
using shape_jacobian = Eigen::Matrix<double, Eigen::Dynamic, shape_mode_count, Eigen::ColMajor,
                                     shape_frame_max_rows, shape_mode_count>;
/// A frame's residuals of the mean face, mm, in the rows of its shape_jacobian.
using shape_residual =
    Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, shape_frame_max_rows, 1>;

/// An affine camera from the model frame in millimetres to the image: p = linear * X +
/// translation. `scale` (image units per mm, e.g. the scale of a scaled orthographic camera)
/// divides the rows so that the learner works in millimetres of the face.
struct shape_camera {
    Eigen::Matrix<double, 2, 3> linear;
    Eigen::Vector2d translation;
    double scale;
};

/// The frame's Jacobian of the weighted 2D residuals with respect to the mode values: rows
/// 2i, 2i+1 are sqrt(weights[i]) / scale * linear * (rows of landmark landmarks[i] of the
/// modes). count <= 68; weights may be null (all 1).
void shape_mode_jacobian(const shape_modes& modes, const shape_camera& camera, const int* landmarks,
                         const double* weights, int count, shape_jacobian& j);

/// The weighted residuals of the mean face in the same rows: sqrt(weights[i]) / scale *
/// (observed - linear * mean - translation) at landmark landmarks[i]. mean_um: 204 floats in
/// model units (micrometres, the layout of shape_mean_table); observed_xy: x, y of landmark
/// v at entries 2v, 2v+1.
void mean_face_residual(const float* mean_um, const shape_camera& camera, const float* observed_xy,
                        const int* landmarks, const double* weights, int count, shape_residual& r);

/// The pattern a near face's perspective adds to a frame's residuals, in the rows of its
/// shape_jacobian: a pinhole camera at distance Z from the landmarks' centroid images
/// landmark i at about c + (1 - dz_i / Z) (a_i - c), a_i its image under `camera`, c the
/// centroid's and dz_i its depth towards the camera from the centroid, so the residuals gain
/// -(1 / Z) times sqrt(weights[i]) / scale * dz_i (a_i - c). shape_um: 204 floats in model
/// units (the shape the depths are taken on); weights as above (the centroid's too).
void perspective_pattern(const float* shape_um, const shape_camera& camera, const int* landmarks,
                         const double* weights, int count, shape_residual& d);

/// Takes out of a frame's equations what a change of its pose could explain: j and r less
/// their projections onto the rows that the camera's six pose parameters (three rotations
/// about the landmarks' centroid, the scale, two image translations) move, at the landmarks
/// of shape_um (204 floats, model units). Each frame then teaches only what its own pose
/// cannot absorb (a deeper jaw seen from one side looks like a little pitch), which is the
/// frame's information about the modes with its pose an unknown of its own. False (nothing
/// changes) for fewer than four landmarks or non-finite rows.
bool project_out_pose(const float* shape_um, const shape_camera& camera, const int* landmarks,
                      const double* weights, int count, shape_jacobian& j, shape_residual& r);

class shape_learner {
public:
    /// The running sums (what snapshot() and restore() carry).
    struct state {
        shape_matrix a = shape_matrix::Zero();
        shape_vector b = shape_vector::Zero();
        double weight = 0.0;  ///< sum of the frames' weights, discounted like the sums
    };

    struct solution {
        shape_vector value_mm = shape_vector::Zero();  ///< the mode values
        shape_vector sd_mm = shape_vector::Zero();     ///< their posterior standard deviations
        bool ok = false;  ///< false: not solvable (never for a valid prior)
    };

    /// prior_sd_mm: one standard deviation per mode (> 0); landmark_sd_mm: noise of one
    /// residual row in mm of the face (> 0); forgetting in (0, 1]. Throws
    /// std::invalid_argument otherwise.
    shape_learner(const shape_vector& prior_sd_mm, double landmark_sd_mm, double forgetting = 1.0);

    /// Refuses (returns false, nothing changes) a factor outside (0, 1].
    bool set_forgetting(double lambda);
    double forgetting() const { return lambda_; }

    /// Adds one frame: scales the sums by the forgetting factor, then adds w times the
    /// frame's normal equations. Refuses (returns false, nothing changes) when the rows of j
    /// and r differ, w is not positive and finite, or j or r holds a non-finite value.
    bool add_frame(const shape_jacobian& j, const shape_residual& r, double w = 1.0);

    /// The mode values and their posterior standard deviations (the square roots of the
    /// diagonal of (A + P)^-1), by a Cholesky factorisation in double precision.
    solution solve() const;

    /// Forgets every frame.
    void clear() { sums_ = state(); }

    const state& snapshot() const { return sums_; }
    void restore(const state& s) { sums_ = s; }

    const shape_vector& prior_sd_mm() const { return prior_sd_; }

private:
    shape_vector prior_sd_;
    shape_vector prior_precision_;
    double data_precision_;
    double lambda_;
    state sums_;
};

}  // namespace face_fit
