#pragma once
// Names of the action shapes (src/model/data/action_shapes.f32), in table order: the subset
// of MediaPipe's face-blendshape names that 68 landmarks can observe, in MediaPipe's order.
// "Left" and "Right" are the person's own sides: right is the side of landmarks 0-7 and
// 36-41 (model x < 0), left the side of 9-16 and 42-47.

namespace face_fit {

constexpr int blendshape_count = 33;

/// The name of action shape `index` (0..32), e.g. "jawOpen"; nullptr out of range.
const char* blendshape_name(int index);

/// The index of the action shape called `name` (exact, case-sensitive), or -1.
int blendshape_index(const char* name);

}  // namespace face_fit
