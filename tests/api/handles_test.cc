// Handles share nothing: interleaving two of them, or running several on threads at once,
// gives bit for bit the results each gives alone.

#include <gtest/gtest.h>

#include <thread>

#include "api/api_support.h"

namespace face_fit::test_support {
namespace {

// A sequence of frames with varied iterations and landmark sets, and a clear in the middle.
struct step {
    frame f;
    bool clear_first;
};

std::vector<step> sequence(const std::vector<real_set>& sets, std::size_t offset) {
    std::vector<step> steps;
    for (std::size_t i = 0; i < 8; ++i) {
        const real_set& s = sets[(offset + i) % sets.size()];
        steps.push_back(
            {frame(s, std::int32_t(i % 4) - 1, face_fit_flag(i % 3 == 0 ? 2 : 0)), i == 5});
    }
    return steps;
}

// Runs one step on a handle; the frame's buffers then hold the results.
void run(face_fit_fitter* h, step& s) {
    if (s.clear_first) ASSERT_EQ(face_fit_clear(h), 0);
    ASSERT_EQ(fit_frame(h, s.f), 0);
}

std::vector<step> alone(const std::vector<step>& steps) {
    handle h = ready_handle();
    std::vector<step> out = steps;
    for (step& s : out) run(h.get(), s);
    return out;
}

void expect_same(const std::vector<step>& got, const std::vector<step>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(same_bytes(got[i].f, want[i].f)) << "step " << i;
    }
}

TEST(handles, interleaved_handles_give_the_results_of_each_alone) {
    const auto sets = all_real_sets();
    const auto seq_a = sequence(sets, 0);
    const auto seq_b = sequence(sets, 5);
    const auto want_a = alone(seq_a);
    const auto want_b = alone(seq_b);

    handle a = ready_handle();
    handle b = ready_handle();
    ASSERT_TRUE(a && b);
    auto got_a = seq_a;
    auto got_b = seq_b;
    for (std::size_t i = 0; i < got_a.size(); ++i) {
        run(a.get(), got_a[i]);
        // A refused frame on the other handle in between must not matter either.
        frame bad = got_b[i].f;
        bad.landmarks[2 * 30] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(fit_frame(b.get(), bad), 1);
        run(b.get(), got_b[i]);
    }
    expect_same(got_a, want_a);
    expect_same(got_b, want_b);
}

TEST(handles, handles_on_threads_at_once_give_the_results_of_each_alone) {
    const auto sets = all_real_sets();
    constexpr int thread_count = 4;
    constexpr int rounds = 3;
    std::vector<std::vector<step>> seqs, want;
    for (int t = 0; t < thread_count; ++t) {
        seqs.push_back(sequence(sets, std::size_t(3 * t)));
        want.push_back(alone(seqs.back()));
    }

    std::vector<std::vector<std::vector<step>>> got(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            // Each round on a new handle created on this thread, and once on one reused.
            handle reused = ready_handle();
            for (int r = 0; r < rounds; ++r) {
                handle fresh = ready_handle();
                face_fit_fitter* h = r == 0 ? reused.get() : fresh.get();
                auto out = seqs[std::size_t(t)];
                for (step& s : out) run(h, s);
                got[std::size_t(t)].push_back(std::move(out));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < thread_count; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(got[std::size_t(t)].size(), std::size_t(rounds));
        for (const auto& out : got[std::size_t(t)]) expect_same(out, want[std::size_t(t)]);
    }
}

}  // namespace
}  // namespace face_fit::test_support

namespace face_fit::test_support {
namespace {

// The process-wide functions from several threads at once: serialised by the library, so
// each call completes as it would alone (run under ThreadSanitizer in CI). Which frame
// carries its identity to which depends on the order, so only soundness is checked.
TEST(process_wide, fit_clear_and_initial_from_threads_at_once_are_serialised) {
    const auto sets = all_real_sets();
    ASSERT_EQ(fit_initial(nullptr), 0);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                frame f(sets[std::size_t(t + i) % sets.size()], i % 3, face_fit_flag(i % 2));
                const int rc = fit(f.rotation.data(), f.frontal.data(), &f.error, f.width, f.height,
                                   f.landmarks.data(), f.iterations, f.use_all);
                bool finite = std::isfinite(f.error);
                for (float v : f.rotation) finite = finite && std::isfinite(v);
                if (rc != 0 || !finite) ++failures[std::size_t(t)];
                if (i % 5 == t && fit_clear() != 0) ++failures[std::size_t(t)];
                if (i == 7 && t == 1 && fit_initial(nullptr) != 0) ++failures[std::size_t(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[std::size_t(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace face_fit::test_support
