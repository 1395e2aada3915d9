#pragma once
// Modelview, projection and viewport matrices of a view (4x4, column vectors).

#include <Eigen/Core>

#include "camera/view_params.h"

namespace face_fit {

Eigen::Matrix4f modelview_matrix(const view_params& view);
Eigen::Matrix4f projection_matrix(const view_params& view);
/// Viewport with origin (0, height) and size (width, -height): y points down in pixels.
Eigen::Matrix4f viewport_matrix(int width, int height);

}  // namespace face_fit
