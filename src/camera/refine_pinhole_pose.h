#pragma once

#include <vector>

#include <Eigen/Core>

#include "camera/camera_pose.h"
#include "camera/pinhole_camera.h"
#include "camera/points.h"

namespace face_fit {

struct pinhole_refinement {
    camera_pose pose;
    double cost;  ///< sum_i w_i |project(P_i) - u_i|^2 at `pose`, pixels^2
    int steps;    ///< accepted steps
};

/// Refines `start` by Levenberg-Marquardt on the weighted reprojection error
///   cost(R, t) = sum_i w_i |project(R X_i + t) - u_i|^2
/// over the image points u_i (pixels, y down) and the model points X_i (w ignored), under
/// `pinhole`. The rotation is updated on the left (R <- exp([d]x) R) about the weighted
/// centroid of the points, which keeps rotation and translation steps apart. Stops after
/// `max_steps` accepted steps, when a step no longer changes the pose, or when the damping
/// gives up; the returned cost is never above the start's. A start with a point at or behind
/// the camera, or fewer than three points of positive weight, comes back unchanged (steps 0).
/// `weights` run parallel to the points (empty: all 1), each >= 0.
pinhole_refinement refine_pinhole_pose(const point2_list& image_points,
                                       const model_point_list& model_points,
                                       const std::vector<float>& weights,
                                       const pinhole_camera& pinhole, const camera_pose& start,
                                       int max_steps = 10);

/// Working storage of the refinement (the points in use, their weights and image points in
/// double), kept by the caller so that a refinement over at most as many points allocates
/// nothing.
struct pinhole_refine_workspace {
    std::vector<Eigen::Vector3d> x;
    std::vector<double> w;
    std::vector<Eigen::Vector2d> u;

    void reserve(std::size_t n) {
        x.reserve(n);
        w.reserve(n);
        u.reserve(n);
    }
};

/// The same on the caller's working storage.
pinhole_refinement refine_pinhole_pose(pinhole_refine_workspace& ws,
                                       const point2_list& image_points,
                                       const model_point_list& model_points,
                                       const std::vector<float>& weights,
                                       const pinhole_camera& pinhole, const camera_pose& start,
                                       int max_steps = 10);

}  // namespace face_fit
