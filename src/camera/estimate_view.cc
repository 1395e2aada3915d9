#include "camera/estimate_view.h"

#include "camera/affine_camera_from_view.h"

namespace face_fit {

void estimate_view(int width, int height, const point2_list& image_points,
                   const model_point_list& model_points, scaled_orthographic_camera& camera,
                   view_params& view, affine_camera& affine) {
    // The estimate only reads the points: the caller's sequences stay as they are.
    camera = estimate_scaled_orthographic_camera_in_place(image_points, model_points, true, height);
    view = view_params_from_camera(camera, width, height);
    affine = affine_camera_from_view(view, width, height);
}

}  // namespace face_fit
