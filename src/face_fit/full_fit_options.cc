#include "face_fit/full_fit_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace face_fit {

face_fit_options default_options() {
    face_fit_options o;
    std::memset(&o, 0, sizeof o);
    o.struct_size = sizeof o;
    o.iterations = 3;
    o.landmark_set = FACE_FIT_LANDMARKS_AUTO;
    o.robust = 1;
    o.has_principal_point = 0;
    o.weights = nullptr;
    o.focal_length = 0.0f;
    return o;
}

face_fit_status read_options(const face_fit_options* caller, face_fit_options& out) {
    out = default_options();
    if (!caller) return FACE_FIT_OK;
    if (caller->struct_size < options_min_size) return FACE_FIT_BAD_STRUCT_SIZE;
    // A newer, longer struct: the fields this version knows are at the front.
    std::memcpy(&out, caller, std::min<std::size_t>(caller->struct_size, sizeof out));
    if (out.iterations < 0 || out.iterations > FACE_FIT_MAX_ITERATIONS) return FACE_FIT_BAD_OPTION;
    if (out.landmark_set < FACE_FIT_LANDMARKS_AUTO || out.landmark_set > FACE_FIT_LANDMARKS_INNER) {
        return FACE_FIT_BAD_OPTION;
    }
    if (out.weights) {
        for (int k = 0; k < 68; ++k) {
            const float w = out.weights[k];
            if (!(w >= 0.0f && w <= 1.0f)) return FACE_FIT_BAD_OPTION;
        }
    }
    if (!(std::isfinite(out.focal_length) && out.focal_length >= 0.0f)) return FACE_FIT_BAD_OPTION;
    if (out.has_principal_point &&
        !(std::isfinite(out.principal_point[0]) && std::isfinite(out.principal_point[1]))) {
        return FACE_FIT_BAD_OPTION;
    }
    return FACE_FIT_OK;
}

}  // namespace face_fit
