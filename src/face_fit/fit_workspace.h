#pragma once
// Working storage of a fitter: everything a fit needs beyond the fitter's own members, kept
// by whoever owns the fitter (a handle, the process-wide fitter) and reused from frame to
// frame.

#include <vector>

#include "fitting/basis_sums.h"
#include "fitting/solve_coeffs_fast.h"

namespace face_fit {

class fit_face68;

struct fit_workspace {
    coeff_solve_workspace identity_solve;
    coeff_solve_workspace expression_solve;
    basis_sums identity_sums;    ///< of the fitter's shape_model
    basis_sums expression_sums;  ///< of the fitter's expression_model
    std::vector<float> projected;
    std::vector<float> frontal;
    bool prepared = false;

    /// Sizes everything for the fitter's models, so that no fit allocates afterwards, and
    /// forgets the basis sums of any earlier model. Called whenever the models are rebuilt.
    void prepare(const fit_face68& fitter);
};

}  // namespace face_fit
