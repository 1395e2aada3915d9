#include "face_fit/fit_face68.h"

#include "face_fit/fit_with_workspace.h"
#include "face_fit/load_morphable_model.h"
#include "face_fit/refresh_shape.h"

namespace face_fit {

fit_face68::fit_face68()
    : shape_coeffs(identity_component_count, 0.0f),
      expression_coeffs(expression_component_count, 0.0f) {}

int fit_face68::fit_initial(void* /*reserved*/) {
    ready = load_morphable_model(*this) == 0;
    return ready ? 0 : 1;
}

int fit_face68::fit_clear() {
    if (!ready) return 1;
    std::fill(shape_coeffs.begin(), shape_coeffs.end(), 0.0f);
    std::fill(expression_coeffs.begin(), expression_coeffs.end(), 0.0f);
    identity_shape = shape_model.instance(shape_coeffs);
    expression_offset = expression_model.instance(expression_coeffs);
    refresh_shape(identity_shape, expression_offset, landmark_ids, current_shape, model_points);
    return 0;
}

int fit_face68::fit(float* rotation_out, float* frontal_points_out, float* error_out, int width,
                    int height, float* landmarks, int iterations, std::uint8_t use_all_landmarks) {
    // Working storage for this call only; the exported functions keep theirs with the
    // fitter (see fit_with_workspace).
    fit_workspace ws;
    return fit_with_workspace(*this, ws, rotation_out, frontal_points_out, error_out, width, height,
                              landmarks, iterations, use_all_landmarks);
}

}  // namespace face_fit
