// The embedded action shapes mean what their names say: sides, mirror images and the eye
// closure, read off the table against the mean face. They are made on the default model's
// mean, so a model embedded from another folder is not held to them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/blendshape_names.h"
#include "model/default_model.h"
#include "model/embedded_tables.h"

namespace face_fit {
namespace {

float mean_mm(int v, int c) { return shape_mean_table[3 * v + c] / 1000.0f; }
float move(const char* name, int v, int c) {
    const int k = blendshape_index(name);
    EXPECT_GE(k, 0) << name;
    return action_shapes_table[k * shape_vector_size + 3 * v + c];
}
float midline_x() { return 0.5f * (mean_mm(0, 0) + mean_mm(16, 0)); }

// The landmark across the midline from v: the nearest to v's mirror position.
int mirror_of(int v) {
    const float x = 2.0f * midline_x() - mean_mm(v, 0), y = mean_mm(v, 1);
    int best = 0;
    for (int w = 1; w < model_vertex_count; ++w)
        if (std::hypot(mean_mm(w, 0) - x, mean_mm(w, 1) - y) <
            std::hypot(mean_mm(best, 0) - x, mean_mm(best, 1) - y))
            best = w;
    return best;
}

// Left and right pairs, and whether the action stays on its own side of the face.
class ActionShapes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::default_model_embedded())
            GTEST_SKIP() << "another model is embedded: " << FACE_FIT_MODEL_DIR;
    }
};

const struct {
    const char* left;
    const char* right;
    bool one_sided;
} pairs[] = {
    {"browDownLeft", "browDownRight", true},
    {"browOuterUpLeft", "browOuterUpRight", true},
    {"eyeBlinkLeft", "eyeBlinkRight", true},
    {"eyeSquintLeft", "eyeSquintRight", true},
    {"eyeWideLeft", "eyeWideRight", true},
    {"jawLeft", "jawRight", false},
    {"mouthFrownLeft", "mouthFrownRight", true},
    {"mouthLeft", "mouthRight", false},
    {"mouthLowerDownLeft", "mouthLowerDownRight", true},
    {"mouthPressLeft", "mouthPressRight", true},
    {"mouthSmileLeft", "mouthSmileRight", true},
    {"mouthStretchLeft", "mouthStretchRight", true},
    {"mouthUpperUpLeft", "mouthUpperUpRight", true},
};

TEST_F(ActionShapes, LeftIsTheMirrorImageOfRight) {
    for (const auto& p : pairs)
        for (int v = 0; v < model_vertex_count; ++v) {
            const int w = mirror_of(v);
            EXPECT_NEAR(move(p.left, w, 0), -move(p.right, v, 0), 1e-5f) << p.left << " " << v;
            EXPECT_NEAR(move(p.left, w, 1), move(p.right, v, 1), 1e-5f) << p.left << " " << v;
            EXPECT_NEAR(move(p.left, w, 2), move(p.right, v, 2), 1e-5f) << p.left << " " << v;
        }
}

TEST_F(ActionShapes, RightIsThePersonsRight) {
    // The person's right is the side of landmarks 0-7 and 36-41, model x below the midline.
    for (const auto& p : pairs) {
        if (!p.one_sided) continue;
        float own = 0.0f;
        for (int v = 0; v < model_vertex_count; ++v) {
            const float size = std::hypot(move(p.right, v, 0), move(p.right, v, 1));
            if (mean_mm(v, 0) > midline_x() + 1.0f)
                EXPECT_EQ(size, 0.0f) << p.right << " moves landmark " << v;
            else
                own = std::max(own, size);
        }
        EXPECT_GT(own, 1.0f) << p.right;
    }
    // The jaw and the lips move towards the person's right, the side of x < 0.
    EXPECT_LT(move("jawRight", 8, 0), -5.0f);
    EXPECT_LT(move("mouthRight", 51, 0), -5.0f);
    // The right eye, 36-41, closes: the upper lid lands on the lower lid.
    for (const auto& [upper, lower] : {std::pair{37, 41}, std::pair{38, 40}})
        EXPECT_NEAR(mean_mm(upper, 1) + move("eyeBlinkRight", upper, 1),
                    mean_mm(lower, 1) + move("eyeBlinkRight", lower, 1), 0.05f);
    // The right lip corner, 48, goes up and out in a smile.
    EXPECT_GT(move("mouthSmileRight", 48, 1), 3.0f);
    EXPECT_LT(move("mouthSmileRight", 48, 0), -3.0f);
}

TEST_F(ActionShapes, UnsidedActionsAreSymmetric) {
    for (const char* name : {"jawOpen", "mouthClose", "mouthFunnel", "mouthPucker",
                             "mouthRollLower", "mouthRollUpper", "browInnerUp"})
        for (int v = 0; v < model_vertex_count; ++v) {
            const int w = mirror_of(v);
            EXPECT_NEAR(move(name, w, 0), -move(name, v, 0), 1e-5f) << name << " " << v;
            EXPECT_NEAR(move(name, w, 1), move(name, v, 1), 1e-5f) << name << " " << v;
        }
    // The jaw opens downwards by the mean maximal opening at the inner lips.
    EXPECT_NEAR(move("jawOpen", 62, 1) - move("jawOpen", 66, 1), 48.0f, 1e-3f);
}

}  // namespace
}  // namespace face_fit
