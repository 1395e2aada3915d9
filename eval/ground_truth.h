#pragma once
// Ground-truth frame sequences for the accuracy evaluation: faces made from the embedded
// model (own) or a foreign face derived from its mean, under a scaled orthographic or a
// pinhole camera, with landmark noise, displaced landmarks and missing landmarks.
//
// Axes: model frame x towards landmarks 9-16, y up, z towards the viewer, in model units
// (micrometres). "Viewer axes" are the camera's axes in the same convention (x right, y up,
// z towards the viewer); OpenCV camera axes are x right, y down, z forward.

#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "model/basis_model.h"

namespace face_fit::eval {

enum class face_kind { own, foreign };
enum class camera_kind { orthographic, pinhole };

/// The two embedded models the faces are drawn from.
struct face_models {
    basis_model identity;    ///< 60 components
    basis_model expression;  ///< 29 components, mean = the mean expression offset
    /// identity.mean + expression.mean: the mean face the fitter starts from.
    Eigen::VectorXf mean_face() const { return identity.mean + expression.mean; }
};

struct sequence_spec {
    face_kind face = face_kind::own;
    camera_kind camera = camera_kind::orthographic;
    double noise = 0.0;  ///< landmark noise, standard deviation per coordinate as a
                         ///< fraction of the frontal outer-eye distance in pixels
    int frames = 30;
    bool still = false;  ///< one near-frontal pose (|yaw| < 8) and expression throughout
    std::uint64_t seed = 1;
};

struct truth_frame {
    std::array<float, 136> landmarks;        ///< noisy landmarks, pixels (y down)
    std::array<float, 136> with_outliers;    ///< landmarks with 2-4 of them displaced
    std::array<std::uint8_t, 68> outlier{};  ///< 1 at the displaced landmarks
    std::array<float, 136> with_missing;     ///< landmarks, NaN at the 20 missing ones
    std::array<float, 68> missing_weights;   ///< 0 at the missing landmarks, 1 elsewhere
    Eigen::Matrix3d camera_rotation;         ///< model to viewer axes (orthographic: the view)
    Eigen::Matrix3d sight_rotation;  ///< model to the line-of-sight frame (see make_sequence)
    Eigen::Vector3d translation_mm;  ///< model origin, OpenCV camera axes (pinhole only)
    double distance_mm = 0;          ///< |translation_mm| (pinhole only)
    double off_axis_deg = 0;         ///< angle between optical axis and the ray to the face
    double yaw_deg = 0, pitch_deg = 0, roll_deg = 0;  ///< of sight_rotation
    double eye_px = 0;                                ///< frontal outer-eye distance in pixels
};

struct sequence {
    sequence_spec spec;
    int width = 640, height = 480;
    double focal_px = 0;  ///< pinhole: 1.2 x width; orthographic: 0
    std::vector<truth_frame> frames;
};

/// Makes one sequence, deterministic in spec.seed.
///
/// Own face: random identity (60 components, one standard deviation) and a natural
/// expression of three actions whose amplitudes (0.3-1 standard deviation) vary slowly
/// (0.5-1.5 sine cycles per sequence). Foreign face: the mean face with the jaw contour 0-16
/// moved 20 mm towards the viewer, the nose 27-35 at 0.85 of its depth in front of the
/// inner eye corners, 1.05 x wider, then scaled by 0.95-1.05 on each axis per sequence, and
/// the same kind of expression added.
///
/// Pose: yaw, pitch, roll move linearly from one random pose to another (within +-60, +-30,
/// +-40 deg). Orthographic camera: 1.2e-3 to 3e-3 pixels per unit, the face within 60 px of
/// the image centre. Pinhole camera: f = 1.2 x width, principal point the image centre, the
/// landmark centroid 400-1500 mm away at 0-12 deg off the optical axis.
///
/// The line-of-sight rotation of a pinhole frame is Q^T camera_rotation, Q the smallest
/// rotation taking the optical axis to the ray through the centroid of the 68 landmarks
/// (the direction a scaled orthographic fit sees the face from); for an orthographic frame
/// it is camera_rotation.
sequence make_sequence(const face_models& models, const sequence_spec& spec);

/// Yaw, pitch, roll (degrees) of R = Ry(yaw) Rx(pitch) Rz(roll).
Eigen::Vector3d yaw_pitch_roll(const Eigen::Matrix3d& r);
/// Ry(yaw) Rx(pitch) Rz(roll), degrees.
Eigen::Matrix3d rotation_from_ypr(double yaw, double pitch, double roll);
/// Angle in degrees of a^T b.
double angle_between(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b);
/// Rotation of a unit quaternion w, x, y, z.
Eigen::Matrix3d rotation_of_quaternion(const float* wxyz);
/// The smallest rotation taking the unit vector `from` to the unit vector `to`.
Eigen::Matrix3d smallest_rotation(const Eigen::Vector3d& from, const Eigen::Vector3d& to);

}  // namespace face_fit::eval
