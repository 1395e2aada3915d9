#pragma once
// The fits compared in the evaluation, each run over a sequence as a host would run it.

#include <array>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "face_fit/face_fit.h"
#include "ground_truth.h"

namespace face_fit::eval {

enum class method_kind { fit, fit_frame, least_squares_mean, pnp_sqpnp, pnp_iterative };

struct method {
    std::string name;
    method_kind kind;
    int landmark_set = FACE_FIT_LANDMARKS_AUTO;  ///< fit_frame only
    bool robust = true;                          ///< fit_frame only
};

/// fit; fit_frame with each landmark set, robust on and off; the least-squares fit of the
/// mean face; solvePnP SQPNP and ITERATIVE with the mean face.
std::vector<method> all_methods();

/// Which landmarks of a frame the evaluation feeds in.
enum class variant { clean, outliers, missing };

struct estimate {
    bool ok = false;          ///< the method returned a pose
    int status = -1;          ///< fit_frame's status (fit: 0 or 1)
    bool has_sight = false;   ///< line-of-sight rotation available
    Eigen::Matrix3d sight;    ///< model to line-of-sight frame
    bool has_camera = false;  ///< camera-frame rotation available
    Eigen::Matrix3d camera;   ///< model to viewer axes
    bool has_translation = false;
    Eigen::Vector3d translation_mm;  ///< OpenCV axes
    double yaw = 0;                  ///< reported yaw, degrees (line of sight)
    int jaw = -1;                    ///< jaw landmarks used: 0 = 0..8, 1 = 8..16, 2 = all, 3 = none
    float quality = -1;
};

/// Runs one method over the frames of a sequence in order (a fresh sequence on the handle:
/// face_fit_clear first), feeding the given variant of each frame.
std::vector<estimate> run_sequence(face_fit_fitter* handle, const method& m, const sequence& seq,
                                   variant v, const Eigen::VectorXd& mean_face_units);

}  // namespace face_fit::eval
