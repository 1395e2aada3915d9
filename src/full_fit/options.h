#pragma once
// The options of the full fit: the internal type a frame runs with, read from a caller's
// face_fit_options of any version.

#include <array>
#include <cstdint>

#include "face_fit/face_fit.h"
#include "full_fit/struct_sizes.h"

namespace face_fit {

/// What a full-fit frame runs with, checked.
struct fit_options {
    int iterations = 3;
    int landmark_set = FACE_FIT_LANDMARKS_AUTO;  ///< a face_fit_landmark_set
    bool robust = true;
    std::array<float, 68> weights;  ///< per landmark, in [0, 1]; 1 when the caller gives none
    float focal_length = 0.0f;      ///< 0: assumed (the image width)
    bool has_principal_point = false;
    float principal_point[2] = {0.0f, 0.0f};
    bool learn_shape = true;
    float shape_forgetting = 0.99f;     ///< in (0, 1]
    float expression_stiffness = 1.0f;  ///< multiplier of expression_reg_weight, > 0

    fit_options() { weights.fill(1.0f); }
};

/// The public defaults: iterations 3, landmark set auto, robust, no weights, focal length
/// assumed, principal point at the image centre, shape learning on with forgetting 0.99,
/// expression stiffness 1; struct_size = sizeof(face_fit_options).
face_fit_options default_options();

/// face_fit_default_options: the defaults into the first `size` bytes of *out (no more), its
/// struct_size set to size. FACE_FIT_BAD_STRUCT_SIZE below options_min_size.
face_fit_status write_default_options(face_fit_options* out, std::uint32_t size);

/// The options a call runs with: the defaults when `caller` is NULL, else the caller's bytes
/// up to its struct_size over the defaults (fields a shorter struct lacks keep them).
/// FACE_FIT_BAD_STRUCT_SIZE for a struct_size below options_min_size, FACE_FIT_BAD_OPTION for
/// a value out of its range (iterations outside 0..FACE_FIT_MAX_ITERATIONS, an unknown
/// landmark set, a weight outside [0, 1] or NaN, a negative or non-finite focal length, a
/// non-finite principal point in use, a forgetting factor outside (0, 1], a stiffness not
/// positive or above 1e6). A forgetting factor or stiffness of 0 takes the default.
face_fit_status read_options(const face_fit_options* caller, fit_options& out);

}  // namespace face_fit
