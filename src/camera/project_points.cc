#include "camera/project_points.h"

#include "camera/view_matrices.h"

namespace face_fit {

void project_points(const model_point_list& model_points, const view_params& view, int width,
                    int height, std::vector<float>& out) {
    out.clear();
    if (model_points.empty()) return;
    // The matrices depend on the view alone, so they are made once. The projection comes
    // first: a perspective view is checked for fovy before tz.
    const Eigen::Matrix4f p = projection_matrix(view);
    const Eigen::Matrix4f mv = modelview_matrix(view);
    const float w = static_cast<float>(width);
    const float hn = static_cast<float>(-height);
    const float h = static_cast<float>(height);
    out.reserve(2 * model_points.size());
    for (const model_point& point : model_points) {
        const Eigen::Vector4f x(point.x(), point.y(), point.z(), 1.0f);
        // Two products, MV first: P * (MV * X), not (P * MV) * X.
        const Eigen::Vector4f e = mv * x;
        const Eigen::Vector4f c = p * e;
        const float nx = c.x() / c.w();
        const float ny = c.y() / c.w();
        out.push_back((nx * 0.5f + 0.5f) * w + 0.0f);
        out.push_back((ny * 0.5f + 0.5f) * hn + h);
    }
}

void project_frontal(const model_point_list& model_points, const scaled_orthographic_camera& camera,
                     int width, int height, std::vector<float>& out) {
    scaled_orthographic_camera frontal;
    frontal.rotation = Eigen::Matrix3f::Identity();
    frontal.tx = camera.tx;
    frontal.ty = camera.ty;
    frontal.scale = camera.scale;
    project_points(model_points, view_params_from_camera(frontal, width, height), width, height,
                   out);
}

}  // namespace face_fit
