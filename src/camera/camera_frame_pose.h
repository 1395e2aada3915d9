#pragma once
// The camera-frame pose as the library reports it.
//
// Model units. The embedded model's units are micrometres: its mean face is 146 mm wide
// between the jaw-contour ends (landmarks 0 and 16), about 92 mm between the outer eye corners
// (36 and 45), an adult's size. Millimetres are model units / 1000, so distances are right in
// proportion to how far the person's face differs from that size (a face 10 % smaller than the
// mean one comes out 10 % too far away); a model embedded in other units needs another factor.
//
// Model frame. Its origin is the model's own origin (0, 0, 0), a point inside the head on the
// mid-plane, about level with the nose tip and 131 mm behind it; x points towards landmarks
// 9-16 and 42-47, y up, z towards the viewer.

#include <Eigen/Core>

#include "camera/camera_pose.h"
#include "camera/quaternion.h"

namespace face_fit {

/// Model units per millimetre of the embedded model (micrometres).
constexpr double model_units_per_millimetre = 1000.0;

struct camera_frame_pose {
    /// Model to camera, in the axes of the line-of-sight rotation (x right, y up, z towards
    /// the viewer): the rotation a face has when the camera looks at it along its optical axis.
    quaternion rotation;
    /// The model origin in OpenCV camera axes (x right, y down, z forward), millimetres.
    Eigen::Vector3f translation;
    /// |translation|, millimetres.
    float distance;
};

/// The reported pose of `pose` (OpenCV axes, model units): rotation = D pose.rotation with
/// D = diag(1, -1, -1), translation = pose.translation / units_per_millimetre.
camera_frame_pose camera_frame_from_pose(const camera_pose& pose,
                                         double units_per_millimetre = model_units_per_millimetre);

}  // namespace face_fit
