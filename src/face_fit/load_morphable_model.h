#pragma once

namespace face_fit {

struct fit_face68;

/// Builds the fitter's two models from the embedded tables, derives its shapes from the
/// coefficients as they stand and resets the landmark set to 17..67. Returns 0, or 1 after
/// writing "Error loading the Morphable Model: <message>" to standard output when a runtime
/// error is raised.
int load_morphable_model(fit_face68& fitter);

}  // namespace face_fit
