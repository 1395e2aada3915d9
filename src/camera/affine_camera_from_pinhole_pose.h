#pragma once

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/camera_pose.h"
#include "camera/pinhole_camera.h"

namespace face_fit {

/// The affine camera that agrees with the pinhole projection of `pose` to first order about
/// the model point `centre` (paraperspective): with P = R centre + t = (x, y, z) and
/// J = (f / z) [1 0 -x/z; 0 1 -y/z], rows 0 and 1 are (J R, project(P) - J R centre), row 2 is
/// (0, 0, 0, 1). It maps homogeneous model points to pixels, y down.
affine_camera affine_camera_from_pinhole_pose(const camera_pose& pose,
                                              const pinhole_camera& pinhole,
                                              const Eigen::Vector3d& centre);

}  // namespace face_fit
