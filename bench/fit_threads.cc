// A small multi-threaded host over the public API: T threads, one handle each, fitting the
// real landmark sets in a loop for a fixed time. Prints frames per second in total and per
// thread (= per core while T does not exceed the cores given to the process) for fit with
// 3 iterations and for the full fit with its defaults, T = 1, 2, 4, 8.
//
//   face_fit_threads [seconds per case, default 1]

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "face_fit/face_fit.h"
#include "support/real_landmarks.h"

namespace {

using face_fit::test_support::real_set;

enum class call { fit, full_fit };

// Frames fitted by `threads` threads in `seconds`.
long run(const std::vector<real_set>& sets, int threads, double seconds, call which) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> counts(std::size_t(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            face_fit_fitter* h = face_fit_create();
            if (!h || face_fit_initial(h, nullptr) != 0) std::abort();
            face_fit_options o;
            face_fit_default_options(&o, sizeof o);
            face_fit_result r;
            r.struct_size = sizeof r;
            float rotation[4], frontal[136], error, landmarks[136];
            while (!go.load()) std::this_thread::yield();
            long n = 0;
            for (std::size_t k = std::size_t(t); !stop.load(std::memory_order_relaxed); ++k) {
                const real_set& s = sets[k % sets.size()];
                int rc;
                if (which == call::fit) {
                    std::copy(s.landmarks.begin(), s.landmarks.end(), landmarks);
                    rc = face_fit_fit(h, rotation, frontal, &error, s.width, s.height, landmarks, 3,
                                      0);
                } else {
                    rc = face_fit_fit_frame(h, &o, s.landmarks.data(), s.width, s.height, &r) ==
                                 FACE_FIT_OK
                             ? 0
                             : 1;
                }
                if (rc != 0) std::abort();
                ++n;
            }
            counts[std::size_t(t)] = n;
            face_fit_destroy(h);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // handles made
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : pool) th.join();
    long total = 0;
    for (long c : counts) total += c;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::vector<real_set> sets;
    for (const auto& name : face_fit::test_support::real_set_names()) {
        sets.push_back(face_fit::test_support::load_real_set(name));
    }
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("cores available to this process: %d; %.1f s per case\n\n", cores, seconds);
    std::printf("| call | threads | frames/s | frames/s per thread | scaling |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const call which : {call::fit, call::full_fit}) {
        double single = 0;
        for (const int threads : {1, 2, 4, 8}) {
            const double fps = double(run(sets, threads, seconds, which)) / seconds;
            if (threads == 1) single = fps;
            std::printf(
                "| %s | %d | %.0f | %.0f | %.2fx |\n",
                which == call::fit ? "face_fit_fit, 3 iterations" : "face_fit_fit_frame, defaults",
                threads, fps, fps / threads, fps / single);
        }
    }
    return 0;
}
