#pragma once

#include <Eigen/Core>

namespace face_fit {

/// Rigid pose of the model in a pinhole camera's frame, OpenCV axes (x right, y down,
/// z forward): a model point X (model frame, model units) is at P = rotation X + translation.
/// `rotation` is proper; `translation` is the model origin in camera coordinates, in the
/// units of X.
struct camera_pose {
    Eigen::Matrix3d rotation;
    Eigen::Vector3d translation;
};

}  // namespace face_fit
