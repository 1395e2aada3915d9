// Cost of one solve of the expression activations (full_fit/activations.h) on frames of
// known activations: 16 random combinations of three actions played on the model's mean
// face, with 0.3 mm of landmark noise and a small turn and rescale, cycled one per call.
// activations_in_view is what a full-fit frame spends on them (the action shapes turned
// into the frame's view, then the solve with the turn and perspective removed), next to the
// full fit itself (c_api_full_fit, activations included) on the benchmark frames, in the
// same run: their ratio is the activations' share of the full fit.
//
//   build-release/bench/activations_bench --benchmark_min_time=0.2 \
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true   (make bench runs it)

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "bench_frames.h"
#include "face_fit/face_fit.h"
#include "full_fit/activations.h"
#include "full_fit/frame_activations.h"
#include "model/embedded_tables.h"

namespace {

using namespace face_fit;

using points = std::array<float, shape_vector_size>;

points neutral_mm() {
    points p;
    for (int i = 0; i < shape_vector_size; ++i) p[i] = shape_mean_table[i] / 1000.0f;
    return p;
}

std::vector<points> frames() {
    std::mt19937 random(2023);
    std::uniform_int_distribution<int> action(0, activation_count - 1);
    std::uniform_real_distribution<float> value(0.2f, 0.9f);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    const points n = neutral_mm();
    std::vector<points> out;
    for (int f = 0; f < 16; ++f) {
        points p = n;
        for (int j = 0; j < 3; ++j) {
            const int k = action(random);
            const float a = value(random);
            for (int i = 0; i < shape_vector_size; ++i)
                p[i] += a * action_shapes_table[k * shape_vector_size + i];
        }
        const double c = 1.02 * std::cos(0.03), s = 1.02 * std::sin(0.03);
        for (int v = 0; v < model_vertex_count; ++v) {
            const double x = p[3 * v], y = p[3 * v + 1];
            p[3 * v] = static_cast<float>(c * x - s * y + 2.0) + noise(random);
            p[3 * v + 1] = static_cast<float>(s * x + c * y - 1.0) + noise(random);
        }
        out.push_back(p);
    }
    return out;
}

void solve(benchmark::State& state, bool remove_similarity) {
    const activation_shapes shapes = make_activation_shapes();
    const points n = neutral_mm();
    const std::vector<points> fs = frames();
    activation_options options;
    options.remove_similarity = remove_similarity;
    std::size_t i = 0;
    for (auto _ : state) {
        const activation_result r =
            solve_activations(shapes, fs[i++ % fs.size()].data(), 3, n.data(), options);
        benchmark::DoNotOptimize(r);
    }
}

void activations(benchmark::State& state) { solve(state, true); }
void activations_translation_only(benchmark::State& state) { solve(state, false); }

// As a full-fit frame: the shapes turned by the frame's rotation (20 degrees of yaw and 10
// of pitch), the frame and neutral in view axes, the turn and perspective removed, with the
// frame's point weights and prior per action.
void activations_in_view(benchmark::State& state) {
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(0.35, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(0.17, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    points n = neutral_mm();
    std::vector<points> fs = frames();
    {
        points* p = &n;
        for (int v = 0; v < model_vertex_count; ++v) {
            const Eigen::Vector3d x =
                r * Eigen::Vector3d((*p)[3 * v], (*p)[3 * v + 1], (*p)[3 * v + 2]);
            for (int k = 0; k < 3; ++k) (*p)[3 * v + k] = float(x[k]);
        }
    }
    const points model = neutral_mm();
    float weights[model_vertex_count];
    activation_point_weights(r.cast<float>(), model.data(), weights);
    activation_options options;
    options.remove_turn = true;
    options.action_prior = default_action_prior();
    options.point_weight = weights;
    activation_shapes shapes;
    std::size_t i = 0;
    for (auto _ : state) {
        make_turned_activation_shapes(r, shapes, action_shapes_table, weights);
        const activation_result a =
            solve_activations(shapes, fs[i++ % fs.size()].data(), 3, n.data(), options);
        benchmark::DoNotOptimize(a);
    }
}

// The full fit with its defaults through the exported call, activations included.
void full_fit_frames(benchmark::State& state) {
    face_fit_fitter* h = face_fit_create();
    if (!h || face_fit_initial(h, nullptr) != 0) std::abort();
    face_fit_result r;
    r.struct_size = sizeof r;
    const std::vector<face_fit_bench::frame_case>& fs = face_fit_bench::frames();
    std::size_t k = 0;
    for (auto _ : state) {
        const face_fit_bench::frame_case& f = fs[k++ % fs.size()];
        if (face_fit_fit_frame(h, nullptr, f.landmarks.data(), f.width, f.height, &r) !=
            FACE_FIT_OK)
            state.SkipWithError("face_fit_fit_frame refused a frame");
        benchmark::DoNotOptimize(r.blendshapes[0]);
    }
    face_fit_destroy(h);
}

BENCHMARK(activations)->Unit(benchmark::kMicrosecond);
BENCHMARK(activations_translation_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(activations_in_view)->Unit(benchmark::kMicrosecond);
BENCHMARK(full_fit_frames)->Name("c_api_full_fit")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
