// --neutral-after N: the neutral pose of a track, taken from its first N good frames.
//
// A head's "looking straight ahead" differs from the model's frontal pose by a few degrees
// that no single frame can tell. A tool that follows a person can take it from the start of
// the track: the rotations of the first N frames that were fitted and plausible (status OK,
// quality at or above FACE_FIT_QUALITY_THRESHOLD) are collected, and their median is set as
// the handle's neutral with face_fit_set_neutral. The frames after it carry the pose relative
// to it (has_neutral, relative_yaw/pitch/roll); the first N do not. A new track (a new
// person, a scene cut, a face lost) has a new handle and starts again.
#ifndef FACE_FIT_APPS_NEUTRAL_POSE_H
#define FACE_FIT_APPS_NEUTRAL_POSE_H

#include <array>
#include <cstdint>
#include <vector>

#include "face_fit/face_fit.h"

namespace face_fit_apps {

/// The median of rotations given as quaternions w, x, y, z: the geometric median of the
/// unit quaternions (each sign-aligned with the first, since q and -q are one rotation),
/// the point with the least summed distance to them, normalised. Unlike the mean, frames
/// with a wrong pose (a blink, a bad detection) move it little: fewer than half of them
/// cannot drag it away. Unlike a median of yaw, pitch and roll taken one by one, it does
/// not depend on how the angles are composed and returns a rotation close to those given.
/// Empty input: the identity.
std::array<float, 4> median_rotation(const std::vector<std::array<float, 4>>& rotations);

/// Collects a track's first good frames and sets their median as its neutral.
class neutral_after {
public:
    /// frames: how many good frames make the neutral; 0 switches it off.
    explicit neutral_after(int frames = 0) : frames_(frames) {}

    /// After each frame fitted on fitter (status, and the result when FACE_FIT_OK). Returns
    /// FACE_FIT_OK, or face_fit_set_neutral's refusal when the neutral could not be set.
    int32_t add(face_fit_fitter* fitter, int32_t status, const face_fit_result* result);

    /// The neutral was set on the handle.
    bool set() const { return set_; }
    /// Starts again (the handle was cleared: face_fit_clear removes its neutral).
    void restart();

private:
    int frames_;
    bool set_ = false;
    std::vector<std::array<float, 4>> seen_;
};

}  // namespace face_fit_apps

#endif
