#include "camera/estimate_view.h"

#include "camera/affine_camera_from_view.h"

namespace face_fit {

scaled_orthographic_camera estimate_camera(int height, const point2_list& image_points,
                                           const model_point_list& model_points,
                                           const std::vector<float>& weights) {
    // The estimates only read the points: the caller's sequences stay as they are.
    if (weights.empty()) {
        return estimate_scaled_orthographic_camera_in_place(image_points, model_points, true,
                                                            height);
    }
    return estimate_scaled_orthographic_camera_weighted(image_points, model_points, weights,
                                                        height);
}

void estimate_view(int width, int height, const point2_list& image_points,
                   const model_point_list& model_points, scaled_orthographic_camera& camera,
                   view_params& view, affine_camera& affine, const std::vector<float>& weights) {
    camera = estimate_camera(height, image_points, model_points, weights);
    view = view_params_from_camera(camera, width, height);
    affine = affine_camera_from_view(view, width, height);
}

}  // namespace face_fit
