#pragma once
// Rotation vectors (axis times angle in radians), the form OpenCV's rvec takes.

#include <Eigen/Core>

namespace face_fit {

/// The rotation vector of a proper rotation: axis * angle with the angle in [0, pi]. Stable
/// at both ends: near 0 and at pi (a half turn, e.g. diag(1, -1, -1), which is what a
/// frontal face gives in OpenCV's axes) it is taken through the quaternion of r.
Eigen::Vector3d rvec_from_rotation(const Eigen::Matrix3d& r);

/// The rotation matrix of a rotation vector (Rodrigues' formula).
Eigen::Matrix3d rotation_from_rvec(const Eigen::Vector3d& rvec);

}  // namespace face_fit
