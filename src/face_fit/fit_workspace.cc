#include "face_fit/fit_workspace.h"

#include "face_fit/fit_face68.h"

namespace face_fit {

void fit_workspace::prepare(const fit_face68& fitter) {
    prepared = false;
    identity_sums.prepare(fitter.shape_model);
    expression_sums.prepare(fitter.expression_model);
    identity_solve.prepare(fitter.shape_model.component_count());
    expression_solve.prepare(fitter.expression_model.component_count());
    projected.reserve(2 * 68);
    frontal.reserve(2 * 68);
    prepared = true;
}

}  // namespace face_fit
