// The expression activations at the C boundary: the names, the result field on real
// landmark sets, and the neutral-expression calibration of a handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "api_support.h"
#include "face_fit/face_fit.h"

namespace face_fit::test_support {
namespace {

face_fit_result fit_set(face_fit_fitter* h, const real_set& s, std::int32_t& status) {
    face_fit_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    status = face_fit_fit_frame(h, nullptr, s.landmarks.data(), s.width, s.height, &r);
    return r;
}

float largest(const face_fit_result& r) {
    return *std::max_element(r.blendshapes, r.blendshapes + FACE_FIT_BLENDSHAPE_COUNT);
}

TEST(ActivationsApi, NamesAreMediaPipesAndDistinct) {
    std::set<std::string> names;
    for (int32_t k = 0; k < FACE_FIT_BLENDSHAPE_COUNT; ++k) {
        ASSERT_NE(face_fit_blendshape_name(k), nullptr) << k;
        names.insert(face_fit_blendshape_name(k));
    }
    EXPECT_EQ(names.size(), std::size_t(FACE_FIT_BLENDSHAPE_COUNT));
    for (const char* n : {"jawOpen", "mouthSmileLeft", "mouthSmileRight", "eyeBlinkLeft",
                          "eyeBlinkRight", "browInnerUp", "mouthPucker"})
        EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_EQ(face_fit_blendshape_name(-1), nullptr);
    EXPECT_EQ(face_fit_blendshape_name(FACE_FIT_BLENDSHAPE_COUNT), nullptr);
}

TEST(ActivationsApi, RealSetsGiveActivationsInRange) {
    for (const real_set& s : all_real_sets()) {
        handle h = ready_handle();
        ASSERT_TRUE(h);
        std::int32_t status = -1;
        const face_fit_result r = fit_set(h.get(), s, status);
        ASSERT_EQ(status, FACE_FIT_OK) << s.name;
        for (const float a : r.blendshapes) {
            EXPECT_GE(a, 0.0f) << s.name;
            EXPECT_LE(a, 1.0f) << s.name;
        }
    }
}

TEST(ActivationsApi, NeutralCalibrationOfAHandle) {
    EXPECT_EQ(face_fit_set_neutral_expression(nullptr), FACE_FIT_NOT_READY);
    handle raw(face_fit_create());
    ASSERT_TRUE(raw);
    EXPECT_EQ(face_fit_set_neutral_expression(raw.get()), FACE_FIT_NOT_READY);

    const real_set s = load_real_set("astronaut_f0");
    handle h = ready_handle(), other = ready_handle();
    ASSERT_TRUE(h && other);
    EXPECT_EQ(face_fit_set_neutral_expression(h.get()), FACE_FIT_NO_PLAUSIBLE_FRAME);
    std::int32_t status = -1;
    fit_set(h.get(), s, status);
    ASSERT_EQ(status, FACE_FIT_OK);
    ASSERT_EQ(face_fit_set_neutral_expression(h.get()), FACE_FIT_OK);
    const face_fit_result calibrated = fit_set(h.get(), s, status);
    EXPECT_LT(largest(calibrated), 0.02f);
    // Another handle keeps its own (no) neutral: the same frame reads as it did before.
    fit_set(other.get(), s, status);
    const face_fit_result uncalibrated = fit_set(other.get(), s, status);
    // face_fit_clear drops the neutral and the last frame.
    ASSERT_EQ(face_fit_clear(h.get()), 0);
    EXPECT_EQ(face_fit_set_neutral_expression(h.get()), FACE_FIT_NO_PLAUSIBLE_FRAME);
    fit_set(h.get(), s, status);
    const face_fit_result cleared = fit_set(h.get(), s, status);
    EXPECT_EQ(std::memcmp(cleared.blendshapes, uncalibrated.blendshapes,
                          sizeof cleared.blendshapes),
              0);
}

}  // namespace
}  // namespace face_fit::test_support
