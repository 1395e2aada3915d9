#include "full_fit/landmark_set.h"

#include <cmath>

namespace face_fit {

bool in_landmark_set(landmark_set_kind set, bool jaw_0_to_8, int k) {
    if (k >= 17) return true;
    switch (set) {
        case landmark_set_kind::all:
            return true;
        case landmark_set_kind::inner:
            return false;
        case landmark_set_kind::visible_half:
            return jaw_0_to_8 ? k <= 8 : k >= 8;
    }
    return false;
}

float far_contour_weight(float yaw_deg) {
    const float a = std::fabs(yaw_deg);
    return a >= auto_fade_zero_yaw_deg ? 0.0f : 1.0f - a / auto_fade_zero_yaw_deg;
}

bool on_far_contour(float yaw_deg, int k) {
    // yaw > 0 turns the nose towards the image's right and the jaw half 0..8 to the camera.
    return jaw_half_0_to_8_for_yaw(yaw_deg) ? k >= 17 - auto_fade_contour_count && k <= 16
                                            : k >= 0 && k < auto_fade_contour_count;
}

bool auto_uses_half(bool previous_half, float yaw_deg) {
    const float a = std::fabs(yaw_deg);
    return previous_half ? !(a < auto_half_leave_yaw_deg) : a > auto_half_enter_yaw_deg;
}

}  // namespace face_fit
