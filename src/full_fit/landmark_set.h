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

/// The automatic set: all 68, the contour landmarks of the jaw side turned away from the
/// camera (10..16 when yaw > 0, else 0..6) weighted by far_contour_weight(yaw), which falls
/// from 1 at 0 degrees to 0 at auto_fade_zero_yaw_deg. A detector puts those landmarks on the
/// silhouette of the head once the jaw turns away, not on the jaw; a continuous weight keeps
/// the pose from jumping where a switch would change the set.
constexpr float auto_fade_zero_yaw_deg = 30.0f;
constexpr int auto_fade_contour_count = 7;  ///< 10..16 or 0..6

/// The weight of the far side's contour landmarks at this yaw, in [0, 1].
float far_contour_weight(float yaw_deg);

/// Whether landmark k is on the far side's faded contour at this yaw.
bool on_far_contour(float yaw_deg, int k);

/// Yaw thresholds of the switching set (FACE_FIT_LANDMARKS_SWITCH, version 0.2's automatic
/// one), degrees: it switches from all 68 landmarks to the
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

/// What the landmark sets keep from one frame to the next: the switching set's hysteresis.
struct landmark_set_state {
    bool auto_in_half = false;  ///< the last switching frame used the visible half
    bool auto_has_yaw = false;  ///< auto_yaw holds a value
    float auto_yaw = 0.0f;      ///< smoothed yaw of the switching frames, degrees
};

}  // namespace face_fit
