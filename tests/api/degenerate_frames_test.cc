// Degenerate and near-degenerate frames, generated at random around the bounds of what can
// determine a pose: whatever the fitter does with such a frame (refuse it, or fit it), the
// next good frame comes out at least as close to the same frame on a fresh fitter as after a
// good frame of another face (frontal or turned), where only the state carried over differs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "api/api_support.h"
#include "support/random.h"

namespace face_fit::test_support {
namespace {

// Degrees between two unit quaternions.
float angle_between(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    double d = 0;
    for (int i = 0; i < 4; ++i) d += double(a[i]) * b[i];
    return float(2.0 * std::acos(std::min(1.0, std::abs(d))) * 180.0 / 3.14159265358979);
}

// A real frame made degenerate or nearly so in one of several ways, by a random amount.
frame degenerate(const real_set& s, rng& r, std::string& how) {
    frame f(s, r.below(4), face_fit_flag(r.below(2)));
    float cx = 0, cy = 0;
    for (int k = 0; k < 68; ++k) {
        cx += s.landmarks[2 * k] / 68;
        cy += s.landmarks[2 * k + 1] / 68;
    }
    auto& l = f.landmarks;
    switch (r.below(5)) {
        case 0: {  // squeezed across a random direction: from a line to a thin face
            const double t = r.uniform() < 0.3 ? 0.0 : std::pow(10.0, -4.0 * r.uniform());
            const double a = r.uniform() * 3.14159265358979;
            const double ux = std::cos(a), uy = std::sin(a);
            for (int k = 0; k < 68; ++k) {
                const double x = l[2 * k] - cx, y = l[2 * k + 1] - cy;
                const double along = x * ux + y * uy, across = -x * uy + y * ux;
                l[2 * k] = float(cx + along * ux - t * across * uy);
                l[2 * k + 1] = float(cy + along * uy + t * across * ux);
            }
            how = "squeezed " + std::to_string(t);
            break;
        }
        case 1: {  // shrunk about its centre, down to nothing
            const double t = std::pow(10.0, -45.0 * r.uniform());
            for (int k = 0; k < 68; ++k) {
                l[2 * k] = float(t * (l[2 * k] - cx) + (r.uniform() < 0.5 ? cx : 0.0) * t);
                l[2 * k + 1] = float(t * (l[2 * k + 1] - cy));
            }
            how = "shrunk " + std::to_string(t);
            break;
        }
        case 2: {  // all at one place but a few, each perhaps a float step away
            const int moved = 1 + r.below(3);
            for (float& v : l) v = 300.0f;
            for (int m = 0; m < moved; ++m) {
                const int k = r.below(68);
                l[2 * k] = r.uniform() < 0.5 ? std::nextafter(300.0f, 400.0f)
                                             : 300.0f + 50.0f * float(r.uniform());
                l[2 * k + 1] = 300.0f + float(r.uniform()) * (r.uniform() < 0.5 ? 1e-4f : 60.0f);
            }
            how = "one place but " + std::to_string(moved);
            break;
        }
        case 3: {  // moved far from the origin
            const float off = float(std::pow(10.0, 3.0 + 30.0 * r.uniform()));
            for (float& v : l) v += off;
            how = "moved by " + std::to_string(off);
            break;
        }
        default: {  // some landmarks thrown far out
            const int count = 1 + r.below(5);
            for (int m = 0; m < count; ++m) {
                l[std::size_t(r.below(136))] = float(std::pow(10.0, 2.0 + 34.0 * r.uniform()));
            }
            how = "outliers " + std::to_string(count);
            break;
        }
    }
    return f;
}

TEST(degenerate_frames, no_frame_leaves_a_state_that_spoils_the_next_good_frame) {
    const auto sets = all_real_sets();
    // A fresh fitter's result on each good frame, and how far a good frame of another face
    // before it moves that result: the bound for what a carried-over identity explains. The
    // frames before include each face narrowed about its nose as a head turned by up to 60
    // degrees looks.
    std::vector<frame> fresh;
    for (const real_set& s : sets) {
        handle h = ready_handle();
        frame f(s, 3, 0);
        ASSERT_EQ(fit_frame(h.get(), f), 0);
        fresh.push_back(f);
    }
    float carried_angle = 0, carried_error = 0;
    for (std::size_t a = 0; a < sets.size(); ++a) {
        for (std::size_t b = 0; b < sets.size(); ++b)
            for (const float narrowed : {1.0f, 0.7f, 0.5f}) {
                handle h = ready_handle();
                frame first(sets[a], 3, 0), second(sets[b], 3, 0);
                for (int k = 0; k < 68; ++k) {
                    first.landmarks[2 * k] =
                        first.landmarks[60] +
                        narrowed * (first.landmarks[2 * k] - first.landmarks[60]);
                }
                ASSERT_EQ(fit_frame(h.get(), first), 0);
                ASSERT_EQ(fit_frame(h.get(), second), 0);
                carried_angle =
                    std::max(carried_angle, angle_between(second.rotation, fresh[b].rotation));
                carried_error = std::max(carried_error,
                                         std::abs(second.error - fresh[b].error) / fresh[b].error);
            }
    }

    rng r{7};
    int accepted = 0, refused = 0;
    float worst_angle = 0, worst_error = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t a = std::size_t(r.below(int(sets.size())));
        const std::size_t b = std::size_t(r.below(int(sets.size())));
        std::string how;
        frame bad = degenerate(sets[a], r, how);
        SCOPED_TRACE(how);
        handle h = ready_handle();
        frame before = bad;
        const int rc = fit_frame(h.get(), bad);
        ASSERT_TRUE(rc == 0 || rc == 1);
        frame next(sets[b], 3, 0);
        ASSERT_EQ(fit_frame(h.get(), next), 0);
        if (rc == 1) {
            ++refused;
            EXPECT_TRUE(same_bytes(bad, before));
            EXPECT_TRUE(same_bytes(next, fresh[b]));
            continue;
        }
        ++accepted;
        const float da = angle_between(next.rotation, fresh[b].rotation);
        const float de = std::abs(next.error - fresh[b].error) / fresh[b].error;
        worst_angle = std::max(worst_angle, da);
        worst_error = std::max(worst_error, de);
        EXPECT_LE(da, carried_angle + 0.1f);
        EXPECT_LE(de, carried_error + 0.01f);
    }
    std::printf(
        "identity carried over from another face: up to %.3f deg, %.3f of the error; "
        "after %d accepted near-degenerate frames: %.3f deg, %.3f (%d refused)\n",
        carried_angle, carried_error, accepted, worst_angle, worst_error, refused);
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace face_fit::test_support
