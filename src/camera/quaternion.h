#pragma once
// Quaternions stored scalar first. (w, x, y, z) stands for the rotation matrix
//   [1-2(y²+z²)  2(xy-wz)    2(xz+wy) ]
//   [2(xy+wz)    1-2(x²+z²)  2(yz-wx) ]
//   [2(xz-wy)    2(yz+wx)    1-2(x²+y²)]
// acting on column vectors. Handled by explicit code, never via Eigen::Quaternion, whose
// coefficient storage is x, y, z, w.

#include <Eigen/Core>

namespace face_fit {

struct quaternion {
    float w;
    float x;
    float y;
    float z;
};

/// Quaternion of a rotation matrix; the largest of the four candidates (W, X, Y, Z, strict
/// comparisons in that order) picks the branch, and that component comes out positive.
quaternion quaternion_from_rotation(const Eigen::Matrix3f& r);

/// The rotation matrix of q (w, x, y, z), normalised first (identity when q is zero).
Eigen::Matrix3d rotation_matrix_of(const quaternion& q);

/// 4x4 homogeneous matrix of q in single precision, not normalised first (the view matrix
/// fit builds).
Eigen::Matrix4f rotation_from_quaternion(const quaternion& q);

}  // namespace face_fit
