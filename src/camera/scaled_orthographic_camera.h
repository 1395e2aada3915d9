#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "camera/points.h"

namespace face_fit {

/// Scaled orthographic camera: a model point X is imaged at
///   u = scale * (rotation.row(0) . X + tx),   v = scale * (rotation.row(1) . X + ty).
/// `rotation` is proper (orthonormal, det +1); row 2 = row 0 x row 1.
struct scaled_orthographic_camera {
    Eigen::Matrix3f rotation;
    float tx;
    float ty;
    float scale;
};

/// Fits rows 0 and 1 of an affine camera to the correspondences by linear least squares,
/// then replaces its linear part by the nearest rotation, scale = mean of the two row lengths.
/// With `is_viewport_upsidedown` the image y is first replaced by viewport_height - y.
/// The caller's sequences are only read (the flip is applied as the system is filled).
/// Throws std::runtime_error when the flag is set without a height, std::invalid_argument
/// when the two sequences differ in length. Allocates nothing for up to 68 points once a
/// thread has run it.
scaled_orthographic_camera estimate_scaled_orthographic_camera_in_place(
    const point2_list& image_points, const model_point_list& model_points,
    bool is_viewport_upsidedown, std::optional<int> viewport_height = std::nullopt);

/// Scaled orthographic camera minimising sum_i w_i |A X_i - x_i|^2 over the affine rows A
/// (image y flipped to point up from the bottom edge, viewport_height - y), then the nearest
/// rotation and the mean row length as scale, as the estimate above does. Equal weights give
/// that camera up to rounding. Weights must be >= 0 and at most 68 points are taken (throws
/// std::invalid_argument otherwise or on differing lengths).
scaled_orthographic_camera estimate_scaled_orthographic_camera_weighted(
    const point2_list& image_points, const model_point_list& model_points,
    const std::vector<float>& weights, int viewport_height);

/// k = (row 0, row 1) of an affine camera, each (r_x, r_y, r_z, t). scale = mean of the two
/// row lengths (before they are normalised); rotation = the nearest orthogonal matrix to
/// (r0, r1, r0 x r1) of the normalised rows, a reflection turned into a rotation by negating
/// the third row of U (which keeps the two image rows); tx, ty = t / scale. A non-finite k
/// gives a NaN rotation.
scaled_orthographic_camera camera_from_affine_rows(const Eigen::Matrix<float, 8, 1>& k);

}  // namespace face_fit
