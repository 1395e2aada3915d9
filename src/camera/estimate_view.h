#pragma once

#include <vector>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"
#include "camera/view_params.h"

namespace face_fit {

/// Camera estimate of the correspondences (image flipped to y up): with no weights the
/// unweighted least-squares estimate fit uses, else each correspondence weighted by
/// weights[i] (>= 0, parallel to the points).
scaled_orthographic_camera estimate_camera(int height, const point2_list& image_points,
                                           const model_point_list& model_points,
                                           const std::vector<float>& weights = {});

/// estimate_camera, its view and the affine camera rebuilt from the view.
void estimate_view(int width, int height, const point2_list& image_points,
                   const model_point_list& model_points, scaled_orthographic_camera& camera,
                   view_params& view, affine_camera& affine,
                   const std::vector<float>& weights = {});

}  // namespace face_fit
