// The full fit through the public header: refusals and their codes, the exact reproduction
// of face_fit_fit, missing landmarks, robust weights, names and sizes, quality.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "api/api_support.h"

namespace face_fit::test_support {
namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

face_fit_options defaults() {
    face_fit_options o;
    EXPECT_EQ(face_fit_default_options(&o, sizeof o), FACE_FIT_OK);
    return o;
}

// A result filled with a byte pattern, so that any write shows.
face_fit_result sentinel_result() {
    face_fit_result r;
    std::memset(&r, 0xA5, sizeof r);
    r.struct_size = sizeof r;
    return r;
}

struct call {
    std::array<float, 136> landmarks;
    int width, height;
    face_fit_options options;
    std::array<float, 68> weights;
    bool use_weights = false;
    bool null_options = false, null_landmarks = false, null_result = false;

    explicit call(const real_set& s) : landmarks(s.landmarks), width(s.width), height(s.height) {
        options = defaults();
        weights.fill(1.0f);
    }
    int32_t run(face_fit_fitter* h, face_fit_result& r) {
        if (use_weights) options.weights = weights.data();
        return face_fit_fit_frame(h, null_options ? nullptr : &options,
                                  null_landmarks ? nullptr : landmarks.data(), width, height,
                                  null_result ? nullptr : &r);
    }
};

bool same_result(const face_fit_result& a, const face_fit_result& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct refusal {
    std::string name;
    std::function<void(call&)> spoil;
    int32_t status;
};

std::vector<refusal> refusals() {
    auto point = [](int k, float x, float y) {
        return [=](call& c) {
            c.landmarks[2 * k] = x;
            c.landmarks[2 * k + 1] = y;
        };
    };
    return {
        {"null_landmarks", [](call& c) { c.null_landmarks = true; }, FACE_FIT_NULL_ARGUMENT},
        {"width_0", [](call& c) { c.width = 0; }, FACE_FIT_BAD_SIZE},
        {"height_negative", [](call& c) { c.height = -5; }, FACE_FIT_BAD_SIZE},
        {"width_int_max", [](call& c) { c.width = INT_MAX; }, FACE_FIT_BAD_SIZE},
        {"height_above_max", [](call& c) { c.height = FACE_FIT_MAX_IMAGE_SIZE + 1; },
         FACE_FIT_BAD_SIZE},
        {"options_struct_size_small", [](call& c) { c.options.struct_size = 8; },
         FACE_FIT_BAD_STRUCT_SIZE},
        {"iterations_negative", [](call& c) { c.options.iterations = -1; }, FACE_FIT_BAD_OPTION},
        {"iterations_above_max",
         [](call& c) { c.options.iterations = FACE_FIT_MAX_ITERATIONS + 1; }, FACE_FIT_BAD_OPTION},
        {"landmark_set_unknown",
         [](call& c) { c.options.landmark_set = FACE_FIT_LANDMARKS_SWITCH + 1; },
         FACE_FIT_BAD_OPTION},
        {"forgetting_above_1", [](call& c) { c.options.shape_forgetting = 1.5f; },
         FACE_FIT_BAD_OPTION},
        {"forgetting_negative", [](call& c) { c.options.shape_forgetting = -0.5f; },
         FACE_FIT_BAD_OPTION},
        {"stiffness_negative", [](call& c) { c.options.expression_stiffness = -1.0f; },
         FACE_FIT_BAD_OPTION},
        {"stiffness_nan",
         [](call& c) { c.options.expression_stiffness = std::numeric_limits<float>::quiet_NaN(); },
         FACE_FIT_BAD_OPTION},
        {"weight_above_1",
         [](call& c) {
             c.use_weights = true;
             c.weights[30] = 1.5f;
         },
         FACE_FIT_BAD_OPTION},
        {"weight_nan",
         [](call& c) {
             c.use_weights = true;
             c.weights[3] = nan_value;
         },
         FACE_FIT_BAD_OPTION},
        {"focal_negative", [](call& c) { c.options.focal_length = -1.0f; }, FACE_FIT_BAD_OPTION},
        {"principal_point_nan",
         [](call& c) {
             c.options.has_principal_point = 1;
             c.options.principal_point[1] = nan_value;
         },
         FACE_FIT_BAD_OPTION},
        {"nan_in_use", point(48, nan_value, 3.0f), FACE_FIT_NON_FINITE_LANDMARK},
        {"inf_on_jaw_with_all",
         [](call& c) {
             c.options.landmark_set = FACE_FIT_LANDMARKS_ALL;
             c.landmarks[2 * 4] = INFINITY;
         },
         FACE_FIT_NON_FINITE_LANDMARK},
        {"nan_at_27_visible_half",
         [](call& c) {
             c.options.landmark_set = FACE_FIT_LANDMARKS_VISIBLE_HALF;
             c.landmarks[54] = nan_value;
         },
         FACE_FIT_NON_FINITE_LANDMARK},
        {"all_at_one_point",
         [](call& c) {
             for (int k = 0; k < 68; ++k) {
                 c.landmarks[2 * k] = 200.0f;
                 c.landmarks[2 * k + 1] = 150.0f;
             }
         },
         FACE_FIT_DEGENERATE_LANDMARKS},
        {"all_on_a_line",
         [](call& c) {
             for (int k = 0; k < 68; ++k) {
                 c.landmarks[2 * k] = 100.0f + 3.0f * k;
                 c.landmarks[2 * k + 1] = 50.0f + 2.0f * k;
             }
         },
         FACE_FIT_DEGENERATE_LANDMARKS},
        {"only_ten_present",
         [](call& c) {
             c.use_weights = true;
             c.weights.fill(0.0f);
             for (int k = 30; k < 40; ++k) c.weights[k] = 1.0f;
         },
         FACE_FIT_TOO_FEW_LANDMARKS},
        {"no_nose_and_no_jaw",  // 26 missing
         [](call& c) {
             c.use_weights = true;
             for (int k = 0; k <= 35; ++k)
                 if (k < 17 || k >= 27) c.weights[k] = 0.0f;
         },
         FACE_FIT_TOO_FEW_LANDMARKS},
        {"all_missing",
         [](call& c) {
             c.use_weights = true;
             c.weights.fill(0.0f);
         },
         FACE_FIT_TOO_FEW_LANDMARKS},
    };
}

// Each refusal gives its own code, writes only result.status and leaves the fitter (and the
// automatic set's state) as it was: the frame after it comes out as if it had never been.
TEST(fit_frame, each_refusal_has_its_code_and_changes_nothing) {
    const auto sets = all_real_sets();
    handle reference = ready_handle();
    ASSERT_TRUE(reference);
    face_fit_result want_first = sentinel_result(), want_second = sentinel_result();
    ASSERT_EQ(call(sets[1]).run(reference.get(), want_first), FACE_FIT_OK);
    ASSERT_EQ(call(sets[2]).run(reference.get(), want_second), FACE_FIT_OK);

    for (const refusal& c : refusals()) {
        SCOPED_TRACE(c.name);
        handle h = ready_handle();
        ASSERT_TRUE(h);
        face_fit_result first = sentinel_result();
        ASSERT_EQ(call(sets[1]).run(h.get(), first), FACE_FIT_OK);
        ASSERT_TRUE(same_result(first, want_first));

        call bad(sets[1]);
        c.spoil(bad);
        const call before = bad;
        face_fit_result r = sentinel_result();
        EXPECT_EQ(bad.run(h.get(), r), c.status);
        EXPECT_EQ(std::memcmp(bad.landmarks.data(), before.landmarks.data(), sizeof bad.landmarks),
                  0);
        face_fit_result expected = sentinel_result();
        expected.status = c.status;
        if (!bad.null_result) EXPECT_TRUE(same_result(r, expected)) << "wrote beyond status";

        face_fit_result second = sentinel_result();
        ASSERT_EQ(call(sets[2]).run(h.get(), second), FACE_FIT_OK);
        EXPECT_TRUE(same_result(second, want_second)) << "the refusal changed the fitter";
    }
}

TEST(fit_frame, refusals_before_the_fitter_or_the_result_is_usable) {
    const real_set s = load_real_set("astronaut_f0");
    call c(s);
    face_fit_result r = sentinel_result();
    EXPECT_EQ(c.run(nullptr, r), FACE_FIT_NOT_READY);
    EXPECT_EQ(r.status, FACE_FIT_NOT_READY);
    handle not_ready(face_fit_create());
    EXPECT_EQ(c.run(not_ready.get(), r), FACE_FIT_NOT_READY);

    handle h = ready_handle();
    c.null_result = true;
    EXPECT_EQ(c.run(h.get(), r), FACE_FIT_NULL_ARGUMENT);
    c.null_result = false;
    face_fit_result small = sentinel_result();
    small.struct_size = 64;
    EXPECT_EQ(c.run(h.get(), small), FACE_FIT_BAD_STRUCT_SIZE);
    EXPECT_EQ(small.status, FACE_FIT_BAD_STRUCT_SIZE);
    small.struct_size = 2;  // does not even cover status
    const face_fit_result before = small;
    EXPECT_EQ(c.run(h.get(), small), FACE_FIT_BAD_STRUCT_SIZE);
    EXPECT_TRUE(same_result(small, before));

    face_fit_options o;
    EXPECT_EQ(face_fit_default_options(nullptr, sizeof o), FACE_FIT_NULL_ARGUMENT);
    EXPECT_EQ(face_fit_default_options(&o, 8), FACE_FIT_BAD_STRUCT_SIZE);
}

// visible-half, robust off and no weights is fit itself: on a sequence of frames (the
// identity carrying over), rotation, error, the fitted and frontal points at the landmarks in
// use come out bit for bit as face_fit_fit gives them; all likewise for use_all_landmarks.
TEST(fit_frame, visible_half_without_robust_reproduces_face_fit_fit) {
    const auto sets = all_real_sets();
    for (const int set : {FACE_FIT_LANDMARKS_VISIBLE_HALF, FACE_FIT_LANDMARKS_ALL}) {
        SCOPED_TRACE(set);
        handle a = ready_handle(), b = ready_handle();
        for (std::size_t i = 0; i < 2 * sets.size(); ++i) {
            const real_set& s = sets[(i * 3) % sets.size()];
            const int iterations = int(i % 4);
            frame f(s, iterations, set == FACE_FIT_LANDMARKS_ALL ? 1 : 0);
            ASSERT_EQ(fit_frame(a.get(), f), 0);
            call c(s);
            c.options.landmark_set = set;
            c.options.robust = 0;
            c.options.iterations = iterations;
            face_fit_result r = sentinel_result();
            ASSERT_EQ(c.run(b.get(), r), FACE_FIT_OK);
            EXPECT_EQ(std::memcmp(r.rotation, f.rotation.data(), sizeof r.rotation), 0) << i;
            EXPECT_EQ(std::memcmp(&r.error, &f.error, sizeof r.error), 0) << i;
            int used = 0;
            for (int k = 0; k < 68; ++k) {
                const bool in = f.frontal[2 * k] != -2345.5f;  // fit writes the used ones only
                EXPECT_EQ(bool(r.used[k]), in) << k;
                if (!in) continue;
                ++used;
                EXPECT_EQ(r.fitted[2 * k], f.landmarks[2 * k]) << k;
                EXPECT_EQ(r.fitted[2 * k + 1], f.landmarks[2 * k + 1]) << k;
                EXPECT_EQ(r.frontal[2 * k], f.frontal[2 * k]) << k;
                EXPECT_EQ(r.frontal[2 * k + 1], f.frontal[2 * k + 1]) << k;
                EXPECT_EQ(r.weights[k], 1.0f);
            }
            EXPECT_EQ(r.used_count, used);
            EXPECT_EQ(r.landmark_set, set);
        }
    }
}

// Twenty missing landmarks fit whichever they are: a whole region (the nose, one eye with
// its brow) may be among them.
TEST(fit_frame, twenty_missing_landmarks_fit_whichever_they_are) {
    const real_set s = load_real_set("grace_hopper_f0");
    const std::vector<std::vector<int>> patterns = {
        {27, 28, 29, 30, 31, 32, 33, 34, 35, 0, 1, 2, 3, 4, 5, 6, 7, 48, 49, 50},          // nose
        {17, 18, 19, 20, 21, 36, 37, 38, 39, 40, 41, 0, 1, 2, 3, 4, 5, 6, 7, 54},          // an eye
        {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67},  // mouth
    };
    for (const auto& missing : patterns) {
        handle h = ready_handle();
        call c(s);
        c.use_weights = true;
        for (const int k : missing) {
            c.weights[k] = 0.0f;
            c.landmarks[2 * k] = nan_value;
        }
        face_fit_result r = sentinel_result();
        EXPECT_EQ(c.run(h.get(), r), FACE_FIT_OK) << missing[0];
    }
}

// A landmark of weight 0 is never read: NaN there, or any other value, gives the same
// result bit for bit. Twenty missing landmarks still fit.
TEST(fit_frame, missing_landmarks_are_not_read) {
    const real_set s = load_real_set("grace_hopper_f0");
    std::array<float, 68> w;
    w.fill(1.0f);
    const int missing[] = {0,  2,  5,  9,  13, 16, 18, 21, 24, 29,
                           33, 37, 44, 47, 50, 53, 56, 60, 63, 66};
    for (const int k : missing) w[k] = 0.0f;
    for (const int set : {FACE_FIT_LANDMARKS_AUTO, FACE_FIT_LANDMARKS_VISIBLE_HALF,
                          FACE_FIT_LANDMARKS_ALL, FACE_FIT_LANDMARKS_INNER}) {
        SCOPED_TRACE(set);
        face_fit_result results[2];
        for (int variant = 0; variant < 2; ++variant) {
            handle h = ready_handle();
            call c(s);
            c.use_weights = true;
            c.weights = w;
            c.options.landmark_set = set;
            for (const int k : missing) {
                c.landmarks[2 * k] = variant ? nan_value : 1e30f;
                c.landmarks[2 * k + 1] = variant ? -INFINITY : -7.0f;
            }
            results[variant] = sentinel_result();
            ASSERT_EQ(c.run(h.get(), results[variant]), FACE_FIT_OK);
        }
        EXPECT_TRUE(same_result(results[0], results[1]));
        for (const int k : missing) {
            EXPECT_EQ(results[0].used[k], 0);
            EXPECT_EQ(results[0].weights[k], 0.0f);
            EXPECT_TRUE(std::isfinite(results[0].fitted[2 * k]));  // all 68 are projected
        }
        EXPECT_GE(results[0].quality, FACE_FIT_QUALITY_THRESHOLD);
    }
}

// An outlier's robust weight falls well below the others', and the pose moves less than
// without robust weights.
TEST(fit_frame, robust_weights_of_an_outlier_fall) {
    const real_set s = load_real_set("sample2_f0");
    const float eye =
        std::hypot(s.landmarks[90] - s.landmarks[72], s.landmarks[91] - s.landmarks[73]);
    auto run = [&](bool robust, bool outlier) {
        handle h = ready_handle();
        call c(s);
        c.options.robust = robust;
        c.options.landmark_set = FACE_FIT_LANDMARKS_ALL;
        if (outlier) {
            c.landmarks[2 * 30] += 0.4f * eye;
            c.landmarks[2 * 57 + 1] += 0.4f * eye;
        }
        face_fit_result r = sentinel_result();
        EXPECT_EQ(c.run(h.get(), r), FACE_FIT_OK);
        return r;
    };
    const face_fit_result clean = run(true, false), robust = run(true, true),
                          plain = run(false, true);
    std::vector<float> others;
    for (int k = 0; k < 68; ++k) {
        if (k != 30 && k != 57) others.push_back(robust.weights[k]);
    }
    std::nth_element(others.begin(), others.begin() + 33, others.end());
    const float median_other = others[33];
    EXPECT_GT(median_other, 0.7f);
    for (const int k : {30, 57}) {
        EXPECT_LT(robust.weights[k], 0.25f * median_other) << k;
        EXPECT_GT(clean.weights[k], 0.5f) << k;
    }
    auto angle = [](const face_fit_result& a, const face_fit_result& b) {
        const float d = std::fabs(a.rotation[0] * b.rotation[0] + a.rotation[1] * b.rotation[1] +
                                  a.rotation[2] * b.rotation[2] + a.rotation[3] * b.rotation[3]);
        return 2.0f * std::acos(std::min(1.0f, d)) * 57.29578f;
    };
    EXPECT_LT(angle(robust, clean), angle(plain, clean));
}

// The switching set carries its state on the handle: a frame turned by 14 degrees after one
// turned by 28 keeps the visible half; after face_fit_clear it starts over with all 68.
TEST(fit_frame, face_fit_clear_resets_the_switching_set) {
    const real_set turned = load_real_set("megamind_f0120_f0");  // yaw about -28
    const real_set between = load_real_set("sample3_f0");        // yaw about -14
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        handle h = ready_handle();
        face_fit_result r = sentinel_result();
        call first(turned), second(between);
        first.options.landmark_set = second.options.landmark_set = FACE_FIT_LANDMARKS_SWITCH;
        ASSERT_EQ(first.run(h.get(), r), FACE_FIT_OK);
        EXPECT_EQ(r.landmark_set, FACE_FIT_LANDMARKS_VISIBLE_HALF);
        if (clear) ASSERT_EQ(face_fit_clear(h.get()), 0);
        ASSERT_EQ(second.run(h.get(), r), FACE_FIT_OK);
        EXPECT_EQ(r.landmark_set, clear ? FACE_FIT_LANDMARKS_ALL : FACE_FIT_LANDMARKS_VISIBLE_HALF);
    }
}

TEST(fit_frame, names_texts_and_fields) {
    std::set<std::string> names;
    for (int i = 0; i < 29; ++i) {
        const char* n = face_fit_expression_name(i);
        ASSERT_NE(n, nullptr) << i;
        const std::string s(n);
        EXPECT_TRUE(!s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
            return std::islower(static_cast<unsigned char>(ch)) || ch == '_';
        })) << s;
        names.insert(s);
    }
    EXPECT_EQ(names.size(), 29u);
    EXPECT_STREQ(face_fit_expression_name(0), "jaw_drop");
    EXPECT_EQ(face_fit_expression_name(29), nullptr);
    EXPECT_EQ(face_fit_expression_name(-1), nullptr);

    std::set<std::string> texts;
    for (int32_t s = FACE_FIT_OK; s <= FACE_FIT_NO_PLAUSIBLE_FRAME; ++s)
        texts.insert(face_fit_status_text(s));
    EXPECT_EQ(texts.size(), 13u);
    EXPECT_EQ(texts.count("unknown status"), 0u);
    EXPECT_STREQ(face_fit_status_text(FACE_FIT_NOT_READY), "not ready");
    EXPECT_STREQ(face_fit_status_text(99), "unknown status");

    // Defaults: a NULL options pointer and face_fit_default_options give the same fit.
    const real_set s = load_real_set("astronaut_f0");
    handle a = ready_handle(), b = ready_handle();
    call with(s), without(s);
    without.null_options = true;
    face_fit_result ra = sentinel_result(), rb = sentinel_result();
    ASSERT_EQ(with.run(a.get(), ra), FACE_FIT_OK);
    ASSERT_EQ(without.run(b.get(), rb), FACE_FIT_OK);
    EXPECT_TRUE(same_result(ra, rb));
    EXPECT_EQ(ra.status, FACE_FIT_OK);
    EXPECT_EQ(ra.struct_size, sizeof ra);
    EXPECT_EQ(ra.landmark_set, FACE_FIT_LANDMARKS_ALL);  // auto, near frontal
    EXPECT_EQ(ra.focal_assumed, 1);
    EXPECT_EQ(ra.focal_length, float(s.width));
    EXPECT_EQ(ra.principal_point[0], 0.5f * s.width);
    // The 3D shape in millimetres: the face is 120-170 mm wide between the jaw ends.
    const float width_mm = ra.shape3d[3 * 16] - ra.shape3d[0];
    EXPECT_GT(width_mm, 120.0f);
    EXPECT_LT(width_mm, 170.0f);
    // The residual is sqrt(2 error) over the input's outer eye distance.
    EXPECT_FLOAT_EQ(ra.residual, normalised_residual(ra.error, s.landmarks));
    float q_norm = 0.0f;
    for (float v : ra.rotation) q_norm += v * v;
    EXPECT_NEAR(q_norm, 1.0f, 1e-5f);

    // A longer struct of a later version: the bytes beyond this version's are not touched.
    struct longer {
        face_fit_result r;
        unsigned char tail[16];
    } l;
    std::memset(&l, 0x5A, sizeof l);
    l.r.struct_size = sizeof l;
    call again(s);
    handle c = ready_handle();
    ASSERT_EQ(again.run(c.get(), l.r), FACE_FIT_OK);
    EXPECT_EQ(l.r.struct_size, sizeof l);
    for (unsigned char t : l.tail) EXPECT_EQ(t, 0x5A);
}

}  // namespace
}  // namespace face_fit::test_support
