// Cost of one solve of the expression activations (full_fit/activations.h) on frames of
// known activations: 16 random combinations of three actions played on the model's mean
// face, with 0.3 mm of landmark noise and a small turn and rescale, cycled one per call.
//
//   build-release/bench/activations_bench --benchmark_min_time=0.2 \
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true   (make bench runs it)

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "full_fit/activations.h"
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

BENCHMARK(activations)->Unit(benchmark::kMicrosecond);
BENCHMARK(activations_translation_only)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
