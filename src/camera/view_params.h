#pragma once

#include <optional>

#include "camera/quaternion.h"
#include "camera/scaled_orthographic_camera.h"

namespace face_fit {

enum class camera_type : int { orthographic = 0, perspective = 1 };

struct frustum {
    float left;
    float right;
    float bottom;
    float top;
};

/// A view: projection kind, view volume, orientation (model -> view), translation, image size.
struct view_params {
    face_fit::camera_type camera_type = face_fit::camera_type::orthographic;
    face_fit::frustum frustum{-1.0f, 1.0f, -1.0f, 1.0f};
    quaternion orientation;
    float tx;
    float ty;
    std::optional<float> tz;    ///< read only by the perspective variant
    std::optional<float> fovy;  ///< radians; read only by the perspective variant
    int image_width;
    int image_height;
};

/// Orthographic view of a camera: frustum (0, width/scale, 0, height/scale), orientation
/// from the camera's rotation, tx and ty unchanged.
view_params view_params_from_camera(const scaled_orthographic_camera& camera, int width,
                                    int height);

}  // namespace face_fit
