#pragma once

namespace face_fit {

/// Whether the landmarks in use (landmarks[2 d], landmarks[2 d + 1] for d in ids[0..count),
/// all finite) can determine a head pose in a width x height image. The model's landmarks
/// span three dimensions, so the camera system is well conditioned exactly when their image
/// is spread in two: seen from any direction the model's landmarks keep a spread across
/// (standard deviation along the minor axis) of at least 0.42 of the spread along (0.71 for
/// all 68), and a frame is refused when
///   - the minor spread is below `min_spread_ratio` of the major one (points on a line, at
///     one place, all but one at one place), or
///   - the minor spread is below `min_spread_to_magnitude` of the largest of |x|, |y|, the
///     width and the height: float rounding of the coordinates at that magnitude (and of
///     the viewport, which flips y about the height) would decide the pose. This also covers
///     faces scaled to nothing (1e-30 px, denormal coordinates).
bool pose_determinable(const float* landmarks, const int* ids, int count, int width,
                       int height);

constexpr double min_spread_ratio = 0.05;
constexpr double min_spread_to_magnitude = 1e-4;

}  // namespace face_fit
