#pragma once
// Point types shared by the camera, fitting and fitter code.

#include <Eigen/Core>
#include <vector>

namespace face_fit {

/// 2D image point (x, y) in pixels, origin top left, x right, y down.
using point2 = Eigen::Vector2f;
/// Homogeneous model point (x, y, z, w); the system always stores w = 1.
using model_point = Eigen::Vector4f;

using point2_list = std::vector<point2>;
using model_point_list = std::vector<model_point>;

}  // namespace face_fit
