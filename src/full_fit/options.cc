#include "full_fit/options.h"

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
    const fit_options internal;
    o.learn_shape = internal.learn_shape ? 1 : 0;
    o.shape_forgetting = internal.shape_forgetting;
    o.expression_stiffness = internal.expression_stiffness;
    return o;
}

face_fit_status write_default_options(face_fit_options* out, std::uint32_t size) {
    if (!out) return FACE_FIT_NULL_ARGUMENT;
    if (size < options_min_size) return FACE_FIT_BAD_STRUCT_SIZE;
    face_fit_options defaults = default_options();
    defaults.struct_size = size;
    // A caller built against a shorter struct has only `size` bytes; a longer one keeps the
    // bytes this version does not know.
    std::memcpy(out, &defaults, std::min<std::size_t>(size, sizeof defaults));
    return FACE_FIT_OK;
}

face_fit_status read_options(const face_fit_options* caller, fit_options& out) {
    out = fit_options{};
    if (!caller) return FACE_FIT_OK;
    if (caller->struct_size < options_min_size) return FACE_FIT_BAD_STRUCT_SIZE;
    // The caller's bytes over the defaults: a newer, longer struct has the fields this
    // version knows at the front, an older one leaves the later fields at their defaults.
    face_fit_options o = default_options();
    std::memcpy(&o, caller, std::min<std::size_t>(caller->struct_size, sizeof o));
    if (o.iterations < 0 || o.iterations > FACE_FIT_MAX_ITERATIONS) return FACE_FIT_BAD_OPTION;
    if (o.landmark_set < FACE_FIT_LANDMARKS_AUTO || o.landmark_set > FACE_FIT_LANDMARKS_SWITCH) {
        return FACE_FIT_BAD_OPTION;
    }
    if (o.weights) {
        for (int k = 0; k < 68; ++k) {
            const float w = o.weights[k];
            if (!(w >= 0.0f && w <= 1.0f)) return FACE_FIT_BAD_OPTION;
            out.weights[std::size_t(k)] = w;
        }
    }
    if (!(std::isfinite(o.focal_length) && o.focal_length >= 0.0f)) return FACE_FIT_BAD_OPTION;
    if (o.has_principal_point &&
        !(std::isfinite(o.principal_point[0]) && std::isfinite(o.principal_point[1]))) {
        return FACE_FIT_BAD_OPTION;
    }
    if (o.shape_forgetting != 0.0f) {
        if (!(o.shape_forgetting > 0.0f && o.shape_forgetting <= 1.0f)) return FACE_FIT_BAD_OPTION;
        out.shape_forgetting = o.shape_forgetting;
    }
    if (o.expression_stiffness != 0.0f) {
        if (!(o.expression_stiffness > 0.0f && o.expression_stiffness <= 1e6f)) {
            return FACE_FIT_BAD_OPTION;
        }
        out.expression_stiffness = o.expression_stiffness;
    }
    out.learn_shape = o.learn_shape != 0;
    out.iterations = o.iterations;
    out.landmark_set = o.landmark_set;
    out.robust = o.robust != 0;
    out.focal_length = o.focal_length;
    out.has_principal_point = o.has_principal_point != 0;
    out.principal_point[0] = o.principal_point[0];
    out.principal_point[1] = o.principal_point[1];
    return FACE_FIT_OK;
}

}  // namespace face_fit
