#pragma once
// The full fit on a handle: the steps of fit (camera estimate, expression step, identity
// iterations, refresh) on the same fitter, with a landmark set per frame, a weight per
// landmark and robust reweighting, reporting everything the fitter knows.

#include <array>
#include <cstdint>

#include "face_fit/checked_fit.h"
#include "face_fit/face_fit.h"
#include "full_fit/activation_state.h"
#include "full_fit/landmark_set.h"
#include "full_fit/shape_learner.h"

namespace face_fit {

struct fit_face68;

/// Landmark noise the shape learner assumes, mm of the face per residual coordinate: the
/// detector's noise and what the model cannot fit.
constexpr double learner_landmark_sd_mm = 2.0;

/// How many times the first-order pattern of a near face's perspective (perspective_pattern)
/// the perspective's error in the learner's equations is taken to be when it weights a
/// frame: the pattern alone leaves out the higher orders and what the frame's expression
/// and pose take up of it. Chosen on the evaluation (own faces under a pinhole camera).
constexpr double learner_perspective_factor = 5.0;

/// What the full fit keeps on a handle from one frame to the next beside the fitter: the
/// switching set's hysteresis, the learned shape, the last rotation and the neutral pose.
/// Fixed-size, so that copying it allocates nothing. face_fit_clear resets it.
struct full_fit_state {
    landmark_set_state sets;
    shape_learner::state shape_sums;                  ///< the learner's running sums
    shape_vector shape_mm = shape_vector::Zero();     ///< their solution
    shape_vector shape_sd_mm = shape_vector::Zero();  ///< 0 until a frame has taught it
    bool has_shape = false;  ///< shape_mm and learned_um hold a learned shape
    std::array<float, 3 * model_vertex_count> learned_um{};   ///< the shape modes' displacement
    bool has_rotation = false;                                ///< a frame has been fitted
    std::array<float, 4> rotation{{1.0f, 0.0f, 0.0f, 0.0f}};  ///< of the last fitted frame
    bool has_neutral = false;
    std::array<float, 4> neutral{{1.0f, 0.0f, 0.0f, 0.0f}};
    activation_state activations;  ///< the expression activations' neutral and last frame

    void clear() { *this = full_fit_state{}; }
};

/// face_fit_set_neutral on a handle's state: `rotation` (normalised) or, when NULL, the last
/// fitted frame's. FACE_FIT_OK, FACE_FIT_NOT_READY (NULL and no frame), FACE_FIT_BAD_OPTION.
std::int32_t set_neutral(full_fit_state& state, const float* rotation) noexcept;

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
