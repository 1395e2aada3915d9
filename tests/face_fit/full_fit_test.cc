// The full fit on frames made from the model: the automatic landmark set's hysteresis, and
// the quality on real landmark sets against sets that are no face.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "full_fit/landmark_set.h"
#include "support/full_fit_support.h"
#include "support/real_landmarks.h"

namespace face_fit {
namespace {

using namespace face_fit::test_support;

constexpr float scale = 0.0025f;

struct switch_at {
    int to_set;
    float yaw;
};

// Frames of a still-expressioned head turning along `path` (yaw, degrees) with landmark
// noise of `noise_fraction` eye distances; the automatic set's changes, in order.
std::vector<switch_at> switches_along(const std::vector<float>& path, float noise_fraction,
                                      std::uint64_t seed) {
    full_fitter ff;
    rng random(seed);
    const Eigen::VectorXf shape = ff.fitter.current_shape;
    const float noise =
        noise_fraction * scale * (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();
    std::vector<switch_at> out;
    int last = -1;
    for (const float yaw : path) {
        const frame f =
            project_shape(shape, rotation_of({yaw, 4.0f, -3.0f}), scale, 640, 480, noise, random);
        const face_fit_result r =
            ff.fit(f.landmarks, 640, 480, options_for(FACE_FIT_LANDMARKS_SWITCH, true));
        EXPECT_EQ(r.status, FACE_FIT_OK);
        if (last >= 0 && r.landmark_set != last) out.push_back({r.landmark_set, yaw});
        last = r.landmark_set;
    }
    return out;
}

std::vector<float> ramp(float from, float to, float step) {
    std::vector<float> v;
    const float s = to > from ? step : -step;
    for (float y = from; (s > 0) ? y <= to : y >= to; y += s) v.push_back(y);
    return v;
}

// The switching set: turning out and back flips it once each way, near the documented thresholds; a
// head held between the two thresholds keeps the set it came with.
TEST(FullFit, SwitchingSetFlipsOnceEachWayOverAYawSweep) {
    for (const float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign);
        std::vector<float> path = ramp(0.0f, 40.0f * sign, 0.5f);
        const std::vector<float> back = ramp(40.0f * sign, 0.0f, 0.5f);
        path.insert(path.end(), back.begin(), back.end());
        const auto s = switches_along(path, 0.01f, 11);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].to_set, FACE_FIT_LANDMARKS_VISIBLE_HALF);
        EXPECT_NEAR(std::fabs(s[0].yaw), auto_half_enter_yaw_deg, 2.0f);
        EXPECT_EQ(s[1].to_set, FACE_FIT_LANDMARKS_ALL);
        EXPECT_NEAR(std::fabs(s[1].yaw), auto_half_leave_yaw_deg, 2.0f);
    }
    const float between = 0.5f * (auto_half_enter_yaw_deg + auto_half_leave_yaw_deg);
    std::vector<float> rise = ramp(0.0f, between, 0.5f), fall = ramp(40.0f, between, 0.5f);
    rise.insert(rise.end(), 60, between);
    fall.insert(fall.end(), 60, between);
    EXPECT_TRUE(switches_along(rise, 0.03f, 12).empty());
    const auto from_above = switches_along(fall, 0.03f, 13);
    EXPECT_TRUE(from_above.empty());
}

// Every real set is above the threshold; every kind of garbage made from them is below it
// (or refused).
TEST(FullFit, QualitySeparatesRealSetsFromGarbage) {
    const Eigen::VectorXf mean = full_fitter().fitter.current_shape;
    const face_fit_options o = options_for(FACE_FIT_LANDMARKS_AUTO, true);
    for (const std::string& name : real_set_names()) {
        SCOPED_TRACE(name);
        const real_set s = load_real_set(name);
        full_fitter ff;
        const face_fit_result r = ff.fit(s.landmarks, s.width, s.height, o);
        ASSERT_EQ(r.status, FACE_FIT_OK);
        EXPECT_GT(r.quality, FACE_FIT_QUALITY_THRESHOLD);
        EXPECT_LE(r.quality, 1.0f);
        for (const garbage g :
             {garbage::random_in_box, garbage::five_moved, garbage::mirrored_labels,
              garbage::near_line, garbage::facing_away}) {
            for (std::uint64_t seed = 0; seed < 5; ++seed) {
                SCOPED_TRACE(::testing::Message() << garbage_name(g) << " seed " << seed);
                rng random(seed * 31 + 7);
                full_fitter fresh;
                const face_fit_result b =
                    fresh.fit(make_garbage(g, s.landmarks, mean, random), s.width, s.height, o);
                if (b.status != FACE_FIT_OK) continue;
                EXPECT_LT(b.quality, FACE_FIT_QUALITY_THRESHOLD);
                EXPECT_GE(b.quality, 0.0f);
            }
        }
    }
}

// Without shape learning the 3D shape is the fitter's current shape in millimetres (model
// units are micrometres), the coefficients are the fitter's own.
TEST(FullFit, ShapeAndCoefficientsAreTheFittersOwn) {
    full_fitter ff;
    rng random(5);
    const frame f = project_shape(ff.fitter.current_shape, rotation_of({10, 5, 0}), scale, 640, 480,
                                  1.0f, random);
    face_fit_options o = options_for(FACE_FIT_LANDMARKS_AUTO, true);
    o.learn_shape = 0;
    const face_fit_result r = ff.fit(f.landmarks, 640, 480, o);
    ASSERT_EQ(r.status, FACE_FIT_OK);
    for (int i = 0; i < 204; ++i)
        EXPECT_FLOAT_EQ(r.shape3d[i], ff.fitter.current_shape[i] / 1000.0f);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(r.expression[i], ff.fitter.expression_coeffs[i]);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(r.identity[i], ff.fitter.shape_coeffs[i]);
    EXPECT_NEAR(r.yaw, 10.0f, 1.5f);
    EXPECT_NEAR(r.pitch, 5.0f, 1.5f);
    EXPECT_NEAR(r.scale, scale, 0.05f * scale);
    EXPECT_NEAR(r.image_translation[0], 320.0f, 3.0f);
    EXPECT_NEAR(r.image_translation[1], 240.0f, 3.0f);
}

}  // namespace
}  // namespace face_fit
