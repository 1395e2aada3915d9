#include "full_fit/full_fit.h"

#include <array>
#include <cstddef>
#include <new>

#include "face_fit/fit_face68.h"
#include "face_fit/refresh_shape.h"
#include "fitting/fitting_steps.h"
#include "full_fit/frame_landmarks.h"
#include "full_fit/options.h"
#include "full_fit/report.h"
#include "full_fit/robust_camera.h"

namespace face_fit {

std::int32_t report_status(face_fit_result* result, std::int32_t status) noexcept {
    if (result && result->struct_size >= offsetof(face_fit_result, status) + sizeof(int32_t)) {
        result->status = status;
    }
    return status;
}

bool commits(const fit_report& r) noexcept { return r.quality >= FACE_FIT_QUALITY_THRESHOLD; }

namespace {

// The frame itself, once the arguments have been checked: landmarks, the steps of fit in
// its order, the report. Throws on allocation failure.
std::int32_t run(fit_face68& f, fit_workspace& ws, const full_fit_state& state,
                 const fit_options& o, const float* landmarks, int width, int height, fit_report& r,
                 full_fit_state& next) {
    const std::array<float, landmark_count>& base = o.weights;
    if (!enough_landmarks(base)) return FACE_FIT_TOO_FEW_LANDMARKS;
    frame_set set;
    std::int32_t status = choose_frame_set(f, ws, landmarks, base, o.landmark_set, o.robust, width,
                                           height, state, next, set);
    if (status != FACE_FIT_OK) return status;
    frame_weights w(ws.frame_weights);
    w.robust = o.robust;
    std::array<bool, landmark_count> used{};
    status = take_frame_landmarks(f, set, landmarks, base, width, height, w, used);
    if (status != FACE_FIT_OK) return status;
    w.fit_priors = w.uniform && (o.landmark_set == FACE_FIT_LANDMARKS_VISIBLE_HALF ||
                                 o.landmark_set == FACE_FIT_LANDMARKS_ALL);

    frame_camera c;
    auto estimate = [&] {
        estimate_frame_camera(width, height, f.image_points, f.model_points, f.current_shape, w, c);
    };
    auto expression_step = [&] {
        refit_coeffs(ws.expression_solve, ws.expression_sums, f.image_points, f.landmark_ids,
                     c.affine, f.identity_shape, f.expression_model,
                     expression_reg_weight * prior_factor(w, c.camera.scale), f.expression_coeffs,
                     f.expression_offset, w.for_steps());
    };
    auto identity_step = [&] {
        refit_coeffs(ws.identity_solve, ws.identity_sums, f.image_points, f.landmark_ids, c.affine,
                     f.expression_offset, f.shape_model,
                     identity_reg_weight * prior_factor(w, c.camera.scale), f.shape_coeffs,
                     f.identity_shape, w.for_steps());
    };
    auto refresh = [&] {
        refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids, f.current_shape,
                      f.model_points);
    };
    estimate();
    expression_step();
    refresh();
    for (int i = 0; i < o.iterations; ++i) {
        estimate();
        identity_step();
        expression_step();
        refresh();
    }

    if (!make_report(f, ws, o, set, used, w, c, landmarks, base, width, height, r)) {
        return FACE_FIT_BEHIND_CAMERA;
    }
    return report_sound(r, f) ? FACE_FIT_OK : FACE_FIT_NUMERIC_FAILURE;
}

}  // namespace

std::int32_t full_fit(fit_face68* fitter, fitter_storage& storage, full_fit_state& state,
                      const face_fit_options* options, const float* landmarks, int width,
                      int height, face_fit_result* result) noexcept {
    // Validate.
    if (!fitter || !fitter->ready) return report_status(result, FACE_FIT_NOT_READY);
    if (!landmarks || !result) return report_status(result, FACE_FIT_NULL_ARGUMENT);
    if (result->struct_size < result_min_size) {
        return report_status(result, FACE_FIT_BAD_STRUCT_SIZE);
    }
    fit_options o;
    const face_fit_status read = read_options(options, o);
    if (read != FACE_FIT_OK) return report_status(result, read);
    if (width <= 0 || height <= 0 || width > FACE_FIT_MAX_IMAGE_SIZE ||
        height > FACE_FIT_MAX_IMAGE_SIZE) {
        return report_status(result, FACE_FIT_BAD_SIZE);
    }

    fitter_snapshot& snapshot = storage.snapshot;
    try {
        if (!storage.workspace.prepared) storage.workspace.prepare(*fitter);
        snapshot.take(*fitter);
    } catch (...) {
        return report_status(result, FACE_FIT_OUT_OF_MEMORY);  // nothing has changed yet
    }
    // Fit and report: the report is built aside and copied out only when the frame is sound.
    std::int32_t status = FACE_FIT_NUMERIC_FAILURE;
    full_fit_state next = state;
    fit_report r;
    try {
        status = run(*fitter, storage.workspace, state, o, landmarks, width, height, r, next);
    } catch (const std::bad_alloc&) {
        status = FACE_FIT_OUT_OF_MEMORY;
    } catch (...) {
        status = FACE_FIT_NUMERIC_FAILURE;
    }
    if (status != FACE_FIT_OK) {
        try {
            snapshot.restore(*fitter);
        } catch (...) {
            // Restoring reuses storage of the sizes the snapshot holds; see checked_fit.
        }
        return report_status(result, status);
    }
    // Commit: only a frame plausible as a face changes the fitter. An implausible one (a
    // false detection, labels in the wrong order) is reported with its quality, and the
    // fitter, its landmark-set state and everything it has learned stay as before it, so that
    // it cannot pull the frames after it off.
    if (commits(r)) {
        state = next;
    } else {
        try {
            snapshot.restore(*fitter);
        } catch (...) {
            // As above: restoring reuses storage of the sizes the snapshot holds.
        }
    }
    write_result(r, result);
    return FACE_FIT_OK;
}

}  // namespace face_fit
