#pragma once
// The first published face_fit_options and face_fit_result (version 0.2), kept verbatim:
// their sizes are the smallest struct_size the library accepts, whatever fields later
// versions add.

#include <cstddef>
#include <cstdint>

#include "face_fit/face_fit.h"

namespace face_fit {
namespace v0_2 {

struct options {
    uint32_t struct_size;
    int32_t iterations;
    int32_t landmark_set;
    face_fit_flag robust;
    face_fit_flag has_principal_point;
    uint8_t reserved_[2];
    const float* weights;
    float focal_length;
    float principal_point[2];
};

struct result {
    uint32_t struct_size;
    int32_t status;
    float rotation[4];
    float yaw;
    float pitch;
    float roll;
    float scale;
    float image_translation[2];
    float error;
    float residual;
    float quality;
    int32_t landmark_set;
    int32_t used_count;
    uint8_t used[68];
    float weights[68];
    float fitted[136];
    float frontal[136];
    float shape3d[204];
    float expression[29];
    float identity[60];
    float camera_rotation[4];
    float camera_yaw;
    float camera_pitch;
    float camera_roll;
    float translation[3];
    float distance;
    float focal_length;
    float principal_point[2];
    face_fit_flag focal_assumed;
    uint8_t reserved_[3];
};

}  // namespace v0_2

/// The smallest struct_size of face_fit_options and face_fit_result: the first version's.
constexpr std::uint32_t options_min_size = sizeof(v0_2::options);
constexpr std::uint32_t result_min_size = sizeof(v0_2::result);

// The fields the first version has stay where they were.
static_assert(offsetof(face_fit_options, principal_point) ==
                  offsetof(v0_2::options, principal_point),
              "face_fit_options moved a field of version 0.2");
static_assert(offsetof(face_fit_result, focal_assumed) == offsetof(v0_2::result, focal_assumed),
              "face_fit_result moved a field of version 0.2");
// Fields added since start past the first version's end, padding included: a 0.2 caller's
// struct_size covers its padding, which holds whatever the caller left there.
static_assert(offsetof(face_fit_options, learn_shape) >= options_min_size &&
                  offsetof(face_fit_result, shape) >= result_min_size,
              "a field added since version 0.2 lies inside a 0.2 struct");
static_assert(sizeof(face_fit_options) >= options_min_size &&
                  sizeof(face_fit_result) >= result_min_size,
              "the public structs only grow");

}  // namespace face_fit
