// --smooth: One Euro filters per tracked face on the pose (both quaternions), the position
// and the fitted landmarks. The library's per-frame results are not changed; the smoothed
// values are written beside them.
#ifndef FACE_FIT_APPS_FACE_SMOOTHER_H
#define FACE_FIT_APPS_FACE_SMOOTHER_H

#include "face_fit/face_fit.h"
#include "one_euro.h"

#include <vector>

namespace face_fit_apps {

/// The smoothed pose and points of a face (--smooth), next to the per-frame values.
struct smoothed_face {
    float rotation[4];         // line of sight, w, x, y, z
    float camera_rotation[4];  // camera frame, w, x, y, z
    float translation[3];      // millimetres, OpenCV camera axes
    float fitted[136];         // pixels
    float blendshapes[FACE_FIT_BLENDSHAPE_COUNT];  // expression activations, 0..1
};

/// The filter settings. Speeds are measured in degrees per second for the rotations
/// (the quaternions are filtered in units of about a degree), millimetres per second for
/// the position and pixels per second for the landmarks.
struct smoothing_parameters {
    one_euro_parameters rotation{1.0, 0.03, 1.0};
    one_euro_parameters position{1.0, 0.003, 1.0};
    one_euro_parameters landmarks{1.0, 0.02, 1.0};
    // Activations per second: a blink (0 to 1 and back in a fifth of a second) opens the
    // cut-off to about 11 Hz; a still face is held to 1.5 Hz.
    one_euro_parameters blendshapes{1.5, 1.0, 1.0};
};

class face_smoother {
public:
    explicit face_smoother(const smoothing_parameters& p);
    /// Filters one frame's result taken at t seconds (increasing along the track).
    smoothed_face filter(double t, const face_fit_result& r);

private:
    quaternion_smoother rotation_, camera_rotation_;
    one_euro_filter position_, landmarks_;
    std::vector<one_euro_filter> blendshapes_;  // one each: a blink does not unsmooth a smile
};

}  // namespace face_fit_apps

#endif
