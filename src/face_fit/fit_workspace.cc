#include "face_fit/fit_workspace.h"

#include "face_fit/fit_face68.h"

namespace face_fit {

void fit_workspace::prepare(const fit_face68& fitter) {
    prepared = false;
    identity_sums.prepare(fitter.shape_model);
    expression_sums.prepare(fitter.expression_model);
    identity_solve.prepare(fitter.shape_model);
    expression_solve.prepare(fitter.expression_model);
    expression_solve.prepare_landmark_grams(fitter.expression_model);
    projected.reserve(2 * 68);
    frontal.reserve(2 * 68);
    for (weight_buffers* w : {&frame_weights, &preliminary_weights}) {
        w->base.reserve(68);
        w->robust.reserve(68);
        w->combined.reserve(68);
        w->residuals.reserve(68);
        w->scratch.reserve(68);
    }
    preliminary_ids.reserve(68);
    preliminary_points.reserve(68);
    preliminary_model_points.reserve(68);
    all_ids.resize(68);
    for (int k = 0; k < 68; ++k) all_ids[std::size_t(k)] = k;
    all_points.reserve(68);
    all_projected.reserve(2 * 68);
    all_frontal.reserve(2 * 68);
    camera_frame.points.reserve(68);
    camera_frame.corrected.reserve(68);
    camera_frame.coeffs.reserve(std::size_t(fitter.expression_model.component_count()));
    const Eigen::Index shape_size = fitter.expression_model.mean.size();
    camera_frame.offset.resize(shape_size);
    camera_frame.refit.resize(shape_size);
    camera_frame.shape.resize(shape_size);
    learned_identity.resize(shape_size);
    learned_expression.resize(shape_size);
    unlearned_shape.resize(shape_size);
    camera_frame.refine.reserve(68);
    prepared = true;
}

void fit_workspace::use_fast_solves(bool fast) {
    identity_solve.iterative = fast;
    expression_solve.iterative = false;
    expression_solve.use_landmark_grams = fast;
    frame_weights.fast = fast;
    preliminary_weights.fast = fast;
}

}  // namespace face_fit
