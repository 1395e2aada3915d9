#include "full_fit/robust_camera.h"

#include <cmath>

#include "camera/affine_camera_from_view.h"
#include "camera/estimate_view.h"
#include "fitting/robust_weights.h"

namespace face_fit {

frame_weights::frame_weights(fit_workspace::weight_buffers& buffers) : b(buffers) {
    b.base.clear();
    b.robust.clear();
    b.combined.clear();
}

void frame_weights::start() {
    b.robust.assign(b.base.size(), 1.0f);
    b.combined.assign(b.base.begin(), b.base.end());
}

const std::vector<float>& frame_weights::for_steps() const {
    static const std::vector<float> none;
    return uniform ? none : b.combined;
}

float eye_distance_px(const Eigen::VectorXf& shape, float scale) {
    return scale * (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();
}

namespace {

void combine(fit_workspace::weight_buffers& b) {
    for (std::size_t i = 0; i < b.combined.size(); ++i) b.combined[i] = b.base[i] * b.robust[i];
}

}  // namespace

void estimate_frame_camera(int width, int height, const point2_list& image_points,
                           const model_point_list& model_points, const Eigen::VectorXf& shape,
                           frame_weights& w, frame_camera& out) {
    const int rounds = w.robust ? robust_rounds : 0;
    w.b.residuals.resize(image_points.size());
    for (int round = 0;; ++round) {
        combine(w.b);
        out.camera = estimate_camera(height, image_points, model_points, w.for_steps());
        if (round == rounds) break;
        const scaled_orthographic_camera& c = out.camera;
        const float eye = eye_distance_px(shape, c.scale);
        const Eigen::Matrix<float, 2, 3> r = c.rotation.topRows<2>();
        for (std::size_t i = 0; i < image_points.size(); ++i) {
            const Eigen::Vector2f x = r * model_points[i].head<3>();
            const float u = c.scale * (x.x() + c.tx);
            const float v = c.scale * (x.y() + c.ty);
            const float du = u - image_points[i].x();
            const float dv = v - (float(height) - image_points[i].y());
            w.b.residuals[i] = std::sqrt(du * du + dv * dv) / eye;
        }
        const float scale = cauchy_scale(w.b.residuals, w.b.scratch);
        for (std::size_t i = 0; i < image_points.size(); ++i) {
            const float e = w.b.residuals[i];
            w.b.robust[i] = std::isfinite(e) ? cauchy_weight(e, scale) : 1.0f;
        }
    }
    out.view = view_params_from_camera(out.camera, width, height);
    out.affine = affine_camera_from_view(out.view, width, height);
}

}  // namespace face_fit
