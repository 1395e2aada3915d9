#pragma once
// A full-fit frame's expression activations (full_fit/activations.h) and the neutral they
// are measured from.
//
// The frame's points with the camera's scale and translation undone, in view axes: the
// fitted shape turned into view plus what the fit left unexplained at each landmark in use,
// scaled by the landmark's final weight, so that the activations see the landmarks the
// detector reported, not only what the expression model could follow. The neutral, turned
// the same way: the frame the host took as neutral (face_fit_set_neutral_expression), or
// else the fitted identity shape (with the learned person shape when the full fit learns
// one) and the expression model's mean.

#include <array>

#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "full_fit/activation_state.h"
#include "full_fit/activations.h"
#include "full_fit/robust_camera.h"

namespace face_fit {

/// The weight of each landmark in a frame's activation solve (68 values into `out`): the jaw
/// contour 0.3 (contour points slide along the outline on real faces, and the jaw is where a
/// person's face differs most from the model's), its side turning away fading out by 20
/// degrees of yaw (hidden and drawn on the silhouette there), 1 elsewhere. `rotation`: model
/// to view axes; `shape`: the fitted shape, 68 x 3, model frame (any unit).
void activation_point_weights(const Eigen::Matrix3f& rotation, const float* shape, float* out);

/// The activations of the frame `f` has just fitted under camera `c` with final weights `w`
/// over `identity` (the fitted identity shape, with the learned person shape when one is in
/// use; f.current_shape is identity + f.expression_offset)
/// (image `height` in pixels), in blendshape order, into `out`; records the frame in `next`
/// (the neutral of `state` carried over). Allocates nothing.
void frame_activations(const fit_face68& f, const Eigen::VectorXf& identity,
                       const frame_camera& c, const frame_weights& w,
                       int height, float quality, const activation_state& state,
                       activation_state& next, std::array<float, FACE_FIT_BLENDSHAPE_COUNT>& out);

}  // namespace face_fit
