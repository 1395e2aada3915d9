#pragma once
// Builders of the two basis models from the embedded tables.

#include "model/basis_model.h"

namespace face_fit {

/// Identity model with the first `count` of its 199 components (all 199 when count is
/// outside 1..199). The mean is always copied whole.
basis_model build_shape_model(int count);

/// Expression model with the first `count` of its 29 components (all 29 when count is
/// outside 1..29).
basis_model build_expression_model(int count);

}  // namespace face_fit
