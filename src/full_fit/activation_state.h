#pragma once
// What the expression activations keep on a handle from frame to frame.

#include <array>

namespace face_fit {

/// What the activations keep on a handle (part of its full_fit_state).
struct activation_state {
    /// The calibrated neutral: the 68 points of the frame taken as neutral, model frame, mm.
    std::array<float, 3 * 68> neutral_shape{};
    bool has_neutral = false;
    /// The last fitted frame's points (as neutral_shape), and whether that frame was
    /// plausible (quality at or above FACE_FIT_QUALITY_THRESHOLD): only such a frame can
    /// become the neutral (the full fit keeps the state of plausible frames only, so this is
    /// a second guard).
    std::array<float, 3 * 68> last_shape{};
    bool last_plausible = false;
    /// What each activation reads at rest (its raw value's lower envelope over the plausible
    /// frames since the last clear or calibration), subtracted before clamping; has_rest is
    /// false until a plausible frame set it.
    std::array<float, 33> rest{};
    bool has_rest = false;
    /// The view the rest level last followed the head to: x, y of the model's forward axis
    /// in view axes (the sines of yaw and pitch, about), trailing the current view by at
    /// most about 2 degrees; set with the rest level.
    std::array<float, 2> rest_view{};

    /// Takes the last frame as the neutral; false (nothing changed) when it was not plausible.
    bool take_last_as_neutral() {
        if (!last_plausible) return false;
        neutral_shape = last_shape;
        has_neutral = true;
        has_rest = false;
        return true;
    }
};

}  // namespace face_fit
