#include "camera/affine_camera_from_view.h"

#include "camera/view_matrices.h"

namespace face_fit {

affine_camera affine_camera_from_view(const view_params& view, int width, int height) {
    const Eigen::Matrix4f pm = projection_matrix(view) * modelview_matrix(view);
    const Eigen::Matrix4f f = viewport_matrix(width, height) * pm;
    affine_camera camera;
    camera.topRows<2>() = f.topRows<2>();
    camera.row(2) << 0.0f, 0.0f, 0.0f, 1.0f;
    return camera;
}

}  // namespace face_fit
