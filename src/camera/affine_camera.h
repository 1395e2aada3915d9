#pragma once

#include <Eigen/Core>

namespace face_fit {

/// 3x4 affine camera: for a model point X = (x, y, z, w), u = row 0 . X and v = row 1 . X.
/// Row 2 is (0, 0, 0, 1), so a point with w = 1 maps to (u, v, 1).
using affine_camera = Eigen::Matrix<float, 3, 4>;

}  // namespace face_fit
