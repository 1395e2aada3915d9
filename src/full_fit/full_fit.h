#pragma once
// The full fit on a handle: the steps of fit (camera estimate, expression step, identity
// iterations, refresh) on the same fitter, with a landmark set per frame, a weight per
// landmark and robust reweighting, reporting everything the fitter knows.

#include <cstdint>

#include "face_fit/checked_fit.h"
#include "face_fit/face_fit.h"
#include "full_fit/landmark_set.h"

namespace face_fit {

struct fit_face68;

/// Writes status into result->status when result is not NULL and its struct_size covers
/// that field; returns status.
std::int32_t report_status(face_fit_result* result, std::int32_t status) noexcept;

struct fit_report;

/// Whether a fitted frame changes the fitter's state: its quality is at or above
/// FACE_FIT_QUALITY_THRESHOLD (a fit that fit's residual test refuses has quality 0).
bool commits(const fit_report& r) noexcept;

/// face_fit_fit_frame on a fitter (NULL: not ready), on its storage (the snapshot refusals
/// roll back from and the working storage fit shares; nothing is allocated per frame once
/// it is sized). On a refusal the fitter, the state and everything but result->status are
/// left as they were; on success only the first result->struct_size bytes are written, and
/// the fitter and the state keep the frame only when it commits().
std::int32_t full_fit(fit_face68* fitter, fitter_storage& storage, full_fit_state& state,
                      const face_fit_options* options, const float* landmarks, int width,
                      int height, face_fit_result* result) noexcept;

}  // namespace face_fit
