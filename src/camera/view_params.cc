#include "camera/view_params.h"

namespace face_fit {

view_params view_params_from_camera(const scaled_orthographic_camera& camera, int width,
                                    int height) {
    const float s = camera.scale;
    view_params view;
    view.camera_type = camera_type::orthographic;
    view.frustum = {0.0f, static_cast<float>(width) / s, 0.0f, static_cast<float>(height) / s};
    view.orientation = quaternion_from_rotation(camera.rotation);
    view.tx = camera.tx;
    view.ty = camera.ty;
    view.tz = std::nullopt;
    view.fovy = std::nullopt;
    view.image_width = width;
    view.image_height = height;
    return view;
}

}  // namespace face_fit
