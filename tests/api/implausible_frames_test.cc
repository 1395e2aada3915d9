// Frames that are no face: face_fit_fit_frame reports them (status OK, quality below the
// threshold) and leaves the handle as it was, so the frames after them come out exactly as
// they would without them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "support/random.h"

namespace face_fit::test_support {
namespace {

// The landmark that mirrors k across the face's mid-plane (0 <-> 16, 36 <-> 45, ...).
int mirrored(int k) {
    static const int m[68] = {16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
                              26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 27, 28, 29, 30, 35, 34, 33,
                              32, 31, 45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40, 54, 53, 52,
                              51, 50, 49, 48, 59, 58, 57, 56, 55, 64, 63, 62, 61, 60, 67, 66, 65};
    return m[k];
}

using points = std::array<float, 136>;

struct box {
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    explicit box(const points& l) {
        for (int k = 0; k < 68; ++k) {
            x0 = std::min(x0, l[2 * k]);
            x1 = std::max(x1, l[2 * k]);
            y0 = std::min(y0, l[2 * k + 1]);
            y1 = std::max(y1, l[2 * k + 1]);
        }
    }
};

struct garbage_kind {
    std::string name;
    std::function<points(const points&, rng&)> make;
};

// Each kind of landmark set that no detector would give for a face, made from a real set.
std::vector<garbage_kind> garbage_kinds() {
    return {
        {"random_points",
         [](const points& real, rng& random) {
             const box b(real);
             points l;
             for (int k = 0; k < 68; ++k) {
                 l[2 * k] = b.x0 + float(random.uniform()) * (b.x1 - b.x0);
                 l[2 * k + 1] = b.y0 + float(random.uniform()) * (b.y1 - b.y0);
             }
             return l;
         }},
        {"shuffled_labels",
         [](const points& real, rng& random) {
             std::array<int, 68> order;
             std::iota(order.begin(), order.end(), 0);
             for (int i = 67; i > 0; --i) std::swap(order[i], order[random.below(i + 1)]);
             points l;
             for (int k = 0; k < 68; ++k) {
                 l[2 * k] = real[2 * order[k]];
                 l[2 * k + 1] = real[2 * order[k] + 1];
             }
             return l;
         }},
        {"mirrored_face",
         [](const points& real, rng&) {
             // The picture mirrored left to right: the labels stay with their points.
             const box b(real);
             points l = real;
             for (int k = 0; k < 68; ++k) l[2 * k] = b.x0 + b.x1 - real[2 * k];
             return l;
         }},
        {"swapped_left_right_labels",
         [](const points& real, rng&) {
             points l;
             for (int k = 0; k < 68; ++k) {
                 l[2 * k] = real[2 * mirrored(k)];
                 l[2 * k + 1] = real[2 * mirrored(k) + 1];
             }
             return l;
         }},
        {"flipped_top_to_bottom",
         [](const points& real, rng&) {
             const box b(real);
             points l = real;
             for (int k = 0; k < 68; ++k) l[2 * k + 1] = b.y0 + b.y1 - real[2 * k + 1];
             return l;
         }},
        {"three_places",
         [](const points& real, rng& random) {
             const box b(real);
             const float px[3] = {b.x0, b.x1, 0.5f * (b.x0 + b.x1)};
             const float py[3] = {b.y0, b.y0, b.y1};
             points l;
             for (int k = 0; k < 68; ++k) {
                 const int p = random.below(3);
                 l[2 * k] = px[p];
                 l[2 * k + 1] = py[p];
             }
             return l;
         }},
    };
}

struct mode {
    const char* name;
    int landmark_set;
    face_fit_flag robust;
};

// The default, fit's reproduction (visible half, not robust, no weights) and all 68, robust.
constexpr mode modes[] = {{"auto_robust", FACE_FIT_LANDMARKS_AUTO, 1},
                          {"reproduction", FACE_FIT_LANDMARKS_VISIBLE_HALF, 0},
                          {"all_robust", FACE_FIT_LANDMARKS_ALL, 1}};

face_fit_result fit_one(face_fit_fitter* h, const face_fit_options& o, const points& l, int width,
                        int height) {
    face_fit_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    face_fit_fit_frame(h, &o, l.data(), width, height, &r);
    return r;
}

face_fit_options options_of(const mode& m) {
    face_fit_options o;
    face_fit_default_options(&o, sizeof o);
    o.landmark_set = m.landmark_set;
    o.robust = m.robust;
    return o;
}

TEST(implausible_frames, are_reported_below_the_threshold_and_change_nothing) {
    const std::vector<real_set> sets = all_real_sets();
    ASSERT_GE(sets.size(), 2u);
    const real_set& first = sets[0];
    const real_set& next = sets[1];
    rng random(25);
    for (const mode& m : modes) {
        const face_fit_options o = options_of(m);
        // The sequence without the implausible frame.
        handle clean = ready_handle();
        ASSERT_TRUE(clean);
        fit_one(clean.get(), o, first.landmarks, first.width, first.height);
        const face_fit_result expected =
            fit_one(clean.get(), o, next.landmarks, next.width, next.height);
        ASSERT_EQ(expected.status, FACE_FIT_OK);
        ASSERT_GE(expected.quality, FACE_FIT_QUALITY_THRESHOLD);

        for (const garbage_kind& g : garbage_kinds()) {
            SCOPED_TRACE(std::string(m.name) + " " + g.name);
            handle h = ready_handle();
            ASSERT_TRUE(h);
            fit_one(h.get(), o, first.landmarks, first.width, first.height);
            const face_fit_result bad =
                fit_one(h.get(), o, g.make(first.landmarks, random), first.width, first.height);
            EXPECT_EQ(bad.status, FACE_FIT_OK);
            EXPECT_LT(bad.quality, FACE_FIT_QUALITY_THRESHOLD);
            const face_fit_result after =
                fit_one(h.get(), o, next.landmarks, next.width, next.height);
            EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
        }
    }
}

TEST(implausible_frames, a_hundred_random_frames_leave_the_next_real_frame_as_it_was) {
    const std::vector<real_set> sets = all_real_sets();
    const real_set& s = sets[0];
    const face_fit_options o = options_of(modes[0]);
    handle clean = ready_handle(), h = ready_handle();
    ASSERT_TRUE(clean && h);
    fit_one(clean.get(), o, s.landmarks, s.width, s.height);
    const face_fit_result expected = fit_one(clean.get(), o, s.landmarks, s.width, s.height);
    fit_one(h.get(), o, s.landmarks, s.width, s.height);
    rng random(7);
    const garbage_kind random_points = garbage_kinds()[0];
    for (int i = 0; i < 100; ++i) {
        fit_one(h.get(), o, random_points.make(s.landmarks, random), s.width, s.height);
    }
    const face_fit_result after = fit_one(h.get(), o, s.landmarks, s.width, s.height);
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
}

// fit refuses a frame by its residual test; the reproduction mode scores such a frame 0 and
// keeps nothing of it, and on the frames fit accepts it stays fit's results bit for bit.
TEST(implausible_frames, the_reproduction_mode_keeps_nothing_of_a_frame_fit_refuses) {
    const std::vector<real_set> sets = all_real_sets();
    const face_fit_options o = options_of(modes[1]);
    rng random(11);
    int refused_by_fit = 0;
    for (const real_set& s : sets) {
        const points garbage = garbage_kinds()[0].make(s.landmarks, random);
        handle plain = ready_handle(), full = ready_handle();
        ASSERT_TRUE(plain && full);
        frame g(s, 3, 0);
        g.landmarks = garbage;
        const bool fit_refuses = fit_frame(plain.get(), g) != 0;
        refused_by_fit += fit_refuses;
        const face_fit_result r = fit_one(full.get(), o, garbage, s.width, s.height);
        ASSERT_EQ(r.status, FACE_FIT_OK);
        if (fit_refuses) EXPECT_EQ(r.quality, 0.0f) << s.name;
        // Whatever fit did with the garbage, a real frame after it on a fresh sequence ...
        frame real(s, 3, 0);
        handle plain_fresh = ready_handle();
        ASSERT_EQ(fit_frame(plain_fresh.get(), real), 0);
        const face_fit_result after = fit_one(full.get(), o, s.landmarks, s.width, s.height);
        ASSERT_EQ(after.status, FACE_FIT_OK);
        // ... comes out of the full fit as fit gives it on a fresh sequence.
        EXPECT_EQ(std::memcmp(after.rotation, real.rotation.data(), sizeof after.rotation), 0)
            << s.name;
        EXPECT_EQ(std::memcmp(&after.error, &real.error, sizeof real.error), 0) << s.name;
    }
    EXPECT_GT(refused_by_fit, 0);
}

}  // namespace
}  // namespace face_fit::test_support
