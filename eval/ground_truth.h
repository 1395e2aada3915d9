#pragma once
// Ground-truth frame sequences for the accuracy evaluation: faces made from the embedded
// model (own) or foreign faces derived from its mean, under a scaled orthographic or a
// pinhole camera, with landmark noise, displaced landmarks and missing landmarks, and the
// same frames with the jaw contour on the outline of the head as a detector places it.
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

/// own: the embedded model; foreign: the mean reshaped (jaw forward, flatter nose, wider);
/// deep: deeper jaw, longer and more prominent nose, narrower; shallow: jaw angles forward,
/// shorter flatter nose, wider face and jaw, shorter lower face.
enum class face_kind { own, foreign, deep, shallow };
constexpr int face_kind_count = 4;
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
    /// A wide yaw sweep: yaw = A sin(2 pi c t + phase), A 45-65 deg, half a cycle (from one
    /// side to the other) on sequences of up to 30 frames, 1.5-2.5 cycles on longer ones;
    /// pitch within +-20 and roll within +-15 moving slowly.
    bool sweep = false;
    int half = 0;  ///< which half of its group the sequence is in (0: offsets are estimated on it)
    /// Played actions (model/blendshape_names.h) instead of the expression model's
    /// components: action `action` (none when out of range: a neutral face), with a second
    /// one (not its opposite) on every other sequence, each at peak * sin^2(pi c t), peak
    /// 0.4-1 and c 1-2, so each sequence starts neutral; the head within yaw +-40, pitch
    /// +-25, roll +-20. truth_frame::actions holds the intensities.
    bool actions = false;
    int action = -1;
};

struct truth_frame {
    std::array<float, 136> landmarks;        ///< noisy landmarks, pixels (y down)
    std::array<float, 136> with_outliers;    ///< landmarks with 2-4 of them displaced
    std::array<std::uint8_t, 68> outlier{};  ///< 1 at the displaced landmarks
    std::array<float, 136> with_missing;     ///< landmarks, NaN at the 20 missing ones
    std::array<float, 68> missing_weights;   ///< 0 at the missing landmarks, 1 elsewhere
    /// landmarks with 0-16 on the outline of the head (the same noise): see outline_point
    std::array<float, 136> outline;
    Eigen::Matrix3d camera_rotation;  ///< model to viewer axes (orthographic: the view)
    Eigen::Matrix3d sight_rotation;   ///< model to the line-of-sight frame (see make_sequence)
    Eigen::Vector3d translation_mm;   ///< model origin, OpenCV camera axes (pinhole only)
    double distance_mm = 0;           ///< |translation_mm| (pinhole only)
    double off_axis_deg = 0;          ///< angle between optical axis and the ray to the face
    double yaw_deg = 0, pitch_deg = 0, roll_deg = 0;  ///< of sight_rotation
    double eye_px = 0;                                ///< frontal outer-eye distance in pixels
    std::array<float, 33> actions{};  ///< intensities of the played actions (spec.actions)
};

struct sequence {
    sequence_spec spec;
    int width = 640, height = 480;
    double focal_px = 0;      ///< pinhole: 1.2 x width; orthographic: 0
    Eigen::VectorXd neutral;  ///< the person without expression (204, model units)
    std::vector<truth_frame> frames;
};

/// The head around the jaw contour: for contour landmark i (0-16) a section in the plane
/// through the landmark spanned by the outward normal n of the frontal contour and the
/// model's z axis. In that plane (u along n, w along z, origin the landmark) the section is
/// u = a (cos th - 1), w = b sin th: th = 0 at the landmark, where the surface faces along n
/// (the landmark is the frontal outline), th > 0 towards the face (b = front, reaching the
/// depth of an inner landmark at th = 90 deg), th < 0 round the back of the jaw and head
/// (b = back).
struct contour_section {
    Eigen::Vector3d point, normal;  ///< the landmark and n (z component 0)
    double a = 0, front = 0, back = 0;
    Eigen::Vector3d at(double th) const;
    /// Unit surface normal of the section at th (in its plane).
    Eigen::Vector3d surface_normal(double th) const;
};

/// The 17 sections of a shape (204, model units).
std::array<contour_section, 17> contour_sections(const Eigen::VectorXd& shape);

/// Where a detector puts contour landmark i seen from direction `to_viewer` (unit, model
/// frame, from the face towards the camera): the outline of its section, the point whose
/// surface normal is perpendicular to the line of sight, on the face side of the landmark
/// (th from 0 to 80 deg). A side turned towards the camera keeps its 3D point; on the side
/// turned away the outline moves onto the cheek.
Eigen::Vector3d outline_point(const contour_section& s, const Eigen::Vector3d& to_viewer);
/// The parameter th of that point.
double outline_angle(const contour_section& s, const Eigen::Vector3d& to_viewer);

/// Makes one sequence, deterministic in spec.seed.
///
/// Own face: random identity (60 components, one standard deviation) and a natural
/// expression of three actions whose amplitudes (0.3-1 standard deviation) vary slowly
/// (0.5-1.5 sine cycles per sequence). Foreign face: the mean face with the jaw contour 0-16
/// moved 20 mm towards the viewer, the nose 27-35 at 0.85 of its depth in front of the
/// inner eye corners, 1.05 x wider, then scaled by 0.95-1.05 on each axis per sequence, and
/// the same kind of expression added. Deep and shallow faces: the mean reshaped as described
/// in ground_truth.cc (jaw depth, nose depth and height, lower-face height, jaw and face
/// width), each figure varied per sequence, then 0.97-1.03 on each axis. `outline` holds the
/// landmarks with the contour 0-16 moved to outline_point at each frame's line of sight.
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
