#pragma once
// Working storage of a fitter: everything a fit needs beyond the fitter's own members, kept
// by whoever owns the fitter (a handle, the process-wide fitter) and reused from frame to
// frame.

#include <vector>

#include "camera/points.h"
#include "camera/refine_pinhole_pose.h"
#include "fitting/basis_sums.h"
#include "fitting/solve_coeffs.h"

namespace face_fit {

struct fit_face68;

struct fit_workspace {
    coeff_solve_workspace identity_solve;    ///< weighted or not
    coeff_solve_workspace expression_solve;  ///< weighted or not
    basis_sums identity_sums;                ///< of the fitter's shape_model
    basis_sums expression_sums;              ///< of the fitter's expression_model
    std::vector<float> projected;
    std::vector<float> frontal;

    // The full fit's: the buffers of one frame.
    struct weight_buffers {
        std::vector<float> base;       ///< per used landmark, the caller's weight
        std::vector<float> robust;     ///< per used landmark, the robust factor
        std::vector<float> combined;   ///< base * robust
        std::vector<float> residuals;  ///< per used landmark, in eye distances
        std::vector<float> scratch;    ///< the residuals reordered for their median
        /// The fast form of the weighted estimates, centred normal equations (false: QR,
        /// for the tests).
        bool fast = true;
    };
    weight_buffers frame_weights;        ///< of the fit
    weight_buffers preliminary_weights;  ///< of the first estimate that picks the set
    std::vector<int> preliminary_ids;
    point2_list preliminary_points;
    model_point_list preliminary_model_points;
    std::vector<int> all_ids;          ///< 0..67
    model_point_list all_points;       ///< the fitted shape at all 68 landmarks
    std::vector<float> all_projected;  ///< all 68 through the final view
    std::vector<float> all_frontal;    ///< all 68 seen frontally
    struct camera_frame_buffers {      ///< the camera-frame refinement's working copies
        model_point_list points;
        point2_list corrected;
        std::vector<float> coeffs;
        Eigen::VectorXf offset, refit, shape;
        pinhole_refine_workspace refine;
    } camera_frame;
    /// The full fit's shapes with its learned shape added: identity, expression offset, and
    /// the fitted shape without it (what the learner's residuals are measured against).
    Eigen::VectorXf learned_identity, learned_expression, unlearned_shape;

    bool prepared = false;

    fit_workspace() { use_fast_solves(true); }

    /// The full fit's fast solves and estimates (the default: the identity solve by
    /// conjugate gradients, the centred camera estimate, weights 1 for unweighted frames
    /// outside fit's own sets), or the straightforward ones: Cholesky for every weighted
    /// solve, QR for every weighted camera estimate, fit's code for every unweighted frame.
    /// Tests hold the one to the other. The expression solve (29 coefficients, badly
    /// conditioned: conjugate gradients take more steps than the Cholesky path costs)
    /// always takes Cholesky; its fast form builds the normal matrix under the
    /// scaled-orthographic camera of the fit's steps from the landmark Gram table.
    void use_fast_solves(bool fast);

    /// Sizes everything for the fitter's models, so that no fit allocates afterwards, and
    /// forgets the basis sums of any earlier model. Called whenever the models are rebuilt.
    void prepare(const fit_face68& fitter);
};

}  // namespace face_fit
