#pragma once
// The options of the full fit: defaults, and reading a caller's struct of any version.

#include <cstdint>

#include "face_fit/face_fit.h"

namespace face_fit {

/// The size of the first published face_fit_options and face_fit_result: smaller
/// struct_size values are refused.
constexpr std::uint32_t options_min_size = sizeof(face_fit_options);
constexpr std::uint32_t result_min_size = sizeof(face_fit_result);

/// The defaults: iterations 3, landmark set auto, robust, no weights, focal length assumed,
/// principal point at the image centre; struct_size = sizeof(face_fit_options).
face_fit_options default_options();

/// The options a call runs with: the defaults when `caller` is NULL, else the caller's bytes
/// up to its struct_size over the defaults. FACE_FIT_BAD_STRUCT_SIZE for a struct_size below
/// options_min_size, FACE_FIT_BAD_OPTION for a value out of its range (iterations outside
/// 0..FACE_FIT_MAX_ITERATIONS, an unknown landmark set, a weight outside [0, 1] or NaN, a
/// negative or non-finite focal length, a non-finite principal point in use).
face_fit_status read_options(const face_fit_options* caller, face_fit_options& out);

}  // namespace face_fit
