#pragma once

#include <Eigen/Core>
#include <optional>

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
/// Throws std::runtime_error when the flag is set without a height, std::invalid_argument
/// when the two sequences differ in length.
scaled_orthographic_camera estimate_scaled_orthographic_camera(
    point2_list image_points, model_point_list model_points, bool is_viewport_upsidedown,
    std::optional<int> viewport_height = std::nullopt);

/// The same estimate on the caller's sequences, which it only reads (the flip is applied as
/// the system is filled). Allocates nothing for up to 68 points once a thread has run it.
scaled_orthographic_camera estimate_scaled_orthographic_camera_in_place(
    const point2_list& image_points, const model_point_list& model_points,
    bool is_viewport_upsidedown, std::optional<int> viewport_height = std::nullopt);

}  // namespace face_fit
