// The full fit's learned shape, the fading far contour of the automatic set and the neutral
// pose, on frames made from the model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "full_fit/landmark_set.h"
#include "model/shape_modes.h"
#include "support/full_fit_support.h"

namespace face_fit {
namespace {

using namespace face_fit::test_support;

constexpr float scale = 0.0025f;

// A person: the model's mean face with the given shape-mode values (mm) added.
Eigen::VectorXf person(const Eigen::VectorXf& mean, const shape_vector& modes_mm) {
    return mean + embedded_shape_modes().basis * (1000.0 * modes_mm).cast<float>();
}

// Noise-free frames of `shape` along a yaw sweep with a little pitch, so that frames see the
// depth modes from both sides.
std::vector<frame> sweep(const Eigen::VectorXf& shape, int count) {
    rng random(3);
    std::vector<frame> out;
    for (int i = 0; i < count; ++i) {
        const float yaw = 40.0f * std::sin(0.21f * float(i));
        const float pitch = 8.0f * std::sin(0.13f * float(i) + 1.0f);
        out.push_back(
            project_shape(shape, rotation_of({yaw, pitch, 2.0f}), scale, 640, 480, 0.0f, random));
    }
    return out;
}

shape_vector result_shape(const face_fit_result& r) {
    shape_vector v;
    for (int k = 0; k < shape_mode_count; ++k) v[k] = r.shape[k];
    return v;
}

// The learned shape converges to the person's modes when the expression is held stiff (at
// the default stiffness the expression takes up part of the mouth width and face height),
// and with the defaults the fitted 3D shape comes far nearer the person's; without learning
// the fields stay at zero and the prior's spread.
TEST(ShapeLearning, ConvergesToTheModesOfAGeneratedPerson) {
    full_fitter ff;
    const shape_modes m = embedded_shape_modes();
    shape_vector truth;
    truth << 6.0, -4.0, 5.0, -5.0, 3.0, 3.0, -2.5, 2.0, -3.0, 2.0;  // within 1-1.5 sd each
    const Eigen::VectorXf face = person(ff.fitter.current_shape, truth);
    const std::vector<frame> frames = sweep(face, 80);
    auto shape_error_mm = [&](const face_fit_result& r) {
        double s = 0.0;
        for (int i = 0; i < 204; ++i) s += std::pow(r.shape3d[i] - 0.001 * face[i], 2);
        return std::sqrt(s / 204.0);
    };
    face_fit_options stiff = options_for(FACE_FIT_LANDMARKS_AUTO, true);
    stiff.expression_stiffness = 10.0f;
    face_fit_result r{};
    for (const frame& f : frames) {
        r = ff.fit(f.landmarks, 640, 480, stiff);
        ASSERT_EQ(r.status, FACE_FIT_OK);
    }
    EXPECT_TRUE(r.shape_learned);
    const shape_vector got = result_shape(r);
    for (int k = 0; k < shape_mode_count; ++k) {
        SCOPED_TRACE(shape_mode_name(k));
        EXPECT_NEAR(got[k], truth[k], 0.5 * m.sd[k]);
        EXPECT_LT(r.shape_sd[k], 0.5f * m.sd[k]);
    }
    EXPECT_GT(r.shape_frames, 40.0f);

    full_fitter defaults;
    for (const frame& f : frames) {
        r = defaults.fit(f.landmarks, 640, 480, options_for(FACE_FIT_LANDMARKS_AUTO, true));
    }
    const double learned_error = shape_error_mm(r);

    full_fitter off;
    face_fit_options o = options_for(FACE_FIT_LANDMARKS_AUTO, true);
    o.learn_shape = 0;
    for (const frame& f : frames) r = off.fit(f.landmarks, 640, 480, o);
    EXPECT_FALSE(r.shape_learned);
    for (int k = 0; k < shape_mode_count; ++k) {
        EXPECT_EQ(r.shape[k], 0.0f);
        EXPECT_EQ(r.shape_sd[k], m.sd[k]);
    }
    EXPECT_EQ(r.shape_frames, 0.0f);
    EXPECT_LT(learned_error, 0.75 * shape_error_mm(r));
}

// Pinhole frames of `shape` (model units) with the model origin `distance_mm` in front of a
// camera of focal length `focal` px at the centre of a 640 x 480 image, along the sweep above.
std::vector<frame> near_sweep(const Eigen::VectorXf& shape, float distance_mm, float focal,
                              int count) {
    std::vector<frame> out;
    for (int i = 0; i < count; ++i) {
        const float yaw = 40.0f * std::sin(0.21f * float(i));
        const float pitch = 8.0f * std::sin(0.13f * float(i) + 1.0f);
        frame f{};
        f.width = 640;
        f.height = 480;
        f.rotation = rotation_of({yaw, pitch, 2.0f});
        for (int v = 0; v < 68; ++v) {
            const Eigen::Vector3f x = 0.001f * (f.rotation * shape.segment<3>(3 * v));
            const float z = distance_mm - x.z();
            f.landmarks[2 * v] = 320.0f + focal * x.x() / z;
            f.landmarks[2 * v + 1] = 240.0f - focal * x.y() / z;
        }
        out.push_back(f);
    }
    return out;
}

// A near face's perspective (the nose nearer than the cheeks, the turned-away side farther)
// looks like shape to the learner's affine camera. With the focal length given, frames
// count less the nearer the face: on frames of the mean face at 350 mm they teach a small
// fraction of a frame each and the learned modes stay nearer zero than without the focal
// length; at 3 m each frame counts many times as much.
TEST(ShapeLearning, ANearFaceTeachesLessWithTheFocalLengthGiven) {
    const shape_modes m = embedded_shape_modes();
    const float focal = 768.0f;
    const int count = 60;
    auto learn = [&](float distance_mm, float focal_length) {
        full_fitter ff;
        face_fit_options o = options_for(FACE_FIT_LANDMARKS_AUTO, true);
        o.focal_length = focal_length;
        face_fit_result r{};
        for (const frame& f : near_sweep(ff.fitter.current_shape, distance_mm, focal, count)) {
            r = ff.fit(f.landmarks, 640, 480, o);
            EXPECT_EQ(r.status, FACE_FIT_OK);
        }
        return r;
    };
    auto worst_sd = [&](const face_fit_result& r) {
        double worst = 0.0;
        for (int k = 0; k < shape_mode_count; ++k)
            worst = std::max(worst, std::fabs(double(r.shape[k])) / m.sd[k]);
        return worst;
    };
    const face_fit_result given = learn(350.0f, focal), assumed = learn(350.0f, 0.0f);
    EXPECT_GT(assumed.shape_frames, 0.4f * count);  // 0.99 forgetting over 60 frames: 45
    EXPECT_LT(given.shape_frames, 0.05f * count);
    EXPECT_LT(worst_sd(given), 0.7 * worst_sd(assumed));
    const face_fit_result far = learn(3000.0f, focal);
    EXPECT_GT(far.shape_frames, 5.0f * given.shape_frames);
}

// face_fit_clear forgets the shape (and the neutral pose): the next frame is fitted as on a
// new fitter, bit for bit.
TEST(ShapeLearning, ClearForgetsEverythingLearned) {
    full_fitter ff, fresh;
    shape_vector truth = shape_vector::Constant(3.0);
    const std::vector<frame> frames = sweep(person(ff.fitter.current_shape, truth), 20);
    const face_fit_options o = options_for(FACE_FIT_LANDMARKS_AUTO, true);
    for (const frame& f : frames) ASSERT_EQ(ff.fit(f.landmarks, 640, 480, o).status, FACE_FIT_OK);
    ASSERT_EQ(set_neutral(ff.state, nullptr), FACE_FIT_OK);
    ff.clear();
    const face_fit_result a = ff.fit(frames[5].landmarks, 640, 480, o);
    const face_fit_result b = fresh.fit(frames[5].landmarks, 640, 480, o);
    EXPECT_EQ(a.shape_frames, 1.0f);
    EXPECT_FALSE(a.has_neutral);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Refused frames and frames below the quality threshold leave the learned shape as it was.
TEST(ShapeLearning, BadFramesTeachNothing) {
    full_fitter ff;
    const face_fit_options o = options_for(FACE_FIT_LANDMARKS_AUTO, true);
    const std::vector<frame> frames =
        sweep(person(ff.fitter.current_shape, shape_vector::Constant(-3.0)), 10);
    for (const frame& f : frames) ASSERT_EQ(ff.fit(f.landmarks, 640, 480, o).status, FACE_FIT_OK);
    const full_fit_state before = ff.state;
    auto same_learning = [&] {
        return before.shape_sums.a == ff.state.shape_sums.a &&
               before.shape_sums.b == ff.state.shape_sums.b &&
               before.shape_sums.weight == ff.state.shape_sums.weight &&
               before.learned_um == ff.state.learned_um && before.rotation == ff.state.rotation;
    };

    std::array<float, 136> refused = frames[0].landmarks;
    refused[2 * 40] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ff.fit(refused, 640, 480, o).status, FACE_FIT_NON_FINITE_LANDMARK);
    EXPECT_TRUE(same_learning());

    int low = 0;
    for (const garbage g : {garbage::random_in_box, garbage::five_moved, garbage::mirrored_labels,
                            garbage::facing_away}) {
        rng random(11);
        const face_fit_result r = ff.fit(
            make_garbage(g, frames[0].landmarks, ff.fitter.current_shape, random), 640, 480, o);
        if (r.status != FACE_FIT_OK || r.quality >= FACE_FIT_QUALITY_THRESHOLD) continue;
        ++low;
        SCOPED_TRACE(garbage_name(g));
        EXPECT_TRUE(same_learning());
    }
    EXPECT_GT(low, 0);
}

// The automatic set weights the far side's contour by 1 - |yaw| / 30 degrees (0 beyond).
TEST(ShapeLearning, AutomaticSetFadesTheFarContourWithYaw) {
    const struct {
        float yaw;
        float far_weight;
    } cases[] = {{0.0f, 1.0f}, {15.0f, 0.5f}, {-15.0f, 0.5f}, {24.0f, 0.2f}, {40.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaw);
        full_fitter ff;
        rng random(1);
        const frame f = project_shape(ff.fitter.current_shape, rotation_of({c.yaw, 0.0f, 0.0f}),
                                      scale, 640, 480, 0.0f, random);
        const face_fit_result r =
            ff.fit(f.landmarks, 640, 480, options_for(FACE_FIT_LANDMARKS_AUTO, false));
        ASSERT_EQ(r.status, FACE_FIT_OK);
        EXPECT_EQ(r.landmark_set, FACE_FIT_LANDMARKS_ALL);
        // Far side: 10..16 when the nose turns towards the image's right (yaw > 0).
        const int first = c.yaw > 0.0f ? 10 : 0;
        for (int k = first; k < first + auto_fade_contour_count; ++k) {
            EXPECT_NEAR(r.weights[k], c.far_weight, 0.03f) << k;
            EXPECT_EQ(r.used[k] != 0, c.far_weight > 0.03f) << k;
        }
        const int near = c.yaw > 0.0f ? 3 : 13;
        EXPECT_EQ(r.weights[near], 1.0f);
    }
}

float degrees_between(const float* a, const float* b) {
    const float d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2.0f * std::acos(std::min(1.0f, d)) * 57.29578f;
}

// The neutral pose: taken from the last frame or given, the rotation relative to it, and
// the refusals that change nothing.
TEST(NeutralPose, RoundTrip) {
    full_fitter ff;
    rng random(2);
    EXPECT_EQ(set_neutral(ff.state, nullptr), FACE_FIT_NOT_READY);  // no frame yet
    const face_fit_options o = options_for(FACE_FIT_LANDMARKS_AUTO, true);
    const frame ahead = project_shape(ff.fitter.current_shape, rotation_of({4.0f, -6.0f, 1.0f}),
                                      scale, 640, 480, 0.0f, random);
    const face_fit_result first = ff.fit(ahead.landmarks, 640, 480, o);
    ASSERT_EQ(first.status, FACE_FIT_OK);
    EXPECT_FALSE(first.has_neutral);
    EXPECT_EQ(std::memcmp(first.relative_rotation, first.rotation, sizeof first.rotation), 0);

    ASSERT_EQ(set_neutral(ff.state, nullptr), FACE_FIT_OK);
    const face_fit_result again = ff.fit(ahead.landmarks, 640, 480, o);
    EXPECT_TRUE(again.has_neutral);
    // set_neutral renormalises the stored rotation: equal up to the rounding of that.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(again.neutral_rotation[i], first.rotation[i], 1e-6f);
    EXPECT_LT(std::fabs(again.relative_yaw) + std::fabs(again.relative_pitch) +
                  std::fabs(again.relative_roll),
              0.5f);

    // Turning the head by 20 degrees from it shows as 20 degrees relative to it.
    const frame turned =
        project_shape(ff.fitter.current_shape,
                      rotation_of({20.0f, 0.0f, 0.0f}) * rotation_of({4.0f, -6.0f, 1.0f}), scale,
                      640, 480, 0.0f, random);
    const face_fit_result t = ff.fit(turned.landmarks, 640, 480, o);
    ASSERT_EQ(t.status, FACE_FIT_OK);
    EXPECT_NEAR(degrees_between(t.rotation, t.neutral_rotation), 20.0f, 1.0f);
    const float identity[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_NEAR(degrees_between(t.relative_rotation, identity), 20.0f, 1.0f);

    // A given rotation is normalised; zero and non-finite ones are refused, keeping the last.
    const float doubled[4] = {2.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(set_neutral(ff.state, doubled), FACE_FIT_OK);
    EXPECT_EQ(ff.state.neutral, (std::array<float, 4>{{1.0f, 0.0f, 0.0f, 0.0f}}));
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float nan[4] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(set_neutral(ff.state, zero), FACE_FIT_BAD_OPTION);
    EXPECT_EQ(set_neutral(ff.state, nan), FACE_FIT_BAD_OPTION);
    EXPECT_EQ(ff.state.neutral, (std::array<float, 4>{{1.0f, 0.0f, 0.0f, 0.0f}}));
    const face_fit_result r = ff.fit(turned.landmarks, 640, 480, o);
    EXPECT_EQ(std::memcmp(r.relative_rotation, r.rotation, sizeof r.rotation), 0);
}

}  // namespace
}  // namespace face_fit
