#pragma once
// The camera estimate on copies of the sequences, as the tests call it.

#include <optional>

#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"

namespace face_fit {

/// estimate_scaled_orthographic_camera_in_place on the sequences given by value.
inline scaled_orthographic_camera estimate_scaled_orthographic_camera(
    point2_list image_points, model_point_list model_points, bool is_viewport_upsidedown,
    std::optional<int> viewport_height = std::nullopt) {
    return estimate_scaled_orthographic_camera_in_place(image_points, model_points,
                                                        is_viewport_upsidedown, viewport_height);
}

}  // namespace face_fit
