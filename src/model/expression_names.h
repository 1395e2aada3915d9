#pragma once
// Names of the expression components, in the model's component order.

namespace face_fit {

constexpr int expression_name_count = 29;

/// The stable snake_case name of expression component `index` (0..28), e.g. "jaw_drop";
/// nullptr out of range. "right" and "left" are the person's own sides: right is the side of
/// landmarks 0-7 and 36-41 (model x < 0).
const char* expression_name(int index);

}  // namespace face_fit
