#include "face_fit/fit_with_workspace.h"

#include <algorithm>

#include "camera/affine_camera.h"
#include "camera/estimate_view.h"
#include "camera/project_points.h"
#include "camera/scaled_orthographic_camera.h"
#include "camera/view_params.h"
#include "face_fit/face_fit.h"
#include "face_fit/refresh_shape.h"
#include "face_fit/select_landmarks.h"
#include "fitting/fitting_steps.h"

namespace face_fit {

int fit_with_workspace(fit_face68& f, fit_workspace& ws, float* rotation_out,
                       float* frontal_points_out, float* error_out, int width, int height,
                       float* landmarks, int iterations, std::uint8_t use_all_landmarks) {
    if (!f.ready) return 1;
    if (!ws.prepared) ws.prepare(f);
    auto& landmark_ids = f.landmark_ids;
    auto& model_points = f.model_points;
    auto& image_points = f.image_points;
    auto& current_shape = f.current_shape;
    auto& identity_shape = f.identity_shape;
    auto& expression_offset = f.expression_offset;

    // At most 68 landmarks: sized once, so that switching between the 60 and the 68 landmark
    // sets never grows them.
    landmark_ids.reserve(68);
    model_points.reserve(68);
    image_points.reserve(68);
    select_landmarks(landmarks, use_all_landmarks, current_shape, landmark_ids, model_points);
    image_points.clear();
    for (const int d : landmark_ids)
        image_points.emplace_back(landmarks[2 * d], landmarks[2 * d + 1]);

    scaled_orthographic_camera camera{};
    view_params view;
    affine_camera affine;
    estimate_view(width, height, image_points, model_points, camera, view, affine);
    refit_coeffs(ws.expression_solve, ws.expression_sums, image_points, landmark_ids, affine,
                 identity_shape, f.expression_model, expression_reg_weight, f.expression_coeffs,
                 expression_offset);
    refresh_shape(identity_shape, expression_offset, landmark_ids, current_shape, model_points);

    // Above the bound the estimate has long stopped moving; the bound keeps a huge count
    // from running (and the process-wide lock from being held) for hours.
    const int rounds = std::min(iterations, FACE_FIT_MAX_ITERATIONS);
    for (int i = 0; i < rounds; ++i) {
        estimate_view(width, height, image_points, model_points, camera, view, affine);
        refit_coeffs(ws.identity_solve, ws.identity_sums, image_points, landmark_ids, affine,
                     expression_offset, f.shape_model, identity_reg_weight, f.shape_coeffs,
                     identity_shape);
        refit_coeffs(ws.expression_solve, ws.expression_sums, image_points, landmark_ids, affine,
                     identity_shape, f.expression_model, expression_reg_weight, f.expression_coeffs,
                     expression_offset);
        refresh_shape(identity_shape, expression_offset, landmark_ids, current_shape, model_points);
    }

    rotation_out[0] = view.orientation.w;
    rotation_out[1] = view.orientation.x;
    rotation_out[2] = view.orientation.y;
    rotation_out[3] = view.orientation.z;

    // Output points of the two projections, in the workspace (sized for 68 landmarks).
    std::vector<float>& projected = ws.projected;
    std::vector<float>& frontal = ws.frontal;
    project_points(model_points, view, width, height, projected);
    float e = 0.0f;
    for (std::size_t i = 0; i < image_points.size(); ++i) {
        const int d = landmark_ids[i];
        const float px = projected[2 * i];
        const float py = projected[2 * i + 1];
        const float dx = image_points[i].x() - px;
        e += dx * dx;
        const float dy = image_points[i].y() - py;
        e += dy * dy;
        landmarks[2 * d] = px;
        landmarks[2 * d + 1] = py;
    }
    *error_out = e / static_cast<float>(projected.size());

    project_frontal(model_points, camera, width, height, frontal);
    for (std::size_t i = 0; i < landmark_ids.size(); ++i) {
        const int d = landmark_ids[i];
        frontal_points_out[2 * d] = frontal[2 * i];
        frontal_points_out[2 * d + 1] = frontal[2 * i + 1];
    }
    return 0;
}

int fit(fit_face68& f, float* rotation_out, float* frontal_points_out, float* error_out, int width,
        int height, float* landmarks, int iterations, std::uint8_t use_all_landmarks) {
    // Working storage for this call only; the exported functions keep theirs with the
    // fitter (see fit_with_workspace).
    fit_workspace ws;
    return fit_with_workspace(f, ws, rotation_out, frontal_points_out, error_out, width, height,
                              landmarks, iterations, use_all_landmarks);
}

}  // namespace face_fit
