#pragma once
// The camera estimate of one full-fit frame: weighted by the caller's landmark weights and,
// when robust, reweighted by each landmark's residual.

#include <vector>

#include <Eigen/Core>

#include "camera/affine_camera.h"
#include "camera/points.h"
#include "camera/scaled_orthographic_camera.h"
#include "camera/view_params.h"
#include "face_fit/fit_workspace.h"

namespace face_fit {

/// Reweighting rounds of each robust camera estimate.
constexpr int robust_rounds = 3;

/// The weights of one frame's landmarks in use (the fitter's working storage, so that a
/// frame allocates nothing) and how the estimates and steps take them.
struct frame_weights {
    fit_workspace::weight_buffers& b;  ///< base, robust factor, combined = base * robust
    bool robust = false;
    /// Every weight 1 and not robust: the steps take no weights, fit's exact path.
    bool uniform = false;
    /// Uniform with landmark set visible-half or all: fit's reproduction, with fit's own
    /// prior weights (prior_factor 1).
    bool fit_priors = false;

    /// Starts a frame: empty buffers.
    explicit frame_weights(fit_workspace::weight_buffers& buffers);
    /// Once the base weights are in: robust factors 1, combined = base.
    void start();
    /// What the estimates and coefficient steps take: nothing when uniform, else combined.
    const std::vector<float>& for_steps() const;
};

/// A frame's camera: the scaled orthographic estimate, its view and affine camera.
struct frame_camera {
    scaled_orthographic_camera camera{};
    view_params view;
    affine_camera affine;
};

/// Eye distance of a shape in pixels under a camera of this scale: the residuals' unit.
float eye_distance_px(const Eigen::VectorXf& shape, float scale);

/// The camera scale (pixels per model unit) at which the full fit's coefficient priors are
/// fit's: the mean face's outer eyes (91813 units) about 150 px apart.
constexpr float prior_reference_scale = 1.6e-3f;

/// The factor on fit's regularisation weights for a face at `scale` pixels per model unit.
/// The steps' data term is in squared pixels, so it grows with the square of the face's size
/// in the image; the priors grow with it, and the fit's result does not depend on the pixel
/// scale. 1 in fit's reproduction (w.fit_priors), which keeps fit's own weights.
inline float prior_factor(const frame_weights& w, float scale) {
    if (w.fit_priors) return 1.0f;
    const float s = scale / prior_reference_scale;
    return s * s;
}

/// Camera estimate of the correspondences under `w`. Robust: reweighting rounds, each
/// weighting landmark i by the Cauchy weight of its residual under the previous camera, in
/// eye distances of `shape`, at the scale cauchy_scale gives for the frame's residuals; the
/// final factors stay in w (combined is base * robust of the last estimate's inputs).
void estimate_frame_camera(int width, int height, const point2_list& image_points,
                           const model_point_list& model_points, const Eigen::VectorXf& shape,
                           frame_weights& w, frame_camera& out);

}  // namespace face_fit
