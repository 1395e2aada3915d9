// The activations of the full fit, end to end: frames of the model's face with known actions
// played, under turned heads, through the full fit's pipeline and the neutral calibration.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "model/blendshape_names.h"
#include "model/embedded_tables.h"
#include "support/full_fit_support.h"

namespace face_fit::test_support {
namespace {

constexpr int width = 640, height = 480;
constexpr float scale = 0.0022f;  // pixels per model unit: a face about 320 pixels wide

// The model's mean face (identity mean + expression mean, model units) with the action
// `name` played at `value`.
Eigen::VectorXf with_action(const char* name, float value) {
    Eigen::VectorXf s(shape_vector_size);
    for (int i = 0; i < shape_vector_size; ++i)
        s[i] = shape_mean_table[i] + expression_mean_table[i];
    const int k = blendshape_index(name);
    if (k >= 0)
        for (int i = 0; i < shape_vector_size; ++i)
            s[i] += 1000.0f * value * action_shapes_table[k * shape_vector_size + i];
    return s;
}

std::array<float, 136> landmarks_of(const Eigen::VectorXf& shape, const pose& p) {
    rng random(7);
    return project_shape(shape, rotation_of(p), scale, width, height, 0.0f, random).landmarks;
}

float activation(const face_fit_result& r, const char* name) {
    return r.blendshapes[blendshape_index(name)];
}

float largest_other(const face_fit_result& r, const char* name) {
    float m = 0.0f;
    for (int k = 0; k < blendshape_count; ++k)
        if (k != blendshape_index(name)) m = std::max(m, r.blendshapes[k]);
    return m;
}

// Settles the fitter's identity on neutral frames of the face, as a sequence would start.
void settle(full_fitter& f, const face_fit_options& o) {
    const Eigen::VectorXf neutral = with_action("", 0.0f);
    for (const pose p : {pose{0, 0, 0}, pose{15, 5, 0}, pose{-15, -5, 0}, pose{0, 0, 0}})
        f.fit(landmarks_of(neutral, p), width, height, o);
}

TEST(FrameActivations, PlayedActionsAreReadUnderTurnedHeads) {
    struct played {
        const char* name;
        float value;
    };
    const played actions[] = {{"jawOpen", 0.6f},     {"mouthSmileLeft", 0.7f},
                              {"eyeBlinkRight", 0.8f}, {"browInnerUp", 0.7f},
                              {"mouthPucker", 0.6f},   {"jawLeft", 0.7f}};
    const pose poses[] = {{0, 0, 0}, {30, 0, 0}, {-25, 15, 5}};
    const face_fit_options o = default_options();
    for (const played& a : actions)
        for (const pose& p : poses) {
            full_fitter f;
            settle(f, o);
            const face_fit_result r = f.fit(landmarks_of(with_action(a.name, a.value), p), width,
                                            height, o);
            ASSERT_EQ(r.status, FACE_FIT_OK);
            const std::string what = std::string(a.name) + " at yaw " + std::to_string(p.yaw_deg);
            EXPECT_NEAR(activation(r, a.name), a.value, 0.15f) << what;
            // A wide-open jaw on a turned head tilts the pose estimate by a few degrees; the
            // solve removes the turn of the neutral, not that of the action itself, and the
            // rest reads as lip and lid motion (up to 0.43 at yaw 30).
            const bool open_and_turned = std::string(a.name) == "jawOpen" && p.yaw_deg != 0.0f;
            EXPECT_LT(largest_other(r, a.name), open_and_turned ? 0.5f : 0.2f) << what;
        }
}

TEST(FrameActivations, NeutralFaceTurningReadsNoExpression) {
    const face_fit_options o = default_options();
    full_fitter f;
    settle(f, o);
    const Eigen::VectorXf neutral = with_action("", 0.0f);
    for (float yaw = -40.0f; yaw <= 40.0f; yaw += 10.0f)
        for (float pitch = -25.0f; pitch <= 25.0f; pitch += 12.5f) {
            const face_fit_result r = f.fit(landmarks_of(neutral, {yaw, pitch, 0}), width,
                                            height, o);
            ASSERT_EQ(r.status, FACE_FIT_OK);
            EXPECT_LT(*std::max_element(r.blendshapes, r.blendshapes + blendshape_count), 0.15f)
                << "yaw " << yaw << " pitch " << pitch;
        }
}

TEST(FrameActivations, CalibratedNeutralIsZeroAndRefusedFramesLeaveItAlone) {
    const face_fit_options o = default_options();
    full_fitter f;
    settle(f, o);
    // A person whose resting face has the mouth a little open and the brows raised.
    Eigen::VectorXf resting = with_action("jawOpen", 0.25f);
    resting += with_action("browInnerUp", 0.3f) - with_action("", 0.0f);
    const std::array<float, 136> rest = landmarks_of(resting, {0, 0, 0});
    ASSERT_EQ(f.fit(rest, width, height, o).status, FACE_FIT_OK);
    EXPECT_GT(activation(f.fit(rest, width, height, o), "jawOpen"), 0.15f);
    ASSERT_TRUE(f.state.activations.take_last_as_neutral());

    // A refused frame (a landmark in use is NaN) and an implausible one change nothing.
    std::array<float, 136> refused = rest;
    refused[2 * 30] = std::nanf("");
    EXPECT_NE(f.fit(refused, width, height, o).status, FACE_FIT_OK);
    rng random(3);
    const std::array<float, 136> spoiled =
        make_garbage(garbage::random_in_box, rest, with_action("", 0.0f), random);
    const face_fit_result bad = f.fit(spoiled, width, height, o);
    if (bad.status == FACE_FIT_OK) EXPECT_LT(bad.quality, FACE_FIT_QUALITY_THRESHOLD);
    // Neither is the frame a calibration takes now: that is still the resting face.
    ASSERT_TRUE(f.state.activations.take_last_as_neutral());

    const face_fit_result again = f.fit(rest, width, height, o);
    EXPECT_LT(*std::max_element(again.blendshapes, again.blendshapes + blendshape_count), 0.05f);
    // An action played on top of the resting face reads as the action alone.
    Eigen::VectorXf smiling = resting + with_action("mouthSmileRight", 0.5f) - with_action("", 0);
    const face_fit_result smile = f.fit(landmarks_of(smiling, {0, 0, 0}), width, height, o);
    EXPECT_NEAR(activation(smile, "mouthSmileRight"), 0.5f, 0.1f);
    EXPECT_LT(activation(smile, "jawOpen"), 0.1f);

    f.clear();
    EXPECT_FALSE(f.state.activations.has_neutral);
    EXPECT_FALSE(f.state.activations.take_last_as_neutral());
}

// The rest level: a person whose resting face reads as an expression (the fitted neutral
// misses it) reads it on the first frame after a clear only; after that the resting face
// reads nothing under turns, an action played on it reads as the action, a held one fades
// by at most 0.002 a frame, refused and implausible frames leave the level alone, and clear
// starts it again.
TEST(FrameActivations, RestLevelTakesOutWhatTheNeutralMisses) {
    const face_fit_options o = default_options();
    const Eigen::VectorXf mean = with_action("", 0.0f);
    const Eigen::VectorXf resting =
        with_action("mouthPucker", 0.5f) + with_action("browInnerUp", 0.4f) - mean;
    const std::array<float, 136> front = landmarks_of(resting, {0, 0, 0});
    auto largest = [](const face_fit_result& r) {
        return *std::max_element(r.blendshapes, r.blendshapes + blendshape_count);
    };
    full_fitter f;
    for (int round = 0; round < 2; ++round) {
        const face_fit_result first = f.fit(front, width, height, o);
        ASSERT_EQ(first.status, FACE_FIT_OK);
        EXPECT_GT(largest(first), 0.2f) << "round " << round;  // raw values
        for (const pose p : {pose{0, 0, 0}, pose{20, 0, 0}, pose{-20, 10, 0}, pose{0, -10, 5}}) {
            const face_fit_result r = f.fit(landmarks_of(resting, p), width, height, o);
            ASSERT_EQ(r.status, FACE_FIT_OK);
            EXPECT_LT(largest(r), 0.1f) << "round " << round << " yaw " << p.yaw_deg;
        }
        f.clear();
        EXPECT_FALSE(f.state.activations.has_rest);
    }

    for (int i = 0; i < 6; ++i) f.fit(front, width, height, o);
    const std::array<float, 33> rest = f.state.activations.rest;
    std::array<float, 136> refused = front;
    refused[2 * 30] = std::nanf("");
    EXPECT_NE(f.fit(refused, width, height, o).status, FACE_FIT_OK);
    rng random(3);
    const face_fit_result bad =
        f.fit(make_garbage(garbage::random_in_box, front, mean, random), width, height, o);
    if (bad.status == FACE_FIT_OK) EXPECT_LT(bad.quality, FACE_FIT_QUALITY_THRESHOLD);
    EXPECT_EQ(f.state.activations.rest, rest);

    const Eigen::VectorXf smiling = resting + with_action("mouthSmileLeft", 0.6f) - mean;
    const std::array<float, 136> smile = landmarks_of(smiling, {10, 0, 0});
    const float held = activation(f.fit(smile, width, height, o), "mouthSmileLeft");
    EXPECT_NEAR(held, 0.6f / 1.1f, 0.12f);
    float last = held;
    for (int i = 0; i < 30; ++i) last = activation(f.fit(smile, width, height, o), "mouthSmileLeft");
    EXPECT_GE(last, held - 30 * 0.002f - 0.02f);
}

// jawOpen's rest level only falls: a person whose closed mouth reads a little open (a jaw the
// neutral misses) reads 0 at rest after the first frame, and an opening held as a talking
// mouth holds one does not fade (the other activations' rise would take 0.12 of it here).
TEST(FrameActivations, JawRestLevelDoesNotRiseUnderAnOpenMouth) {
    const face_fit_options o = default_options();
    const Eigen::VectorXf mean = with_action("", 0.0f);
    const Eigen::VectorXf resting = with_action("jawOpen", 0.15f);
    full_fitter f;
    ASSERT_GT(activation(f.fit(landmarks_of(resting, {0, 0, 0}), width, height, o), "jawOpen"),
              0.1f);  // raw on the first frame
    for (const pose p : {pose{0, 0, 0}, pose{15, 5, 0}})
        EXPECT_LT(activation(f.fit(landmarks_of(resting, p), width, height, o), "jawOpen"), 0.05f);

    const std::array<float, 136> open =
        landmarks_of(resting + with_action("jawOpen", 0.4f) - mean, {10, 0, 0});
    const float first = activation(f.fit(open, width, height, o), "jawOpen");
    EXPECT_GT(first, 0.3f);
    float last = first;
    for (int i = 0; i < 60; ++i) last = activation(f.fit(open, width, height, o), "jawOpen");
    EXPECT_NEAR(last, first, 0.02f);
}

// What the neutral misses can read differently from each view: a person whose mouth corners
// sit 6 mm deeper than the model's reads a false expression that grows as the head turns
// away from the view the rest level started in (0.26 at the end of this turn with the rest
// level rising 0.002 a frame whatever the view). While the head turns, a reading that
// close to rest rises into the rest level with the view; an expression held while the head
// turns still fades by no more than 0.002 a frame.
TEST(FrameActivations, RestLevelFollowsTheViewWhileTheHeadTurns) {
    const face_fit_options o = default_options();
    const Eigen::VectorXf mean = with_action("", 0.0f);
    Eigen::VectorXf person = mean;
    for (const int v : {48, 49, 59, 53, 54, 55}) person[3 * v + 2] -= 6000.0f;
    auto largest = [](const face_fit_result& r) {
        return *std::max_element(r.blendshapes, r.blendshapes + blendshape_count);
    };
    full_fitter f;
    for (float yaw = -40.0f; yaw <= 40.0f; yaw += 2.0f) {
        const face_fit_result r =
            f.fit(landmarks_of(person, {yaw, 0.5f * yaw, 0}), width, height, o);
        ASSERT_EQ(r.status, FACE_FIT_OK);
        if (yaw > -40.0f) EXPECT_LT(largest(r), 0.12f) << "yaw " << yaw;  // not the first frame
    }

    f.clear();
    for (int i = 0; i < 4; ++i) f.fit(landmarks_of(mean, {-20, 0, 0}), width, height, o);
    const Eigen::VectorXf smiling = with_action("mouthSmileLeft", 0.6f);
    const float held = activation(f.fit(landmarks_of(smiling, {-20, 0, 0}), width, height, o),
                                  "mouthSmileLeft");
    EXPECT_NEAR(held, 0.6f / 1.1f, 0.12f);
    int frames = 0;
    float last = held;
    for (float yaw = -18.0f; yaw <= 20.0f; yaw += 2.0f, ++frames)
        last = activation(f.fit(landmarks_of(smiling, {yaw, 0, 0}), width, height, o),
                          "mouthSmileLeft");
    // The reading itself changes a little with the view (the 0.05).
    EXPECT_GE(last, held - frames * 0.002f - 0.05f);
}

}  // namespace
}  // namespace face_fit::test_support
