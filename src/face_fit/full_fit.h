#pragma once
// The full fit on a handle: the steps of fit (camera estimate, expression step, identity
// iterations, refresh) on the same fitter, with a landmark set per frame, a weight per
// landmark and robust reweighting, reporting everything the fitter knows.

#include <cstdint>

#include "face_fit/checked_fit.h"
#include "face_fit/face_fit.h"

namespace face_fit {

class fit_face68;

/// What the full fit keeps from one frame to the next beside the fitter: the automatic
/// landmark set's hysteresis. face_fit_clear resets it.
struct full_fit_state {
    bool auto_in_half = false;  ///< the last automatic frame used the visible half
    bool auto_has_yaw = false;  ///< auto_yaw holds a value
    float auto_yaw = 0.0f;      ///< smoothed yaw of the automatic frames, degrees

    void clear() { *this = full_fit_state{}; }
};

/// Writes status into result->status when result is not NULL and its struct_size covers
/// that field; returns status.
std::int32_t report_status(face_fit_result* result, std::int32_t status) noexcept;

/// face_fit_fit_frame on a fitter (NULL: not ready), on its storage (the snapshot refusals
/// roll back from and the working storage fit shares; nothing is allocated per frame once
/// it is sized). On a refusal the fitter, the state and everything but result->status are
/// left as they were.
std::int32_t full_fit(fit_face68* fitter, fitter_storage& storage, full_fit_state& state,
                      const face_fit_options* options, const float* landmarks, int width,
                      int height, face_fit_result* result) noexcept;

/// A frame with at most this many missing landmarks (weight 0) always has enough.
constexpr int max_guaranteed_missing = 20;
/// With more missing: the fewest landmarks (of weight > 0) a full fit needs among the inner
/// landmarks 17..67, and the fewest in each region that fixes the pose: each eye with its
/// brow, the nose, the mouth.
constexpr int min_inner_landmarks = 16;
constexpr int min_region_landmarks = 2;

}  // namespace face_fit
