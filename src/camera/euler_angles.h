#pragma once
// Yaw, pitch and roll of a head rotation.

#include <Eigen/Core>

#include "camera/quaternion.h"

namespace face_fit {

/// Degrees, with R = Ry(yaw) Rx(pitch) Rz(roll) in the model's axes (x towards landmarks
/// 9-16, y up, z towards the viewer): yaw > 0 turns the nose towards the image's right,
/// pitch > 0 turns it down, roll > 0 tilts the head counter-clockwise in the image.
struct euler_angles {
    float yaw;
    float pitch;
    float roll;
};

/// The angles of rotation matrix r: yaw = atan2(r02, r22), pitch = asin(-r12),
/// roll = atan2(r10, r11), computed in double.
euler_angles euler_angles_of(const Eigen::Matrix3f& r);

/// The angles of quaternion q (w, x, y, z), normalised first.
euler_angles euler_angles_of(const quaternion& q);

}  // namespace face_fit
