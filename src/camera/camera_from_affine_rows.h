#pragma once
// The scaled orthographic camera nearest to rows 0 and 1 of a least-squares affine camera.

#include <Eigen/Core>

#include "camera/scaled_orthographic_camera.h"

namespace face_fit {

/// k = (row 0, row 1) of an affine camera, each (r_x, r_y, r_z, t). scale = mean of the two
/// row lengths (before they are normalised); rotation = the nearest orthogonal matrix to
/// (r0, r1, r0 x r1) of the normalised rows, a reflection turned into a rotation by negating
/// the third row of U (which keeps the two image rows); tx, ty = t / scale. A non-finite k
/// gives a NaN rotation.
scaled_orthographic_camera camera_from_affine_rows(const Eigen::Matrix<float, 8, 1>& k);

}  // namespace face_fit
