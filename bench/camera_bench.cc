// Cost of the camera-frame pose in the full fit: face_fit_fit_frame (which computes it) and
// the camera-frame step alone on the state that fit left, on the frames of fit_bench (eight
// synthetic faces, the ten real detections). The full fit without the step is the difference;
// the line after the run gives the ratio.
//
//   build-release/bench/camera_bench --benchmark_min_time=0.2 --benchmark_repetitions=5 \
//     --benchmark_report_aggregates_only=true        (make bench runs it)

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "camera/pinhole_camera.h"
#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_workspace.h"
#include "full_fit/camera_frame_fit.h"
#include "support/real_landmarks.h"
#include "support/synthetic_frame.h"

namespace {

using namespace face_fit;
using namespace face_fit::test_support;

using face_fit_bench::frame_case;
using face_fit_bench::frames;

// The full fit with its default options (robust, automatic landmark set, 3 iterations).
void full_fit_frame(benchmark::State& state) {
    face_fit_fitter* h = face_fit_create();
    if (!h || face_fit_initial(h, nullptr) != 0) std::abort();
    face_fit_result r{};
    r.struct_size = sizeof r;
    std::size_t k = 0;
    for (auto _ : state) {
        const frame_case& f = frames()[k];
        if (face_fit_fit_frame(h, nullptr, f.landmarks.data(), f.width, f.height, &r) !=
            FACE_FIT_OK)
            std::abort();
        benchmark::DoNotOptimize(r.distance);
        if (++k == frames().size()) k = 0;
    }
    face_fit_destroy(h);
}
BENCHMARK(full_fit_frame);

// The camera-frame step alone, on the fitter state a fit of each frame left (unweighted).
void camera_frame_step(benchmark::State& state) {
    struct prepared {
        fit_face68 f;
        scaled_orthographic_camera camera;
        int height;
        pinhole_camera pinhole;
        std::vector<float> weights;  ///< 1 per landmark in use, as an unweighted full fit has
    };
    std::vector<prepared> in;
    for (const frame_case& fr : frames()) {
        prepared p;
        if (fit_initial(p.f, nullptr) != 0) std::abort();
        std::array<float, 136> lm = fr.landmarks;
        float rotation[4], frontal[136], error;
        fit(p.f, rotation, frontal, &error, fr.width, fr.height, lm.data(), 3, 1);
        p.camera = estimate_scaled_orthographic_camera_in_place(p.f.image_points, p.f.model_points,
                                                                true, fr.height);
        p.height = fr.height;
        p.pinhole = {double(fr.width), 0.5 * fr.width, 0.5 * fr.height};
        p.weights.assign(p.f.landmark_ids.size(), 1.0f);
        in.push_back(std::move(p));
    }
    // The working storage a handle keeps (every fitter here has the same models).
    fit_workspace ws;
    ws.prepare(in.front().f);
    std::size_t k = 0;
    for (auto _ : state) {
        const prepared& p = in[k];
        const camera_frame_pose pose =
            camera_frame_fit(p.f, ws, p.weights, p.camera, p.height, p.pinhole);
        benchmark::DoNotOptimize(pose.distance);
        if (++k == in.size()) k = 0;
    }
}
BENCHMARK(camera_frame_step);

// Keeps each case's time (the median when there are repetitions) for the ratio.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(OO_None) {}
    std::map<std::string, double> us;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.run_name.function_name;
            if (!aggregate && us.count(name) && r.repetitions > 1) continue;  // median later
            us[name] = r.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    if (rep.us.count("full_fit_frame") && rep.us.count("camera_frame_step")) {
        const double full = rep.us["full_fit_frame"], step = rep.us["camera_frame_step"];
        std::printf(
            "\nfull fit %.1f us, of which the camera-frame step %.1f us: the full fit with "
            "it is %.2fx the full fit without it\n",
            full / 1000.0, step / 1000.0, full / (full - step));
    }
    return 0;
}
