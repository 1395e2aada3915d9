// Out of memory is exit status 3 with "out of memory", whichever allocation fails: each
// allocation of a run in turn is made to fail (fail_alloc.c, preloaded). A run either still
// succeeds with the same output, or ends with exit status 3, one message and every output as
// it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace face_fit_apps {
namespace {

using testing::landmark_dir;
using testing::read_text;
using testing::scratch_dir;
using testing::write_text;

#ifdef FACE_FIT_FAIL_ALLOC

struct sweep_result {
    long runs = 0, failed_cleanly = 0;
    std::vector<std::string> faults;  // runs that did neither
};

// Runs program with the Nth allocation after main failing, for N in [1, count] by step.
sweep_result sweep(const std::string& program, const std::string& name,
                   const std::vector<std::string>& args, const scratch_dir& dir, long step) {
    const auto out = dir / "out.jsonl", counted = dir / "count";
    std::string command = "FACE_FIT_ALLOC_COUNT_FILE=" + testing::shell_quote(counted.string()) +
                          " LD_PRELOAD=" + testing::shell_quote(FACE_FIT_FAIL_ALLOC) + " exec " +
                          testing::shell_quote(program);
    for (const std::string& a : args) command += " " + testing::shell_quote(a);
    command += " --output " + testing::shell_quote(out.string());
    const auto err = dir / "err";
    const std::string redirect = " </dev/null >/dev/null 2>" + testing::shell_quote(err.string());
    EXPECT_EQ(testing::run_shell(command + redirect), 0) << read_text(err);
    const std::string expected = read_text(out);
    long before = 0, after = 0;
    std::istringstream(read_text(counted)) >> before >> after;
    EXPECT_GT(after, 0);
    sweep_result r;
    for (long n = 1; n <= after; n += step) {
        write_text(out, "old\n");
        const int code = testing::run_shell("FACE_FIT_FAIL_ALLOC=" + std::to_string(n) + " " +
                                            command + redirect);
        ++r.runs;
        const std::string message = read_text(err), written = read_text(out);
        // Only the tool's own lines count: libraries may warn on standard error first.
        std::string own;
        for (const std::string& line : testing::lines_of(message)) {
            if (line.rfind(name + ": ", 0) == 0) own += line + "\n";
        }
        if (code == 3 && own == name + ": out of memory\n" && written == "old\n") {
            ++r.failed_cleanly;
        } else if (!(code == 0 && own.empty() && written == expected)) {
            r.faults.push_back("allocation " + std::to_string(n) + ": exit " +
                               std::to_string(code) + ", " + message);
        }
    }
    return r;
}

TEST(OutOfMemory, EveryAllocationFailureOfFaceFitIsExit3) {
    scratch_dir dir;
    const std::string a = read_text(landmark_dir() / "astronaut_f0.json");
    const std::string b = read_text(landmark_dir() / "grace_hopper_f0.json");
    write_text(dir / "one.json", a);
    write_text(dir / "two.jsonl", a + b);
    // Two files (a clear between them), two frames (pictures numbered), CSV and JSON.
    const sweep_result r = sweep(FACE_FIT_CLI, "face-fit",
                                 {"--svg", (dir / "p.svg").string(), "--format=csv",
                                  (dir / "one.json").string(), (dir / "two.jsonl").string()},
                                 dir, 5);
    EXPECT_GT(r.failed_cleanly, r.runs / 2);
    EXPECT_TRUE(r.faults.empty()) << r.faults.size() << " of " << r.runs
                                  << ", first: " << r.faults.front();
}

#  ifdef FACE_FIT_DLIB_HOST
TEST(OutOfMemory, AllocationFailuresOfTheDlibHostAreExit3) {
    const char* const predictor = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
    if (!std::filesystem::exists(predictor)) GTEST_SKIP() << predictor << " is missing";
    scratch_dir dir;
    const std::string photo =
        (std::filesystem::path(FACE_FIT_EXAMPLES_DIR) / "data" / "astronaut.png").string();
    // About 150,000 allocations (the predictor's load most of them): a sample of 24.
    const sweep_result r =
        sweep(FACE_FIT_DLIB_HOST, "face-fit-dlib", {"--no-annotate", photo}, dir, 6421);
    EXPECT_GT(r.failed_cleanly, 0);
    EXPECT_TRUE(r.faults.empty()) << r.faults.size() << " of " << r.runs
                                  << ", first: " << r.faults.front();
}
#  endif

#endif

}  // namespace
}  // namespace face_fit_apps
