// The C boundary: each exported function forwards to a fitter and turns any exception into
// the return code 1, so nothing thrown inside reaches the host.

#include "face_fit/face_fit.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "camera/opencv_pose.h"
#include "face_fit/checked_fit.h"
#include "face_fit/fit_face68.h"
#include "full_fit/full_fit.h"
#include "full_fit/options.h"
#include "full_fit/status_text.h"
#include "full_fit/struct_sizes.h"
#include "model/blendshape_names.h"
#include "model/expression_names.h"
#include "model/shape_modes.h"

#ifndef FACE_FIT_VERSION_STRING
#  error "FACE_FIT_VERSION_STRING must be defined by the build"
#endif

struct face_fit_fitter {
    face_fit::fit_face68 fitter;
    face_fit::fitter_storage storage;   // snapshot and working storage of this handle
    face_fit::full_fit_state full_fit;  // what the full fit carries over: sets, shape, neutral
};

namespace {

// The process-wide fitter and its storage, and the lock that serialises the three functions
// on it (uncontended in the intended use: a mutex with a constant initialiser and nothing to
// destroy, so unloading is not held up).
struct process_wide {
    face_fit::fit_face68 fitter;
    face_fit::fitter_storage storage;
};
std::unique_ptr<process_wide> process_fitter;  // constant-initialised: nothing runs at load
std::mutex process_lock;

// The process-wide fitter, made by the first fit_initial (under process_lock) so that loading
// the library allocates nothing and cannot fail; NULL when memory could not be obtained (that
// fit_initial is refused and a later one tries again). Until it exists, fit and fit_clear
// refuse as on a fitter that is not ready.
process_wide* made_process_fitter() noexcept {
    if (!process_fitter) {
        try {
            process_fitter.reset(new process_wide);
        } catch (...) {
            return nullptr;
        }
    }
    return process_fitter.get();
}

}  // namespace

extern "C" {

FACE_FIT_API int32_t FACE_FIT_CALL fit_initial(void* reserved) {
    const std::lock_guard<std::mutex> lock(process_lock);
    process_wide* p = made_process_fitter();
    return p ? face_fit::checked_initial(p->fitter, p->storage, reserved) : 1;
}

FACE_FIT_API int32_t FACE_FIT_CALL fit_clear(void) {
    const std::lock_guard<std::mutex> lock(process_lock);
    process_wide* p = process_fitter.get();
    return p ? face_fit::checked_clear(p->fitter, p->storage) : 1;
}

FACE_FIT_API int32_t FACE_FIT_CALL fit(float* rotation_out, float* frontal_points_out,
                                       float* error_out, int32_t width, int32_t height,
                                       float* landmarks, int32_t iterations,
                                       face_fit_flag use_all_landmarks) {
    const std::lock_guard<std::mutex> lock(process_lock);
    process_wide* p = process_fitter.get();
    if (!p) return 1;
    return face_fit::checked_fit(p->fitter, p->storage, rotation_out, frontal_points_out, error_out,
                                 width, height, landmarks, iterations, use_all_landmarks);
}

FACE_FIT_API face_fit_fitter* FACE_FIT_CALL face_fit_create(void) {
    try {
        return new face_fit_fitter;
    } catch (...) {
        return nullptr;
    }
}

FACE_FIT_API void FACE_FIT_CALL face_fit_destroy(face_fit_fitter* fitter) { delete fitter; }

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_initial(face_fit_fitter* fitter, void* reserved) {
    if (!fitter) return 1;
    return face_fit::checked_initial(fitter->fitter, fitter->storage, reserved);
}

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_clear(face_fit_fitter* fitter) {
    if (!fitter) return 1;
    const int32_t status = face_fit::checked_clear(fitter->fitter, fitter->storage);
    if (status == 0) fitter->full_fit.clear();
    return status;
}

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_fit(face_fit_fitter* fitter, float* rotation_out,
                                                float* frontal_points_out, float* error_out,
                                                int32_t width, int32_t height, float* landmarks,
                                                int32_t iterations,
                                                face_fit_flag use_all_landmarks) {
    if (!fitter) return 1;
    return face_fit::checked_fit(fitter->fitter, fitter->storage, rotation_out, frontal_points_out,
                                 error_out, width, height, landmarks, iterations,
                                 use_all_landmarks);
}

// ---- The full fit ---------------------------------------------------------------------

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_default_options(face_fit_options* options,
                                                            uint32_t size) {
    return face_fit::write_default_options(options, size);
}

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_fit_frame(face_fit_fitter* fitter,
                                                      const face_fit_options* options,
                                                      const float* landmarks, int32_t width,
                                                      int32_t height, face_fit_result* result) {
    if (!fitter) return face_fit::report_status(result, FACE_FIT_NOT_READY);
    return face_fit::full_fit(&fitter->fitter, fitter->storage, fitter->full_fit, options,
                              landmarks, width, height, result);
}

FACE_FIT_API const char* FACE_FIT_CALL face_fit_status_text(int32_t status) {
    return face_fit::status_text(status);
}

FACE_FIT_API const char* FACE_FIT_CALL face_fit_shape_mode_name(int32_t index) {
    return face_fit::shape_mode_name(index);
}

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_set_neutral(face_fit_fitter* fitter,
                                                        const float rotation[4]) {
    if (!fitter || !fitter->fitter.ready) return FACE_FIT_NOT_READY;
    return face_fit::set_neutral(fitter->full_fit, rotation);
}

FACE_FIT_API const char* FACE_FIT_CALL face_fit_expression_name(int32_t index) {
    return face_fit::expression_name(index);
}

FACE_FIT_API const char* FACE_FIT_CALL face_fit_blendshape_name(int32_t index) {
    return face_fit::blendshape_name(index);
}

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_set_neutral_expression(face_fit_fitter* fitter) {
    if (!fitter || !fitter->fitter.ready) return FACE_FIT_NOT_READY;
    return fitter->full_fit.activations.take_last_as_neutral() ? FACE_FIT_OK
                                                               : FACE_FIT_NO_PLAUSIBLE_FRAME;
}

FACE_FIT_API int32_t FACE_FIT_CALL face_fit_result_rvec_tvec(const face_fit_result* result,
                                                             double rvec_out[3],
                                                             double tvec_out[3]) {
    if (!result || !rvec_out || !tvec_out) return FACE_FIT_NULL_ARGUMENT;
    if (result->struct_size < offsetof(face_fit_result, translation) + sizeof result->translation)
        return FACE_FIT_BAD_STRUCT_SIZE;
    if (result->status != FACE_FIT_OK) return result->status;
    const float* q = result->camera_rotation;
    const float n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(n > 0.0f && n < 1e30f)) return FACE_FIT_NUMERIC_FAILURE;  // no fitted rotation
    for (const float t : result->translation) {
        if (!std::isfinite(t)) return FACE_FIT_NUMERIC_FAILURE;
    }
    face_fit::rvec_tvec_from_camera_frame({q[0], q[1], q[2], q[3]}, result->translation, rvec_out,
                                          tvec_out);
    return FACE_FIT_OK;
}

FACE_FIT_API const char* FACE_FIT_CALL face_fit_version(void) { return FACE_FIT_VERSION_STRING; }

}  // extern "C"
