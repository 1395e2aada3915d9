#include "face_fit/fit_face68.h"

#include "face_fit/fit_with_workspace.h"
#include "face_fit/load_morphable_model.h"
#include "face_fit/refresh_shape.h"

namespace face_fit {

int fit_initial(fit_face68& f, void* /*reserved*/) {
    f.ready = load_morphable_model(f) == 0;
    return f.ready ? 0 : 1;
}

int fit_clear(fit_face68& f) {
    if (!f.ready) return 1;
    std::fill(f.shape_coeffs.begin(), f.shape_coeffs.end(), 0.0f);
    std::fill(f.expression_coeffs.begin(), f.expression_coeffs.end(), 0.0f);
    f.identity_shape = f.shape_model.instance(f.shape_coeffs);
    f.expression_offset = f.expression_model.instance(f.expression_coeffs);
    refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids, f.current_shape,
                  f.model_points);
    return 0;
}

int fit(fit_face68& f, float* rotation_out, float* frontal_points_out, float* error_out,
        int width, int height, float* landmarks, int iterations, std::uint8_t use_all_landmarks) {
    // Working storage for this call only; the exported functions keep theirs with the
    // fitter (see fit_with_workspace).
    fit_workspace ws;
    return fit_with_workspace(f, ws, rotation_out, frontal_points_out, error_out, width, height,
                              landmarks, iterations, use_all_landmarks);
}

}  // namespace face_fit
