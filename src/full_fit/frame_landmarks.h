#pragma once
// The landmarks of one full-fit frame: whether enough are present, which set the frame uses,
// and the fitter's correspondences and weights for that set.

#include <array>
#include <cstdint>

#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_workspace.h"
#include "full_fit/landmark_set.h"
#include "full_fit/robust_camera.h"

namespace face_fit {

constexpr int landmark_count = 68;

/// A frame with at most this many missing landmarks (weight 0) always has enough.
constexpr int max_guaranteed_missing = 20;
/// With more missing: the fewest landmarks (of weight > 0) a full fit needs among the inner
/// landmarks 17..67, and the fewest in each region that fixes the pose: each eye with its
/// brow, the nose, the mouth.
constexpr int min_inner_landmarks = 16;
constexpr int min_region_landmarks = 2;

/// Whether a frame with these weights (0: missing) has enough landmarks; whether its points
/// determine a pose is pose_determinable's to say.
bool enough_landmarks(const std::array<float, landmark_count>& weights);

/// The set a frame uses and its jaw half.
struct frame_set {
    landmark_set_kind kind = landmark_set_kind::all;
    bool jaw_0_to_8 = true;
    /// The automatic set: the far side's contour weighted by far_contour_weight(fade_yaw).
    bool fade = false;
    float fade_yaw = 0.0f;
};

/// The set for the requested face_fit_landmark_set. visible-half takes fit's jaw choice when
/// 27, 39 and 42 are present; auto and visible-half without them decide from a first camera
/// estimate on the inner landmarks present, with the shape as the previous frames left it
/// (auto takes its fading from that yaw; switch updates the hysteresis of `state` into
/// `next`). FACE_FIT_OK, or the refusal.
std::int32_t choose_frame_set(const fit_face68& f, fit_workspace& ws, const float* landmarks,
                              const std::array<float, landmark_count>& weights, int requested,
                              bool robust, int width, int height, const landmark_set_state& state,
                              landmark_set_state& next, frame_set& out);

/// The landmarks of the set present into the fitter (landmark_ids, image_points, model
/// points of its current shape) and their weights into w's base (times the fading of the
/// automatic set; a landmark faded to 0 is not used); `used` marks them.
/// FACE_FIT_NON_FINITE_LANDMARK or FACE_FIT_DEGENERATE_LANDMARKS when they cannot be fitted.
std::int32_t take_frame_landmarks(fit_face68& f, const frame_set& set, const float* landmarks,
                                  const std::array<float, landmark_count>& weights, int width,
                                  int height, frame_weights& w,
                                  std::array<bool, landmark_count>& used);

}  // namespace face_fit
