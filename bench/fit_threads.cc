// A small multi-threaded host over the public API: T threads, one handle each, fitting the
// real landmark sets in a loop for a fixed time. Prints frames per second in total and per
// thread (= per core while T does not exceed the cores given to the process) for fit with
// 3 iterations and for the full fit with its defaults, T = 1, 2, 4, 8, 16.
//
// Given the records face-fit-dlib writes as CSV (--format csv) for a video, each thread also
// fits the detected landmarks of its faces as the video's sequence: a handle per track,
// cleared at every scene cut and when the video starts over, so that the learned shape and
// the landmark-set state carry from frame to frame as in a host that tracks.
//
//   face_fit_threads [seconds per case, default 1] [records.csv]

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "face_fit/face_fit.h"
#include "support/real_landmarks.h"

namespace {

using face_fit::test_support::real_set;

enum class call { fit, full_fit, sequence };

// One fitted face of a video's records: its track, whether a scene cut came before its
// frame, the image size and the detected landmarks.
struct record {
    int track;
    bool cut;
    int width, height;
    std::array<float, 136> landmarks;
};

// The faces face-fit-dlib fitted ("ok") in a CSV of its records, in file order.
std::vector<record> read_records(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(2);
    }
    auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
        return cells;
    };
    std::string line;
    std::getline(in, line);
    std::map<std::string, std::size_t> column;
    const std::vector<std::string> header = split(line);
    for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    for (const char* name : {"status", "track", "cut", "width", "height", "lx0", "ly67"}) {
        if (!column.count(name)) {
            std::fprintf(stderr, "%s: no column %s\n", path, name);
            std::exit(2);
        }
    }
    std::vector<record> out;
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = split(line);
        if (cells.size() < header.size() || cells[column["status"]] != "ok") continue;
        record r;
        r.track = std::atoi(cells[column["track"]].c_str());
        r.cut = cells[column["cut"]] == "1" || cells[column["cut"]] == "true";
        r.width = std::atoi(cells[column["width"]].c_str());
        r.height = std::atoi(cells[column["height"]].c_str());
        for (int k = 0; k < 68; ++k) {
            r.landmarks[std::size_t(2 * k)] =
                std::strtof(cells[column["lx" + std::to_string(k)]].c_str(), nullptr);
            r.landmarks[std::size_t(2 * k + 1)] =
                std::strtof(cells[column["ly" + std::to_string(k)]].c_str(), nullptr);
        }
        out.push_back(r);
    }
    return out;
}

// Runs work(t, ready, stop) on `threads` threads for `seconds` and sums the frames they
// return. Each thread makes its handles, then calls ready(), which waits until every thread
// has made its own: the clock starts after that.
template <class Work>
long run_timed(int threads, double seconds, Work work) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> counts(std::size_t(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto ready = [&] {
                while (!go.load()) std::this_thread::yield();
            };
            counts[std::size_t(t)] = work(t, ready, stop);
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

// A video's faces fitted in order with a handle per track; every thread runs the whole video
// from its own starting record.
long run_sequence(const std::vector<record>& records, int threads, double seconds) {
    int tracks = 0;
    for (const record& r : records) tracks = std::max(tracks, r.track + 1);
    return run_timed(threads, seconds, [&](int t, auto ready, const std::atomic<bool>& stop) {
        std::vector<face_fit_fitter*> handles(static_cast<std::size_t>(tracks));
        for (face_fit_fitter*& h : handles) {
            h = face_fit_create();
            if (!h || face_fit_initial(h, nullptr) != 0) std::abort();
        }
        face_fit_options o;
        face_fit_default_options(&o, sizeof o);
        face_fit_result r;
        r.struct_size = sizeof r;
        ready();
        long n = 0;
        const std::size_t first = std::size_t(t) * records.size() / std::size_t(threads);
        for (std::size_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
            const std::size_t i = (first + k) % records.size();
            const record& rec = records[i];
            if (rec.cut || i == 0) {
                for (face_fit_fitter* h : handles) face_fit_clear(h);
            }
            // Refusals and implausible frames are part of a real video: counted the same.
            face_fit_fit_frame(handles[std::size_t(rec.track)], &o, rec.landmarks.data(), rec.width,
                               rec.height, &r);
            ++n;
        }
        for (face_fit_fitter* h : handles) face_fit_destroy(h);
        return n;
    });
}

// Frames fitted by `threads` threads in `seconds`.
long run(const std::vector<real_set>& sets, int threads, double seconds, call which) {
    return run_timed(threads, seconds, [&](int t, auto ready, const std::atomic<bool>& stop) {
        face_fit_fitter* h = face_fit_create();
        if (!h || face_fit_initial(h, nullptr) != 0) std::abort();
        face_fit_options o;
        face_fit_default_options(&o, sizeof o);
        face_fit_result r;
        r.struct_size = sizeof r;
        float rotation[4], frontal[136], error, landmarks[136];
        ready();
        long n = 0;
        for (std::size_t k = std::size_t(t); !stop.load(std::memory_order_relaxed); ++k) {
            const real_set& s = sets[k % sets.size()];
            int rc;
            if (which == call::fit) {
                std::copy(s.landmarks.begin(), s.landmarks.end(), landmarks);
                rc = face_fit_fit(h, rotation, frontal, &error, s.width, s.height, landmarks, 3, 0);
            } else {
                rc = face_fit_fit_frame(h, &o, s.landmarks.data(), s.width, s.height, &r) ==
                             FACE_FIT_OK
                         ? 0
                         : 1;
            }
            if (rc != 0) std::abort();
            ++n;
        }
        face_fit_destroy(h);
        return n;
    });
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
    std::vector<record> records;
    if (argc > 2) records = read_records(argv[2]);
    std::vector<call> calls = {call::fit, call::full_fit};
    if (!records.empty()) calls.push_back(call::sequence);
    for (const call which : calls) {
        double single = 0;
        for (const int threads : {1, 2, 4, 8, 16}) {
            const long frames = which == call::sequence ? run_sequence(records, threads, seconds)
                                                        : run(sets, threads, seconds, which);
            const double fps = double(frames) / seconds;
            if (threads == 1) single = fps;
            const char* name = which == call::fit        ? "face_fit_fit, 3 iterations"
                               : which == call::full_fit ? "face_fit_fit_frame, defaults"
                                                         : "face_fit_fit_frame, the video's faces";
            std::printf("| %s | %d | %.0f | %.0f | %.2fx |\n", name, threads, fps, fps / threads,
                        fps / single);
        }
    }
    if (!records.empty()) {
        std::printf("\nthe video: %zu faces fitted in order, a handle per track\n", records.size());
    }
    return 0;
}
