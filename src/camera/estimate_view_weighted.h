#pragma once
// The camera estimate with a weight per correspondence.

#include <vector>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"
#include "camera/view_params.h"

namespace face_fit {

/// Scaled orthographic camera minimising sum_i w_i |A X_i - x_i|^2 over the affine rows A
/// (image y flipped to point up from the bottom edge, viewport_height - y), then the nearest
/// rotation and the mean row length as scale, as estimate_scaled_orthographic_camera does.
/// Equal weights give that camera up to rounding. Weights must be >= 0 and at most 68 points
/// are taken (throws std::invalid_argument otherwise or on differing lengths).
scaled_orthographic_camera estimate_scaled_orthographic_camera_weighted(
    const point2_list& image_points, const model_point_list& model_points,
    const std::vector<float>& weights, int viewport_height);

/// The weighted estimate, its view and the affine camera rebuilt from the view.
void estimate_view_weighted(int width, int height, const point2_list& image_points,
                            const model_point_list& model_points, const std::vector<float>& weights,
                            scaled_orthographic_camera& camera, view_params& view,
                            affine_camera& affine);

}  // namespace face_fit
