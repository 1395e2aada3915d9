#include "model/blendshape_names.h"

#include <cstring>

#include "model/embedded_tables.h"

namespace face_fit {

static_assert(blendshape_count == action_shapes_table_count, "one action shape per name");

namespace {

// The generator writes one action shape per name, in this order; the README defines each.
constexpr const char* names[blendshape_count] = {
    "browDownLeft",      "browDownRight",      "browInnerUp",
    "browOuterUpLeft",   "browOuterUpRight",   "eyeBlinkLeft",
    "eyeBlinkRight",     "eyeSquintLeft",      "eyeSquintRight",
    "eyeWideLeft",       "eyeWideRight",       "jawLeft",
    "jawOpen",           "jawRight",           "mouthClose",
    "mouthFrownLeft",    "mouthFrownRight",    "mouthFunnel",
    "mouthLeft",         "mouthLowerDownLeft", "mouthLowerDownRight",
    "mouthPressLeft",    "mouthPressRight",    "mouthPucker",
    "mouthRight",        "mouthRollLower",     "mouthRollUpper",
    "mouthSmileLeft",    "mouthSmileRight",    "mouthStretchLeft",
    "mouthStretchRight", "mouthUpperUpLeft",   "mouthUpperUpRight",
};

}  // namespace

const char* blendshape_name(int index) {
    if (index < 0 || index >= blendshape_count) return nullptr;
    return names[index];
}

int blendshape_index(const char* name) {
    if (!name) return -1;
    for (int k = 0; k < blendshape_count; ++k)
        if (std::strcmp(names[k], name) == 0) return k;
    return -1;
}

}  // namespace face_fit
