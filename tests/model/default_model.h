#pragma once
// Whether the build embeds the default model (src/model/data) rather than one from another
// folder given with -DFACE_FIT_MODEL_DIR; the figures of the default model's tests hold only
// for it.

#include <string>

namespace face_fit::test_support {

inline bool default_model_embedded() {
    std::string root = FACE_FIT_TEST_DATA_DIR;
    root.erase(root.rfind("/tests/data"));
    return std::string(FACE_FIT_MODEL_DIR) == root + "/src/model/data";
}

}  // namespace face_fit::test_support
