#pragma once
// The fits compared in the evaluation, each run over a sequence as a host would run it.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "face_fit/face_fit.h"
#include "ground_truth.h"

namespace face_fit::eval {

enum class method_kind {
    fit,
    fit_frame,
    least_squares_mean,
    least_squares_truth,
    least_squares_span,
    pnp_sqpnp,
    pnp_iterative
};

struct method {
    std::string name;
    method_kind kind;
    /// fit_frame: the options beyond face_fit_default_options (the focal length and the
    /// weights of a frame are set by the evaluation). A method that is an option setting of
    /// the full fit is one row: a name and this function.
    std::function<void(face_fit_options&)> configure;
    std::string description;  ///< one line for the definitions under the tables
};

/// fit; fit_frame with each landmark set, robust on and off; the least-squares fit of the
/// mean face and of the face that made the frame; solvePnP SQPNP and ITERATIVE with the mean
/// face.
std::vector<method> all_methods();

/// Which landmarks of a frame the evaluation feeds in.
enum class variant { clean, outliers, missing, outline };
constexpr int variant_count = 4;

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
    std::array<float, FACE_FIT_SHAPE_MODES> shape{};  ///< fit_frame: the learned shape, mm
};

/// Runs one method over the frames of a sequence in order (a fresh sequence on the handle:
/// face_fit_clear first), feeding the given variant of each frame. The least-squares fit of
/// the generating face uses seq.neutral.
std::vector<estimate> run_sequence(face_fit_fitter* handle, const method& m, const sequence& seq,
                                   variant v, const Eigen::VectorXd& mean_face_units);

}  // namespace face_fit::eval
