#pragma once

#include <vector>

#include "camera/camera_frame_pose.h"
#include "camera/pinhole_camera.h"
#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"

namespace face_fit {

/// The pose of the fitted shape in a pinhole camera's frame, as reported: the start from the
/// scaled orthographic camera turned onto the ray through the face
/// (pinhole_pose_from_orthographic), refined on the weighted reprojection error
/// (refine_pinhole_pose, `max_steps` steps at most), in millimetres and the reported axes
/// (camera_frame_from_pose). `orthographic` is the frame's camera estimate in the y-up frame
/// of an image `height` pixels high; `model_points` the fitted shape at the landmarks in use,
/// model units, parallel to `image_points` (pixels, y down) and `weights` (empty: all 1).
camera_frame_pose estimate_camera_frame_pose(const point2_list& image_points,
                                             const model_point_list& model_points,
                                             const std::vector<float>& weights,
                                             const scaled_orthographic_camera& orthographic,
                                             int height, const pinhole_camera& pinhole,
                                             int max_steps = 10);

}  // namespace face_fit
