// Bad frames between good ones: a refused frame writes nothing and leaves the fitter as it
// was, so the frames after it come out exactly as if it had never been passed.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <string>

#include "api/api_support.h"

namespace face_fit::test_support {
namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// The jaw half the reduced landmark set leaves out: 9..16 when the pipeline takes 0..8, and
// 0..7 when it takes 8..16 (8 is in both).
int unused_jaw_point(const std::array<float, 136>& l) {
    const float x27 = l[54], y27 = l[55];
    const float d39 = std::pow(l[78] - x27, 2.0f) + std::pow(l[79] - y27, 2.0f);
    const float d42 = std::pow(l[84] - x27, 2.0f) + std::pow(l[85] - y27, 2.0f);
    return d39 > d42 ? 12 : 3;
}
int used_jaw_point(const std::array<float, 136>& l) { return unused_jaw_point(l) == 12 ? 3 : 12; }

// Whether every output the call wrote is finite; `input` is the frame as passed, which
// decides the jaw half in use.
bool used_outputs_finite(const frame& f, const frame& input) {
    bool ok = std::isfinite(f.error);
    for (float v : f.rotation) ok = ok && std::isfinite(v);
    const int skip = input.use_all ? -1 : unused_jaw_point(input.landmarks);
    for (int k = 0; k < 68; ++k) {
        if (skip >= 0 && (skip == 12 ? (k > 8 && k <= 16) : (k < 8))) continue;
        ok = ok && std::isfinite(f.landmarks[2 * k]) && std::isfinite(f.landmarks[2 * k + 1]) &&
             std::isfinite(f.frontal[2 * k]) && std::isfinite(f.frontal[2 * k + 1]);
    }
    return ok;
}

enum class expect { refused, finite_or_refused };

struct bad_case {
    std::string name;
    std::function<void(frame&)> spoil;  // applied to a copy of the first good frame
    null_args nulls;
    expect outcome;
};

std::vector<bad_case> bad_cases() {
    auto set_point = [](int k, float x, float y) {
        return [=](frame& f) {
            f.landmarks[2 * k] = x;
            f.landmarks[2 * k + 1] = y;
        };
    };
    auto set_coord = [](int index, float v) { return [=](frame& f) { f.landmarks[index] = v; }; };
    auto nothing = [](frame&) {};
    std::vector<bad_case> cases{
        {"null_rotation", nothing, {true, false, false, false}, expect::refused},
        {"null_frontal", nothing, {false, true, false, false}, expect::refused},
        {"null_error", nothing, {false, false, true, false}, expect::refused},
        {"null_landmarks", nothing, {false, false, false, true}, expect::refused},
        {"width_0", [](frame& f) { f.width = 0; }, {}, expect::refused},
        {"height_minus_1", [](frame& f) { f.height = -1; }, {}, expect::refused},
        {"width_int_min", [](frame& f) { f.width = INT_MIN; }, {}, expect::refused},
        {"nan_x_at_30", set_coord(60, nan_value), {}, expect::refused},
        {"plus_inf_y_at_48", set_coord(97, inf_value), {}, expect::refused},
        {"minus_inf_x_at_67", set_coord(134, -inf_value), {}, expect::refused},
        {"nan_at_27", set_point(27, nan_value, nan_value), {}, expect::refused},
        {"nan_y_at_39", set_coord(79, nan_value), {}, expect::refused},
        {"nan_x_at_42", set_coord(84, nan_value), {}, expect::refused},
        {"nan_on_used_jaw_half",
         [](frame& f) { f.landmarks[2 * used_jaw_point(f.landmarks)] = nan_value; },
         {},
         expect::refused},
        {"nan_on_jaw_with_all_landmarks",
         [](frame& f) {
             f.use_all = 1;
             f.landmarks[2 * unused_jaw_point(f.landmarks)] = nan_value;
         },
         {},
         expect::refused},
        {"nan_with_int_max_iterations",
         [](frame& f) {
             f.iterations = INT_MAX;
             f.landmarks[100] = nan_value;
         },
         {},
         expect::refused},
        {"all_at_one_point",
         [](frame& f) {
             for (int k = 0; k < 68; ++k) {
                 f.landmarks[2 * k] = 200.0f;
                 f.landmarks[2 * k + 1] = 150.0f;
             }
         },
         {},
         expect::refused},
        {"all_at_origin", [](frame& f) { f.landmarks.fill(0.0f); }, {}, expect::refused},
        // 27, 39 and 42 at one point pick the half 8..16; 0..7 keep their places but are
        // not used, so every landmark in use is at one point.
        {"used_landmarks_at_one_point",
         [](frame& f) {
             for (int k = 8; k < 68; ++k) {
                 f.landmarks[2 * k] = 200.0f;
                 f.landmarks[2 * k + 1] = 150.0f;
             }
         },
         {},
         expect::refused},
        // Landmarks that cannot determine a pose: on a line, at one place but one, spread
        // below float precision against their magnitude or the image size.
        {"all_on_a_line",
         [](frame& f) {
             for (int k = 0; k < 68; ++k) {
                 f.landmarks[2 * k] = 100.0f + 3.0f * k;
                 f.landmarks[2 * k + 1] = 50.0f + 2.0f * k;
             }
         },
         {},
         expect::refused},
        {"all_on_a_vertical_line_50_iterations",
         [](frame& f) {
             f.iterations = 50;
             for (int k = 0; k < 68; ++k) {
                 f.landmarks[2 * k] = 100.0f;
                 f.landmarks[2 * k + 1] = 2.0f * k;
             }
         },
         {},
         expect::refused},
        {"real_x_every_y_equal",
         [](frame& f) {
             for (int k = 0; k < 68; ++k) f.landmarks[2 * k + 1] = 240.0f;
         },
         {},
         expect::refused},
        {"all_at_one_place_but_one",
         [](frame& f) {
             for (int k = 0; k < 68; ++k) {
                 f.landmarks[2 * k] = 200.0f;
                 f.landmarks[2 * k + 1] = 150.0f;
             }
             f.landmarks[2 * 30] = 260.0f;
         },
         {},
         expect::refused},
        {"all_equal_but_one_moved_by_one_float_step",
         [](frame& f) {
             for (int k = 0; k < 68; ++k) {
                 f.landmarks[2 * k] = 200.0f;
                 f.landmarks[2 * k + 1] = 150.0f;
             }
             f.landmarks[2 * 30] = std::nextafter(200.0f, 300.0f);
         },
         {},
         expect::refused},
        {"real_face_scaled_1e-30",
         [](frame& f) {
             for (float& v : f.landmarks) v *= 1e-30f;
         },
         {},
         expect::refused},
        {"denormal_coordinates",
         [](frame& f) {
             for (float& v : f.landmarks) v *= 1e-40f;
         },
         {},
         expect::refused},
        {"real_face_moved_to_1e7",
         [](frame& f) {
             for (float& v : f.landmarks) v += 1e7f;
         },
         {},
         expect::refused},
        {"coordinates_1e30",
         [](frame& f) {
             for (float& v : f.landmarks) v *= 1e30f;
         },
         {},
         expect::finite_or_refused},
        {"coordinates_1e30_50_iterations_all",
         [](frame& f) {
             f.iterations = 50;
             f.use_all = 1;
             for (float& v : f.landmarks) v = v * 1e30f;
         },
         {},
         expect::finite_or_refused},
        {"one_coordinate_1e30", set_coord(70, 1e30f), {}, expect::refused},
        {"max_float_everywhere",
         [](frame& f) { f.landmarks.fill(std::numeric_limits<float>::max()); },
         {},
         expect::refused},
        // Image sizes beyond what the float view and viewport resolve.
        {"height_1e8", [](frame& f) { f.height = 100000000; }, {}, expect::refused},
        {"height_int_max", [](frame& f) { f.height = INT_MAX; }, {}, expect::refused},
        {"image_size_int_max",
         [](frame& f) {
             f.width = INT_MAX;
             f.height = INT_MAX;
         },
         {},
         expect::refused},
        {"width_one_above_the_maximum",
         [](frame& f) { f.width = FACE_FIT_MAX_IMAGE_SIZE + 1; },
         {},
         expect::refused},
    };
    return cases;
}

class bad_frames : public ::testing::Test {
protected:
    void SetUp() override {
        const auto sets = all_real_sets();
        first = frame(sets[1], 3, 0);
        second = frame(sets[2], 3, 0);
        // The reference: the two good frames alone, on a fresh handle.
        handle h = ready_handle();
        ASSERT_TRUE(h);
        reference_first = first;
        reference_second = second;
        ASSERT_EQ(fit_frame(h.get(), reference_first), 0);
        ASSERT_EQ(fit_frame(h.get(), reference_second), 0);
        ASSERT_TRUE(used_outputs_finite(reference_second, second));
    }
    frame first, second, reference_first, reference_second;
};

TEST_F(bad_frames, refused_frames_write_nothing_and_leave_the_fitter_as_it_was) {
    for (const bad_case& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        handle h = ready_handle();
        ASSERT_TRUE(h);
        frame a = first;
        ASSERT_EQ(fit_frame(h.get(), a), 0);
        ASSERT_TRUE(same_bytes(a, reference_first));

        frame bad = first;
        c.spoil(bad);
        const frame before = bad;
        const int rc = fit_frame(h.get(), bad, c.nulls);
        ASSERT_TRUE(rc == 0 || rc == 1) << rc;
        RecordProperty(c.name, rc);  // which absurd frames were fitted, in the XML report
        if (c.outcome == expect::refused) EXPECT_EQ(rc, 1);

        frame b = second;
        const int rc_after = fit_frame(h.get(), b);
        if (rc == 1) {
            EXPECT_TRUE(same_bytes(bad, before)) << "a refused frame wrote into a buffer";
            EXPECT_EQ(rc_after, 0);
            EXPECT_TRUE(same_bytes(b, reference_second))
                << "the frame after a refusal differs from the one without it";
        } else {
            // A finite but absurd frame that the fitter could fit soundly: its results are
            // finite and the next good frame still fits to finite values.
            EXPECT_TRUE(used_outputs_finite(bad, before));
            EXPECT_EQ(rc_after, 0);
            EXPECT_TRUE(used_outputs_finite(b, second));
        }
    }
}

// The reduced set does not read the jaw half it leaves out, so a NaN there is no reason to
// refuse: the frame fits exactly as without it, and the NaN stays in the caller's buffer.
TEST_F(bad_frames, nan_on_the_unused_jaw_half_is_accepted) {
    handle h = ready_handle();
    ASSERT_TRUE(h);
    frame a = first;
    const int k = unused_jaw_point(a.landmarks);
    a.landmarks[2 * k] = nan_value;
    a.landmarks[2 * k + 1] = -inf_value;
    ASSERT_EQ(fit_frame(h.get(), a), 0);
    EXPECT_TRUE(std::isnan(a.landmarks[2 * k]));
    EXPECT_EQ(a.landmarks[2 * k + 1], -inf_value);
    a.landmarks[2 * k] = reference_first.landmarks[2 * k];
    a.landmarks[2 * k + 1] = reference_first.landmarks[2 * k + 1];
    EXPECT_TRUE(same_bytes(a, reference_first));

    frame b = second;
    ASSERT_EQ(fit_frame(h.get(), b), 0);
    EXPECT_TRUE(same_bytes(b, reference_second));
}

TEST(handle_api, a_handle_that_is_not_ready_refuses_every_frame) {
    handle h(face_fit_create());
    ASSERT_TRUE(h);
    frame f(load_real_set("astronaut_f0"), 2, 0);
    const frame before = f;
    EXPECT_EQ(fit_frame(h.get(), f), 1);
    EXPECT_EQ(face_fit_clear(h.get()), 1);
    EXPECT_TRUE(same_bytes(f, before));
}

TEST(handle_api, a_null_handle_is_refused_by_every_function) {
    frame f(load_real_set("astronaut_f0"), 2, 0);
    const frame before = f;
    EXPECT_EQ(face_fit_initial(nullptr, nullptr), 1);
    EXPECT_EQ(face_fit_clear(nullptr), 1);
    EXPECT_EQ(fit_frame(nullptr, f), 1);
    EXPECT_TRUE(same_bytes(f, before));
    face_fit_destroy(nullptr);
}

// The process-wide fitter rolls back in the same way (initialised and cleared first: other
// tests of this binary use it too).
TEST_F(bad_frames, the_process_wide_fitter_recovers_from_a_refused_frame) {
    ASSERT_EQ(fit_initial(nullptr), 0);
    ASSERT_EQ(fit_clear(), 0);
    auto fit_global = [](frame& f) {
        return fit(f.rotation.data(), f.frontal.data(), &f.error, f.width, f.height,
                   f.landmarks.data(), f.iterations, f.use_all);
    };
    frame a = first;
    ASSERT_EQ(fit_global(a), 0);
    EXPECT_TRUE(same_bytes(a, reference_first));
    frame bad = first;
    bad.landmarks[2 * 27] = nan_value;
    const frame before = bad;
    EXPECT_EQ(fit_global(bad), 1);
    EXPECT_TRUE(same_bytes(bad, before));
    EXPECT_EQ(fit(nullptr, bad.frontal.data(), &bad.error, bad.width, bad.height,
                  bad.landmarks.data(), 1, 0),
              1);
    frame b = second;
    ASSERT_EQ(fit_global(b), 0);
    EXPECT_TRUE(same_bytes(b, reference_second));
}

}  // namespace
}  // namespace face_fit::test_support
