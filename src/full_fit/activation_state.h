#pragma once
// What the expression activations keep on a handle from frame to frame.

#include <array>

namespace face_fit {

/// What the activations keep on a handle (part of its full_fit_state).
struct activation_state {
    /// The calibrated neutral expression: the 68 points less the identity shape, mm, model frame.
    std::array<float, 3 * 68> neutral_offset{};
    bool has_neutral = false;
    /// The last fitted frame's points less its identity shape, mm, and whether that frame
    /// was plausible (quality at or above FACE_FIT_QUALITY_THRESHOLD): only such a frame can
    /// become the neutral.
    std::array<float, 3 * 68> last_offset{};
    bool last_plausible = false;

    /// Takes the last frame as the neutral; false (nothing changed) when it was not plausible.
    bool take_last_as_neutral() {
        if (!last_plausible) return false;
        neutral_offset = last_offset;
        has_neutral = true;
        return true;
    }
};

}  // namespace face_fit
