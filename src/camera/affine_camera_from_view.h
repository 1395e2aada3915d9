#pragma once

#include "camera/affine_camera.h"
#include "camera/view_params.h"

namespace face_fit {

/// Rows 0 and 1 of viewport * projection * modelview; row 2 is (0, 0, 0, 1).
affine_camera affine_camera_from_view(const view_params& view, int width, int height);

}  // namespace face_fit
