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
bool pose_determinable(const float* landmarks, const int* ids, int count, int width, int height);

/// The spread of the landmarks in use: standard deviations along the major and minor axes of
/// the point cloud, and the largest |x|, |y|. NaN when a point is not finite.
struct point_spread {
    double major_sd = 0.0;
    double minor_sd = 0.0;
    double magnitude = 0.0;
};
point_spread spread_of(const float* landmarks, const int* ids, int count);

/// Whether a fit's error (mean squared residual per coordinate) is one a face can leave: its
/// root at most `max_residual_to_spread` of the major spread of the landmarks in use. Real
/// detections leave below 0.05, noisy small faces up to 0.14, an expression-only fit (no
/// iterations) of a turned face of another identity up to 0.28; landmarks that are no face
/// (a few far outliers, a handful of distinct places) leave more, and the state such a fit
/// leaves would pull the next frames off.
bool residual_plausible(float error, const point_spread& spread);

constexpr double max_residual_to_spread = 0.5;

constexpr double min_spread_ratio = 0.2;
constexpr double min_spread_to_magnitude = 1e-4;

}  // namespace face_fit
