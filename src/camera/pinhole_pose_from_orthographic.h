#pragma once

#include <vector>

#include "camera/camera_pose.h"
#include "camera/pinhole_camera.h"
#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"

namespace face_fit {

/// Starting pose under `pinhole` from the scaled orthographic camera of the same model points,
/// estimated in the y-up frame of an image `height` pixels high (as estimate_view does).
///
/// The orthographic rotation R is relative to the line of sight: the face is seen frontally
/// when it faces along the ray through it, not along the optical axis. With c the weighted
/// centroid of the model points and (u, v) its image under the orthographic camera, the
/// centroid is put at depth Z = focal_length / scale on the ray through (u, v); with Q the
/// smallest rotation taking the optical axis (0, 0, 1) to that ray and D = diag(1, -1, -1)
/// (y up, z towards the viewer -> OpenCV axes):
///   rotation = Q D R,   translation = P_c - rotation c,   P_c = Z ((u - cx), (v - cy), f) / f.
/// `weights` run parallel to the points (empty: all 1); their sum must be positive.
camera_pose pinhole_pose_from_orthographic(const scaled_orthographic_camera& camera, int height,
                                           const model_point_list& model_points,
                                           const std::vector<float>& weights,
                                           const pinhole_camera& pinhole);

/// The smallest rotation taking the optical axis (0, 0, 1) to the direction `ray` (any
/// length, ray.z > 0): the rotation about (0, 0, 1) x ray by the angle between them.
Eigen::Matrix3d rotation_onto_ray(const Eigen::Vector3d& ray);

}  // namespace face_fit
