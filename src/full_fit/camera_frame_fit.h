#pragma once

#include <vector>

#include <Eigen/Core>

#include "camera/camera_frame_pose.h"
#include "camera/pinhole_camera.h"
#include "camera/scaled_orthographic_camera.h"

namespace face_fit {

struct fit_face68;
struct fit_workspace;

/// The camera-frame pose of the frame `f` has just fitted (its image_points, landmark_ids,
/// identity_shape, expression model and coefficients; `f` is not changed), under `pinhole`.
///
/// Start: the pose of the fitted shape, from the frame's orthographic camera (`orthographic`,
/// y-up frame of an image `height` high) turned onto the ray and refined on the weighted
/// reprojection error. The orthographic fit bends the expression to take up the perspective
/// of a near face, which tilts that pose by a degree or more; so each of `rounds` rounds then
/// refits the expression (on a copy) under the first-order affine camera of the pose, to the
/// landmarks with the perspective part (pinhole minus affine image of the current shape) taken
/// out, moves the expression 1.5 times the way to that refit, and refines the pose against
/// the new shape. The result's fitted fields keep the orthographic fit's shape. `weights` run
/// parallel to landmark_ids (the expression refit takes them as the coefficient step does:
/// none is fit's unweighted step) and fit's expression prior times `prior_factor` (the full
/// fit's factor for the face's scale). On the fitter's working storage (prepared for f's
/// models): no allocation.
camera_frame_pose camera_frame_fit(const fit_face68& f, fit_workspace& ws,
                                   const std::vector<float>& weights,
                                   const scaled_orthographic_camera& orthographic, int height,
                                   const pinhole_camera& pinhole, float prior_factor = 1.0f,
                                   int rounds = 2);

/// The same with the expression refit over `identity_shape` (the identity with whatever the
/// full fit adds to it, such as a learned shape; f.identity_shape above) at regularisation
/// weight `expression_weight` (expression_reg_weight above).
camera_frame_pose camera_frame_fit(const fit_face68& f, fit_workspace& ws,
                                   const std::vector<float>& weights,
                                   const scaled_orthographic_camera& orthographic, int height,
                                   const pinhole_camera& pinhole, int rounds,
                                   const Eigen::VectorXf& identity_shape, float expression_weight);

}  // namespace face_fit
