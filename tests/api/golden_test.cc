// fit_initial, fit_clear, fit and face_fit_fit hold their results bit for bit: every output
// of a fixed run of calls (real frames, frames made from them, sequences that carry the
// identity over, clears and re-initialisation) is compared with the table in
// tests/data/fit_golden.txt, taken from the library before its fast paths were reworked.
//
// FACE_FIT_GOLDEN_WRITE=path writes the table of this build instead of comparing.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "api/api_support.h"
#include "support/random.h"

namespace face_fit::test_support {
namespace {

std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// FNV-1a over the bytes of every buffer the call may write.
std::uint64_t digest(int rc, const frame& f) {
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    add(&rc, sizeof rc);
    add(f.rotation.data(), sizeof f.rotation);
    add(f.frontal.data(), sizeof f.frontal);
    add(&f.error, sizeof f.error);
    add(f.landmarks.data(), sizeof f.landmarks);
    return h;
}

std::string line(const std::string& name, int rc, const frame& f) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%s %d %08" PRIx32 " %08" PRIx32 " %08" PRIx32 " %08" PRIx32 " %08" PRIx32
                  " %016" PRIx64,
                  name.c_str(), rc, bits(f.rotation[0]), bits(f.rotation[1]), bits(f.rotation[2]),
                  bits(f.rotation[3]), bits(f.error), digest(rc, f));
    return buf;
}

// A real frame moved, turned in the image plane, squeezed across (as a turned head looks) and
// jittered, deterministically.
frame varied(const real_set& s, rng& random, std::int32_t iterations, face_fit_flag all) {
    frame f(s, iterations, all);
    const float angle = float(random.uniform() - 0.5) * 0.8f;
    const float scale = 0.5f + 1.5f * float(random.uniform());
    const float squeeze = 0.6f + 0.4f * float(random.uniform());
    const float dx = float(random.uniform() - 0.5) * 100.0f;
    const float dy = float(random.uniform() - 0.5) * 100.0f;
    const float cx = s.landmarks[60], cy = s.landmarks[61];  // nose tip
    const float c = std::cos(angle), sn = std::sin(angle);
    for (int k = 0; k < 68; ++k) {
        const float x = (s.landmarks[2 * k] - cx) * squeeze * scale;
        const float y = (s.landmarks[2 * k + 1] - cy) * scale;
        f.landmarks[2 * k] = cx + dx + c * x - sn * y + float(random.irwin_hall());
        f.landmarks[2 * k + 1] = cy + dy + sn * x + c * y + float(random.irwin_hall());
    }
    return f;
}

// The run: each call's result as one line of the table.
std::vector<std::string> run_all() {
    std::vector<std::string> out;
    const auto sets = all_real_sets();
    const std::int32_t iteration_counts[] = {0, 1, 3, 5, -1};

    // The process-wide fitter: a sequence over every real set and setting, clears between.
    out.push_back("fit_initial " + std::to_string(fit_initial(nullptr)));
    out.push_back("fit_clear " + std::to_string(fit_clear()));
    int n = 0;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        for (int s = 0; s < 4; ++s) {
            frame f(sets[i], iteration_counts[(i + s) % 5],
                    face_fit_flag(s == 2 ? 1 : (s == 3 ? 7 : 0)));
            const int rc = fit(f.rotation.data(), f.frontal.data(), &f.error, f.width, f.height,
                               f.landmarks.data(), f.iterations, f.use_all);
            out.push_back(line("global_" + std::to_string(n++), rc, f));
        }
        if (i % 3 == 2) out.push_back("fit_clear " + std::to_string(fit_clear()));
        if (i == 6) out.push_back("fit_initial_again " + std::to_string(fit_initial(nullptr)));
    }

    // Handles: a long sequence of varied frames on one handle, each also on a fresh handle,
    // and image sizes from tiny to large.
    handle seq = ready_handle();
    rng random{20261223};
    const std::int32_t sizes[][2] = {{640, 480}, {1, 1}, {4000, 3000}, {65536, 65536}, {300, 7}};
    for (int k = 0; k < 60; ++k) {
        const real_set& s = sets[std::size_t(k) % sets.size()];
        frame f = varied(s, random, iteration_counts[k % 4], face_fit_flag(k % 5 == 0));
        if (k % 7 == 3) {
            f.width = sizes[(k / 7) % 5][0];
            f.height = sizes[(k / 7) % 5][1];
        }
        frame g = f;
        out.push_back(line("handle_seq_" + std::to_string(k), fit_frame(seq.get(), f), f));
        handle fresh = ready_handle();
        out.push_back(line("handle_fresh_" + std::to_string(k), fit_frame(fresh.get(), g), g));
        if (k % 11 == 10)
            out.push_back("handle_clear " + std::to_string(face_fit_clear(seq.get())));
    }
    return out;
}

TEST(golden, fit_and_face_fit_fit_give_the_recorded_bits) {
    const std::vector<std::string> got = run_all();
    if (const char* path = std::getenv("FACE_FIT_GOLDEN_WRITE")) {
        std::ofstream o(path);
        for (const auto& l : got) o << l << "\n";
        GTEST_SKIP() << "wrote " << got.size() << " lines to " << path;
    }
    std::ifstream in(std::string(FACE_FIT_TEST_DATA_DIR) + "/fit_golden.txt");
    ASSERT_TRUE(in) << "tests/data/fit_golden.txt is missing";
    std::vector<std::string> want;
    for (std::string l; std::getline(in, l);) want.push_back(l);
    ASSERT_EQ(got.size(), want.size());
    int differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i] && ++differing <= 10) {
            ADD_FAILURE() << "call " << i << ":\n  got  " << got[i] << "\n  want " << want[i];
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace face_fit::test_support
