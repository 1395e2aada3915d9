#pragma once

#include <vector>

#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"
#include "camera/view_params.h"

namespace face_fit {

/// Projects each point (x, y, z, 1) through the view into pixels (y down); `out` is
/// replaced by x0, y0, x1, y1, ...
void project_points(const model_point_list& model_points, const view_params& view, int width,
                    int height, std::vector<float>& out);

/// As project_points with the camera's scale and translation but the identity rotation:
/// px = scale (x + tx), py = height - scale (y + ty).
void project_frontal(const model_point_list& model_points, const scaled_orthographic_camera& camera,
                     int width, int height, std::vector<float>& out);

}  // namespace face_fit
