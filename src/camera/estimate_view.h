#pragma once

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"
#include "camera/view_params.h"

namespace face_fit {

/// Camera estimate (image flipped to y up), its view and the affine camera rebuilt from it.
void estimate_view(int width, int height, const point2_list& image_points,
                   const model_point_list& model_points, scaled_orthographic_camera& camera,
                   view_params& view, affine_camera& affine);

}  // namespace face_fit
