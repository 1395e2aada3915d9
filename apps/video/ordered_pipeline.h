// A frame pipeline that keeps frame order: one thread reads the input, a pool of workers
// runs the per-frame stage (detection and landmarks, say) on several frames at once, and the
// caller's thread receives the results one by one in input order (the fit and the writer,
// which carry state from frame to frame).
#ifndef FACE_FIT_APPS_VIDEO_ORDERED_PIPELINE_H
#define FACE_FIT_APPS_VIDEO_ORDERED_PIPELINE_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace face_fit_apps {

struct pipeline_settings {
    int workers = 1;             // threads running the per-frame stage, at least 1
    std::size_t in_flight = 0;   // frames read but not yet delivered; 0: 2 per worker + 2
};

/// Runs read -> work -> deliver until the input ends, stop becomes true, deliver returns
/// false, or a stage throws; returns the number of frames delivered.
///
///   read(In&)           the next input on the reading thread; false at the end.
///   work(In&&) -> Out   on a worker thread; calls on different frames overlap.
///   deliver(Out&&)      on the caller's thread, in input order; false stops the run.
///
/// At most in_flight frames are between read and deliver, so memory stays bounded. Stopping
/// (stop or deliver's false) reads no further frame; the frames already read are finished
/// and, after a stop request, delivered, so the output is always a prefix of the input. The
/// first exception thrown by any stage ends the run: every thread is joined and it is
/// rethrown here. In and Out must be default-constructible and movable.
template <class In, class Out>
std::size_t run_ordered(const std::function<bool(In&)>& read,
                        const std::function<Out(In&&)>& work,
                        const std::function<bool(Out&&)>& deliver, pipeline_settings settings,
                        const std::atomic<bool>* stop = nullptr) {
    const int workers = std::max(1, settings.workers);
    const std::size_t window =
        settings.in_flight > 0 ? settings.in_flight : std::size_t(2 * workers + 2);

    std::mutex m;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, In>> inputs;
    std::map<std::size_t, Out> outputs;
    std::size_t read_count = 0, delivered = 0;
    bool reading_done = false, halt = false;
    std::exception_ptr failure;

    const auto stop_requested = [&] { return stop && stop->load(std::memory_order_relaxed); };
    const auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure) failure = e;
        halt = true;
        changed.notify_all();
    };

    std::thread reader([&] {
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    changed.wait(lock, [&] { return halt || read_count - delivered < window; });
                    if (halt) break;
                }
                if (stop_requested()) break;
                In item;
                if (!read(item)) break;
                std::lock_guard<std::mutex> lock(m);
                inputs.emplace_back(read_count++, std::move(item));
                changed.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
        std::lock_guard<std::mutex> lock(m);
        reading_done = true;
        changed.notify_all();
    });

    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (;;) {
                std::pair<std::size_t, In> job;
                {
                    std::unique_lock<std::mutex> lock(m);
                    changed.wait(lock, [&] { return halt || !inputs.empty() || reading_done; });
                    if (halt || inputs.empty()) return;
                    job = std::move(inputs.front());
                    inputs.pop_front();
                }
                try {
                    Out out = work(std::move(job.second));
                    std::lock_guard<std::mutex> lock(m);
                    outputs.emplace(job.first, std::move(out));
                    changed.notify_all();
                } catch (...) {
                    fail(std::current_exception());
                    return;
                }
            }
        });
    }

    try {
        for (;;) {
            Out out;
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] {
                    return halt || outputs.count(delivered) ||
                           (reading_done && delivered == read_count);
                });
                if (halt || !outputs.count(delivered)) break;
                auto it = outputs.find(delivered);
                out = std::move(it->second);
                outputs.erase(it);
            }
            const bool go_on = deliver(std::move(out));
            std::lock_guard<std::mutex> lock(m);
            ++delivered;
            changed.notify_all();
            if (!go_on) {
                halt = true;
                break;
            }
        }
    } catch (...) {
        fail(std::current_exception());
    }
    {
        std::lock_guard<std::mutex> lock(m);
        halt = true;
        changed.notify_all();
    }
    reader.join();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return delivered;
}

}  // namespace face_fit_apps

#endif
