#pragma once
// The landmark sets of the full fit and the hysteresis of the automatic choice.

#include <array>

namespace face_fit {

/// A landmark set resolved for one frame (never automatic).
enum class landmark_set_kind : int {
    visible_half = 1,  ///< 17..67 and one jaw half, 0..8 or 8..16 (60)
    all = 2,           ///< 0..67
    inner = 3,         ///< 17..67, no jaw contour (51)
};

/// Whether landmark k (0..67) belongs to the set; jaw_0_to_8 picks the half of visible_half.
bool in_landmark_set(landmark_set_kind set, bool jaw_0_to_8, int k);

/// Yaw thresholds of the automatic choice, degrees: it switches from all 68 landmarks to the
/// visible half when |yaw| rises above the first and back when |yaw| falls below the second.
/// The gap keeps a head held near either threshold from flipping sets on landmark noise.
constexpr float auto_half_enter_yaw_deg = 20.0f;
constexpr float auto_half_leave_yaw_deg = 12.0f;

/// The automatic choice follows the yaw smoothed over the frames of the sequence,
/// s = a s_previous + (1 - a) yaw (s = yaw on the first frame after face_fit_clear), so that
/// one noisy frame near a threshold does not flip the set: with a = 1/2 the noise of s is
/// 0.58 of a single frame's.
constexpr float auto_yaw_smoothing = 0.5f;

/// The automatic choice for a frame whose (smoothed) yaw is `yaw_deg`, given whether the
/// previous frame used the visible half: true when this frame uses the visible half.
bool auto_uses_half(bool previous_half, float yaw_deg);

/// The jaw half turned towards the camera at this yaw: 0..8 when the nose points towards the
/// image's right (yaw > 0), else 8..16.
inline bool jaw_half_0_to_8_for_yaw(float yaw_deg) { return yaw_deg > 0.0f; }

/// What the full fit keeps from one frame to the next beside the fitter: the automatic
/// landmark set's hysteresis. face_fit_clear resets it.
struct full_fit_state {
    bool auto_in_half = false;  ///< the last automatic frame used the visible half
    bool auto_has_yaw = false;  ///< auto_yaw holds a value
    float auto_yaw = 0.0f;      ///< smoothed yaw of the automatic frames, degrees

    void clear() { *this = full_fit_state{}; }
};

}  // namespace face_fit
