// Per-call cost of face_fit on a fixed set of realistic frames, next to cv::solvePnP on the
// same points in the same run: the whole fit with 0, 1, 3 and 5 iterations on 60 and on 68
// landmarks, the parts on their own, the straightforward implementation kept in
// tests/reference (the figures before optimisation), heap allocations per call and the bytes
// a fitter occupies. After the run a table gives each case as a ratio to solvePnP ITERATIVE
// on the same number of points and as a fraction of the core's peak flop rate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "camera/estimate_view.h"
#include "camera/project_points.h"
#include "face_fit/checked_fit.h"
#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_with_workspace.h"
#include "face_fit/select_landmarks.h"
#include "fitting/fitting_steps.h"
#include "full_fit/full_fit.h"
#include "reference/reference.h"
#include "support/allocating_steps.h"
#include "support/heap_hook.h"
#include "support/real_landmarks.h"
#include "support/synthetic_frame.h"

#ifdef FACE_FIT_BENCH_OPENCV
#  include <opencv2/calib3d.hpp>
#  include <opencv2/core.hpp>
#endif

// ---- heap allocations: every allocation of the process is counted
// (tests/support/heap_hook.h) ------------------------------------------------------------
namespace {
long allocation_count = 0;
}  // namespace

bool face_fit::test_support::heap_event() noexcept {
    ++allocation_count;
    return false;
}

namespace {

using namespace face_fit;
using namespace face_fit::test_support;

using face_fit_bench::frame_case;
using face_fit_bench::frames;

fit_face68 ready_fitter() {
    fit_face68 f;
    if (fit_initial(f, nullptr) != 0) std::abort();
    return f;
}

struct alloc_meter {
    long start = allocation_count;
    void report(benchmark::State& state) const {
        state.counters["allocs"] =
            benchmark::Counter(double(allocation_count - start) /
                               double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    }
};

// Fits every frame once (the first frames size the working storage), then one frame per
// benchmark iteration, cycling through them, and reports the allocations per call.
template <class Fit>
void cycle_frames(benchmark::State& state, const std::vector<frame_case>& fs, Fit one) {
    for (const frame_case& f : fs) one(f);
    std::size_t k = 0;
    const alloc_meter meter;
    for (auto _ : state) {
        one(fs[k]);
        if (++k == fs.size()) k = 0;
    }
    meter.report(state);
}

// ---- the whole fit ------------------------------------------------------------------------

template <bool reference_path>
void fit_frames(benchmark::State& state) {
    const int iterations = int(state.range(0));
    const std::uint8_t all = std::uint8_t(state.range(1) == 68);
    fit_face68 fitter = ready_fitter();
    fit_workspace ws;  // as a handle keeps it
    const std::vector<frame_case>& fs = frames();
    std::array<float, 136> landmarks;
    float rotation[4], frontal[136], error;
    auto one = [&](const frame_case& f) {
        landmarks = f.landmarks;
        if (reference_path) {
            reference::fit(fitter, rotation, frontal, &error, f.width, f.height, landmarks.data(),
                           iterations, all);
        } else {
            fit_with_workspace(fitter, ws, rotation, frontal, &error, f.width, f.height,
                               landmarks.data(), iterations, all);
        }
        benchmark::DoNotOptimize(error);
    };
    cycle_frames(state, fs, one);
}

// Through the exported handle API: the input and output checks and the snapshot taken for
// the roll-back on refusal come on top of the fit.
void fit_c_api(benchmark::State& state) {
    const int iterations = int(state.range(0));
    const std::uint8_t all = std::uint8_t(state.range(1) == 68);
    face_fit_fitter* h = face_fit_create();
    if (!h || face_fit_initial(h, nullptr) != 0) std::abort();
    const std::vector<frame_case>& fs = frames();
    std::array<float, 136> landmarks;
    float rotation[4], frontal[136], error;
    auto one = [&](const frame_case& f) {
        landmarks = f.landmarks;
        if (face_fit_fit(h, rotation, frontal, &error, f.width, f.height, landmarks.data(),
                         iterations, all) != 0) {
            state.SkipWithError("face_fit_fit refused a frame");
        }
    };
    cycle_frames(state, fs, one);
    face_fit_destroy(h);
}

void fit_args(benchmark::internal::Benchmark* b) {
    for (const int n : {60, 68}) {
        for (const int it : {0, 1, 3, 5}) b->Args({it, n});
    }
    b->ArgNames({"it", "n"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(fit_frames, false)->Name("fit")->Apply(fit_args);
BENCHMARK_TEMPLATE(fit_frames, true)->Name("reference_fit")->Apply(fit_args);
BENCHMARK(fit_c_api)
    ->Name("c_api_fit")
    ->Args({3, 60})
    ->Args({0, 60})
    ->ArgNames({"it", "n"})
    ->Unit(benchmark::kMicrosecond);

// The full fit through the exported call with its defaults: automatic landmark set, robust
// weights, 3 iterations, the learned shape, the camera-frame pose refined under the assumed
// pinhole camera. n:68 asks for all landmarks (still robust); learn:0 is version 0.2's full
// fit (switching set, no learned shape, expression weight x1), the cost the learning adds.
void full_fit_c_api(benchmark::State& state) {
    face_fit_fitter* h = face_fit_create();
    if (!h || face_fit_initial(h, nullptr) != 0) std::abort();
    face_fit_options o;
    if (face_fit_default_options(&o, sizeof o) != FACE_FIT_OK) std::abort();
    if (state.range(0) == 68) o.landmark_set = FACE_FIT_LANDMARKS_ALL;
    if (state.range(1) == 0) {
        if (state.range(0) != 68) o.landmark_set = FACE_FIT_LANDMARKS_SWITCH;
        o.learn_shape = 0;
        o.expression_stiffness = 1.0f;
    }
    face_fit_result r;
    r.struct_size = sizeof r;
    const std::vector<frame_case>& fs = frames();
    auto one = [&](const frame_case& f) {
        if (face_fit_fit_frame(h, &o, f.landmarks.data(), f.width, f.height, &r) != FACE_FIT_OK) {
            state.SkipWithError("face_fit_fit_frame refused a frame");
        }
        benchmark::DoNotOptimize(r.error);
    };
    cycle_frames(state, fs, one);
    face_fit_destroy(h);
}
BENCHMARK(full_fit_c_api)
    ->Name("c_api_full_fit")
    ->Args({60, 1})
    ->Args({60, 0})
    ->Args({68, 1})
    ->Args({68, 0})
    ->ArgNames({"n", "learn"})
    ->Unit(benchmark::kMicrosecond);

// The same frames through the internal full fit on a handle's storage, with the fast solves
// and estimates (fast:1, what the exported call runs) or the straightforward ones (fast:0:
// Cholesky for every weighted solve, QR camera estimates, fit's code when unweighted), the
// figures before the fast forms, in the same run.
void full_fit_internal(benchmark::State& state) {
    fit_face68 f;
    fitter_storage storage;
    if (checked_initial(f, storage, nullptr) != 0) std::abort();
    storage.workspace.use_fast_solves(state.range(2) != 0);
    full_fit_state fs_state;
    face_fit_options o;
    if (face_fit_default_options(&o, sizeof o) != FACE_FIT_OK) std::abort();
    if (state.range(0) == 68) o.landmark_set = FACE_FIT_LANDMARKS_ALL;
    o.robust = int(state.range(1));  // off: with all landmarks fit's own code, bit for bit
    face_fit_result r;
    r.struct_size = sizeof r;
    const std::vector<frame_case>& fs = frames();
    auto one = [&](const frame_case& fr) {
        if (full_fit(&f, storage, fs_state, &o, fr.landmarks.data(), fr.width, fr.height, &r) !=
            FACE_FIT_OK) {
            state.SkipWithError("full_fit refused a frame");
        }
        benchmark::DoNotOptimize(r.error);
    };
    cycle_frames(state, fs, one);
}
BENCHMARK(full_fit_internal)
    ->Name("full_fit")
    ->ArgsProduct({{60, 68}, {1, 0}, {1, 0}})
    ->ArgNames({"n", "robust", "fast"})
    ->Unit(benchmark::kMicrosecond);

// The reference rate of this core in this run: a 64 x 64 float matrix product (Eigen, the
// library's flags), 2 * 64^3 flops.
void gemm64(benchmark::State& state) {
    Eigen::MatrixXf a = Eigen::MatrixXf::Random(64, 64), b = Eigen::MatrixXf::Random(64, 64);
    Eigen::MatrixXf c(64, 64);
    for (auto _ : state) {
        c.noalias() = a * b;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(gemm64)->Name("gemm64")->Unit(benchmark::kMicrosecond);

// ---- the parts, on the state each frame leaves after a 3-iteration fit ------------------

struct part_input {
    fit_face68 fitter;
    int width, height;
    scaled_orthographic_camera camera;
    view_params view;
    affine_camera affine;
};

const std::vector<part_input>& part_inputs(int n) {
    static std::map<int, std::vector<part_input>> cache;
    std::vector<part_input>& v = cache[n];
    if (v.empty()) {
        fit_face68 f = ready_fitter();
        for (const frame_case& fr : frames()) {
            std::array<float, 136> lm = fr.landmarks;
            float rotation[4], frontal[136], error;
            reference::fit(f, rotation, frontal, &error, fr.width, fr.height, lm.data(), 3,
                           n == 68);
            part_input p{f, fr.width, fr.height, {}, {}, {}};
            reference::estimate_view(p.width, p.height, f.image_points, f.model_points, p.camera,
                                     p.view, p.affine);
            v.push_back(p);
        }
    }
    return v;
}

enum class part {
    camera,
    expression,
    identity,
    projection,
    weighted_expression,  // the full fit's weighted solves (landmark weights 0.5..1)
    weighted_identity,
    qr_expression,  // the decompositions of the normal matrix alone, with its solve
    qr_identity,
    llt_expression,
    llt_identity
};

template <bool reference_path>
void parts(benchmark::State& state) {
    const part which = part(state.range(0));
    const std::vector<part_input>& in = part_inputs(int(state.range(1)));
    std::vector<float> out_a, out_b, coeffs;
    Eigen::VectorXf shape;
    fit_workspace ws;
    ws.prepare(in.front().fitter);
    std::vector<float> weights(68);
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 0.5f + 0.5f * float(i % 5) / 4;
    // The normal matrices the two solves decompose, per frame (from the weighted storage).
    std::vector<Eigen::MatrixXf> normal_expr, normal_id;
    std::vector<Eigen::VectorXf> rhs_expr, rhs_id;
    for (const part_input& p : in) {
        const fit_face68& f = p.fitter;
        refit_coeffs(ws.expression_solve, ws.expression_sums, f.image_points, f.landmark_ids,
                     p.affine, f.identity_shape, f.expression_model, expression_reg_weight, coeffs,
                     shape, weights);
        normal_expr.push_back(ws.expression_solve.m);
        rhs_expr.push_back(ws.expression_solve.r);
        refit_coeffs(ws.identity_solve, ws.identity_sums, f.image_points, f.landmark_ids, p.affine,
                     f.expression_offset, f.shape_model, identity_reg_weight, coeffs, shape,
                     weights);
        normal_id.push_back(ws.identity_solve.m);
        rhs_id.push_back(ws.identity_solve.r);
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXf> qr60(60, 60), qr29(29, 29);
    Eigen::LLT<Eigen::MatrixXf> llt60(60), llt29(29);
    Eigen::VectorXf x60(60), x29(29);
    std::size_t at = 0;
    auto one = [&](const part_input& p) {
        const fit_face68& f = p.fitter;
        switch (which) {
            case part::camera: {
                scaled_orthographic_camera c;
                view_params v;
                affine_camera a;
                if (reference_path) {
                    reference::estimate_view(p.width, p.height, f.image_points, f.model_points, c,
                                             v, a);
                } else {
                    estimate_view(p.width, p.height, f.image_points, f.model_points, c, v, a);
                }
                benchmark::DoNotOptimize(a);
                break;
            }
            case part::expression:
                if (reference_path) {
                    reference::fit_expression_step(f.image_points, f.landmark_ids, p.affine,
                                                   f.identity_shape, f.expression_model, coeffs,
                                                   shape);
                } else {
                    refit_coeffs(ws.expression_solve, ws.expression_sums, f.image_points,
                                 f.landmark_ids, p.affine, f.identity_shape, f.expression_model,
                                 expression_reg_weight, coeffs, shape);
                }
                benchmark::DoNotOptimize(shape.data());
                break;
            case part::identity:
                if (reference_path) {
                    reference::fit_identity_step(f.image_points, f.landmark_ids, p.affine,
                                                 f.expression_offset, f.shape_model, coeffs, shape);
                } else {
                    refit_coeffs(ws.identity_solve, ws.identity_sums, f.image_points,
                                 f.landmark_ids, p.affine, f.expression_offset, f.shape_model,
                                 identity_reg_weight, coeffs, shape);
                }
                benchmark::DoNotOptimize(shape.data());
                break;
            case part::projection:  // the same code on both paths
                project_points(f.model_points, p.view, p.width, p.height, out_a);
                project_frontal(f.model_points, p.camera, p.width, p.height, out_b);
                benchmark::DoNotOptimize(out_b.data());
                break;
            case part::weighted_expression:
                refit_coeffs(ws.expression_solve, ws.expression_sums, f.image_points,
                             f.landmark_ids, p.affine, f.identity_shape, f.expression_model,
                             expression_reg_weight, coeffs, shape, weights);
                benchmark::DoNotOptimize(shape.data());
                break;
            case part::weighted_identity:
                refit_coeffs(ws.identity_solve, ws.identity_sums, f.image_points, f.landmark_ids,
                             p.affine, f.expression_offset, f.shape_model, identity_reg_weight,
                             coeffs, shape, weights);
                benchmark::DoNotOptimize(shape.data());
                break;
            case part::qr_expression:
                qr29.compute(normal_expr[at]);
                x29 = qr29.solve(rhs_expr[at]);
                benchmark::DoNotOptimize(x29.data());
                break;
            case part::qr_identity:
                qr60.compute(normal_id[at]);
                x60 = qr60.solve(rhs_id[at]);
                benchmark::DoNotOptimize(x60.data());
                break;
            case part::llt_expression:
                llt29.compute(normal_expr[at]);
                x29 = rhs_expr[at];
                llt29.solveInPlace(x29);
                benchmark::DoNotOptimize(x29.data());
                break;
            case part::llt_identity:
                llt60.compute(normal_id[at]);
                x60 = rhs_id[at];
                llt60.solveInPlace(x60);
                benchmark::DoNotOptimize(x60.data());
                break;
        }
    };
    for (const part_input& p : in) {
        one(p);
        at = (at + 1) % in.size();
    }
    std::size_t k = 0;
    const alloc_meter meter;
    for (auto _ : state) {
        at = k;
        one(in[k]);
        if (++k == in.size()) k = 0;
    }
    meter.report(state);
}

void part_args(benchmark::internal::Benchmark* b) {
    for (const int n : {60, 68}) {
        for (int p = 0; p <= int(part::llt_identity); ++p) b->Args({p, n});
    }
    b->ArgNames({"part", "n"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(parts, false)->Name("part")->Apply(part_args);
BENCHMARK_TEMPLATE(parts, true)
    ->Name("reference_part")
    ->Args({int(part::camera), 60})
    ->Args({int(part::expression), 60})
    ->Args({int(part::identity), 60})
    ->Args({int(part::camera), 68})
    ->Args({int(part::expression), 68})
    ->Args({int(part::identity), 68})
    ->ArgNames({"part", "n"})
    ->Unit(benchmark::kMicrosecond);

// ---- the peer: cv::solvePnP on the same frames ------------------------------------------

#ifdef FACE_FIT_BENCH_OPENCV
// 3D points: the embedded mean shape (identity mean + expression mean) at the landmarks of
// the frame; camera: focal length = image width, principal point at the image centre.
struct pnp_input {
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    cv::Matx33d camera_matrix;
};

const std::vector<pnp_input>& pnp_inputs(int n) {
    static std::map<int, std::vector<pnp_input>> cache;
    std::vector<pnp_input>& v = cache[n];
    if (v.empty()) {
        fit_face68 f = ready_fitter();
        for (const frame_case& fr : frames()) {
            std::vector<int> ids;
            model_point_list unused;
            select_landmarks(fr.landmarks.data(), std::uint8_t(n == 68), f.current_shape, ids,
                             unused);
            pnp_input p;
            for (const int d : ids) {
                p.object.emplace_back(f.current_shape[3 * d], f.current_shape[3 * d + 1],
                                      f.current_shape[3 * d + 2]);
                p.image.emplace_back(fr.landmarks[2 * d], fr.landmarks[2 * d + 1]);
            }
            p.camera_matrix =
                cv::Matx33d(fr.width, 0, 0.5 * fr.width, 0, fr.width, 0.5 * fr.height, 0, 0, 1);
            v.push_back(std::move(p));
        }
    }
    return v;
}

void solve_pnp(benchmark::State& state) {
    const int method = int(state.range(0));
    const std::vector<pnp_input>& in = pnp_inputs(int(state.range(1)));
    cv::Mat rvec, tvec;
    std::size_t k = 0;
    for (auto _ : state) {
        const pnp_input& p = in[k];
        cv::solvePnP(p.object, p.image, p.camera_matrix, cv::noArray(), rvec, tvec, false, method);
        benchmark::DoNotOptimize(tvec.data);
        if (++k == in.size()) k = 0;
    }
}

BENCHMARK(solve_pnp)
    ->Name("solvePnP")
    ->Args({cv::SOLVEPNP_ITERATIVE, 60})
    ->Args({cv::SOLVEPNP_SQPNP, 60})
    ->Args({cv::SOLVEPNP_EPNP, 60})
    ->Args({cv::SOLVEPNP_ITERATIVE, 68})
    ->Args({cv::SOLVEPNP_SQPNP, 68})
    ->Args({cv::SOLVEPNP_EPNP, 68})
    ->ArgNames({"method", "n"})
    ->Unit(benchmark::kMicrosecond);
#endif

// ---- summary --------------------------------------------------------------------------

// Flops (one per multiply and one per add) of the products and factorisations each case
// needs with the structure of the problem used: 2N equations (the third of each landmark is
// zero), A^T A symmetric, Householder QR 2mn^2 - 2n^3/3 plus its solve.
double qr_flops(double m, double n) {
    return 2 * m * n * n - 2.0 / 3.0 * n * n * n + 4 * m * n + n * n;
}
double camera_flops(double n) { return qr_flops(2 * n, 8) + 2 * (2 * n) * 8 + 1000; }
double solve_flops(double n, double k) {
    return 10 * n * k + 14 * n + 2 * n * k * (k + 1) + 4 * n * k + qr_flops(k, k) + 2 * 204 * k;
}
double fit_flops(double n, int it) {
    return (1 + it) * (camera_flops(n) + solve_flops(n, 29)) + it * solve_flops(n, 60);
}

// What each case needs at least with the structure of the problem (the figure the time is
// held to at the measured product rate): the normal matrix from the six kept basis-sum
// blocks (12 flops per packed entry), its right-hand side, a Cholesky factorisation and
// solve (k^3/3 + 2k^2), the model instance at 68 landmarks... and for the weighted solves of
// the full fit, which cannot use the sums, A^T W A as a symmetric rank update.
double llt_flops(double k) { return k * k * k / 3 + 2 * k * k; }
double needed_solve_flops(double n, double k) {
    return 6 * n * k + 14 * n + 6 * k * (k + 1) + llt_flops(k) + 2 * 204 * k;
}
double needed_fit_flops(double n, int it) {
    return (1 + it) * (camera_flops(n) + needed_solve_flops(n, 29)) +
           it * needed_solve_flops(n, 60) + 2 * 40 * n;
}
double weighted_solve_flops(double n, double k) {
    return 12 * n * k + 2 * n * k * (k + 1) + 4 * n * k + 8 * n + llt_flops(k) + 2 * 204 * k;
}
// The full fit with its defaults (robust: four weighted camera estimates per estimate, on
// 51 inner landmarks first for the set); the pinhole refinement counted as 0.1 MFLOP
// (a few Gauss-Newton steps on 6 parameters).
double full_fit_flops(double n, int it, bool robust = true) {
    const double estimates = robust ? 4 : 1;
    const double robust_estimate = estimates * (camera_flops(n) + 30 * n);
    return estimates * (camera_flops(51) + 30 * 51) + (1 + it) * robust_estimate +
           (1 + it) * weighted_solve_flops(n, 29) + it * weighted_solve_flops(n, 60) +
           2 * 2 * 40 * 68 + 1e5;
}

struct figure {
    double us = 0;
    double allocs = -1;
};

class summary_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, figure> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") continue;
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            figure& f = figures[name];
            if (!aggregate && f.us > 0 && r.repetitions > 1) continue;  // median comes later
            f.us = r.GetAdjustedRealTime();
            const auto a = r.counters.find("allocs");
            if (a != r.counters.end()) f.allocs = a->second;
        }
    }
};

const char* part_name(int p) {
    static const char* names[] = {"camera estimate + view",
                                  "expression step",
                                  "identity step",
                                  "projection (both)",
                                  "weighted expression step (full fit)",
                                  "weighted identity step (full fit)",
                                  "QR of the 29 x 29 normal matrix + solve",
                                  "QR of the 60 x 60 normal matrix + solve",
                                  "LLT of the 29 x 29 normal matrix + solve",
                                  "LLT of the 60 x 60 normal matrix + solve"};
    return names[p];
}

void print_summary(const summary_reporter& rep, double peak_gflops) {
    auto get = [&](const std::string& name) -> const figure* {
        const auto it = rep.figures.find(name);
        return it == rep.figures.end() ? nullptr : &it->second;
    };
    // The rate of a 64 x 64 float product in this run: what the needed flops are held to.
    const figure* gemm = get("gemm64/");
    const double gemm_gflops = gemm ? 2.0 * 64 * 64 * 64 / (gemm->us * 1e-6) * 1e-9 : 0.0;
    std::printf("\n64 x 64 float product: %.2f us, %.1f GFLOP/s on this core in this run\n",
                gemm ? gemm->us : 0.0, gemm_gflops);
    std::printf(
        "\n| case | n | time (us) | reference (us) | speed-up | x solvePnP ITERATIVE |"
        " allocs/call (reference) | MFLOP | %% of peak | MFLOP needed |"
        " x time at product rate |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const int n : {60, 68}) {
        const figure* pnp = get("solvePnP/method:0/n:" + std::to_string(n));
        auto row = [&](const std::string& label, const std::string& key, const std::string& ref_key,
                       double flops, double needed) {
            const figure* f = get(key);
            if (!f) return;
            const figure* r = get(ref_key);
            std::printf("| %s | %d | %.1f | ", label.c_str(), n, f->us);
            if (r)
                std::printf("%.1f | %.2fx | ", r->us, r->us / f->us);
            else
                std::printf("- | - | ");
            if (pnp)
                std::printf("%.3f | ", f->us / pnp->us);
            else
                std::printf("- | ");
            if (f->allocs >= 0 && r && r->allocs >= 0) {
                std::printf("%.0f (%.0f) | ", f->allocs, r->allocs);
            } else if (f->allocs >= 0) {
                std::printf("%.0f | ", f->allocs);
            } else {
                std::printf("- | ");
            }
            if (flops > 0) {
                std::printf("%.3f | %.1f%% | ", flops * 1e-6,
                            100.0 * flops / (f->us * 1e-6) / (peak_gflops * 1e9));
            } else {
                std::printf("- | - | ");
            }
            if (needed > 0 && gemm_gflops > 0) {
                std::printf("%.3f | %.1fx |\n", needed * 1e-6,
                            f->us * 1e-6 / (needed / (gemm_gflops * 1e9)));
            } else {
                std::printf("- | - |\n");
            }
        };
        for (const int it : {0, 1, 3, 5}) {
            const std::string args = "it:" + std::to_string(it) + "/n:" + std::to_string(n);
            row("fit, " + std::to_string(it) + " iterations", "fit/" + args,
                "reference_fit/" + args, fit_flops(n, it), needed_fit_flops(n, it));
        }
        for (const int it : {0, 3}) {
            const std::string args = "it:" + std::to_string(it) + "/n:" + std::to_string(n);
            row("exported face_fit_fit, " + std::to_string(it) + " iterations", "c_api_fit/" + args,
                "", fit_flops(n, it), needed_fit_flops(n, it));
        }
        for (const int learn : {1, 0}) {
            row(std::string(n == 60 ? "full fit (auto set, robust, camera refinement"
                                    : "full fit (all landmarks, robust, camera refinement") +
                    (learn ? ", learned shape)" : ", as version 0.2)"),
                "c_api_full_fit/n:" + std::to_string(n) + "/learn:" + std::to_string(learn), "",
                0.0, full_fit_flops(n, 3));
        }
        for (const int robust : {1, 0}) {
            const std::string set = n == 60 ? "auto set" : "all landmarks";
            const std::string args =
                "n:" + std::to_string(n) + "/robust:" + std::to_string(robust);
            row("full fit, internal (" + set + (robust ? ", robust" : ", robust off") +
                    ", camera refinement)",
                "full_fit/" + args + "/fast:1", "full_fit/" + args + "/fast:0", 0.0,
                full_fit_flops(n, 3, robust != 0));
        }
        for (int p = 0; p <= int(part::llt_identity); ++p) {
            const std::string args = "part:" + std::to_string(p) + "/n:" + std::to_string(n);
            const double flops = p == 0   ? camera_flops(n)
                                 : p == 1 ? solve_flops(n, 29)
                                 : p == 2 ? solve_flops(n, 60)
                                          : 0.0;
            const double needed[] = {camera_flops(n),
                                     needed_solve_flops(n, 29),
                                     needed_solve_flops(n, 60),
                                     0.0,
                                     weighted_solve_flops(n, 29),
                                     weighted_solve_flops(n, 60),
                                     qr_flops(29, 29),
                                     qr_flops(60, 60),
                                     llt_flops(29),
                                     llt_flops(60)};
            row(part_name(p), "part/" + args, "reference_part/" + args, flops, needed[p]);
        }
        const char* methods[] = {"ITERATIVE", "EPNP",  nullptr, nullptr, nullptr,
                                 nullptr,     nullptr, nullptr, "SQPNP"};
        for (const int m : {0, 8, 1}) {
            const std::string key =
                "solvePnP/method:" + std::to_string(m) + "/n:" + std::to_string(n);
            if (get(key)) row(std::string("cv::solvePnP ") + methods[m], key, "", 0.0, 0.0);
        }
    }
    std::printf(
        "\nfull fit rows: n 60 is the automatic set (all 68 near frontal), n 68 all landmarks;"
        " internal rows: reference = the same fit with the straightforward solves and estimates"
        " (full_fit/fast:0); MFLOP needed = the flop floor (every weighted solve from its normal"
        " matrix)\n");
}

std::size_t fitter_bytes(const fit_face68& f) {
    auto m = [](const auto& x) { return std::size_t(x.size()) * sizeof(float); };
    auto model = [&](const basis_model& b) {
        return m(b.mean) + m(b.basis) + m(b.rescaled_basis) + m(b.variances);
    };
    return sizeof(fit_face68) + model(f.shape_model) + model(f.expression_model) +
           f.shape_coeffs.capacity() * sizeof(float) +
           f.expression_coeffs.capacity() * sizeof(float) + m(f.identity_shape) +
           m(f.expression_offset) + m(f.current_shape) +
           f.model_points.capacity() * sizeof(model_point) +
           f.landmark_ids.capacity() * sizeof(int) + f.image_points.capacity() * sizeof(point2);
}

template <typename M>
std::size_t eigen_bytes(const M& m) {
    return std::size_t(m.size()) * sizeof(typename M::Scalar);
}

template <typename T>
std::size_t vector_bytes(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

std::size_t qr_bytes(const Eigen::ColPivHouseholderQR<Eigen::MatrixXf>& qr) {
    const std::size_t k = std::size_t(qr.cols());
    return (k * k + 4 * k) * sizeof(float) + 2 * k * sizeof(int);  // QR, tau, norms, temp, perm
}

std::size_t workspace_bytes(const fit_workspace& ws) {
    std::size_t b = sizeof(fit_workspace);
    for (const basis_sums* sums : {&ws.identity_sums, &ws.expression_sums}) {
        b += std::size_t(basis_sums::slot_count) * 6 *
             std::size_t((sums == &ws.identity_sums ? 60 : 29) *
                         ((sums == &ws.identity_sums ? 60 : 29) + 1) / 2) *
             sizeof(double);
    }
    for (const coeff_solve_workspace* c : {&ws.identity_solve, &ws.expression_solve}) {
        // The Cholesky factor is a K x K matrix as m is.
        b += eigen_bytes(c->at) + eigen_bytes(c->b) + 2 * eigen_bytes(c->m) + eigen_bytes(c->r) +
             eigen_bytes(c->c) + qr_bytes(c->qr);
        // The landmark-major basis copy and the expression solve's landmark Gram table.
        b += eigen_bytes(c->landmark_rows) + eigen_bytes(c->landmark_grams) +
             eigen_bytes(c->gram_weights) + eigen_bytes(c->gram_sum);
    }
    for (const auto* wb : {&ws.frame_weights, &ws.preliminary_weights}) {
        b += vector_bytes(wb->base) + vector_bytes(wb->robust) + vector_bytes(wb->combined);
    }
    b += vector_bytes(ws.projected) + vector_bytes(ws.frontal) + vector_bytes(ws.preliminary_ids) +
         vector_bytes(ws.preliminary_points) + vector_bytes(ws.preliminary_model_points) +
         vector_bytes(ws.all_ids) + vector_bytes(ws.all_points) + vector_bytes(ws.all_projected) +
         vector_bytes(ws.all_frontal);
    return b;
}

std::size_t snapshot_bytes(const fitter_snapshot& s) {
    return sizeof s + vector_bytes(s.shape_coeffs) + vector_bytes(s.expression_coeffs) +
           eigen_bytes(s.identity_shape) + eigen_bytes(s.expression_offset) +
           eigen_bytes(s.current_shape) + vector_bytes(s.model_points) +
           vector_bytes(s.landmark_ids) + vector_bytes(s.image_points);
}

// The camera estimate's system, right-hand side and decomposition, fixed for 68 landmarks.
std::size_t camera_stack_bytes() {
    using system = Eigen::Matrix<float, Eigen::Dynamic, 8, Eigen::ColMajor, 136, 8>;
    using rhs = Eigen::Matrix<float, Eigen::Dynamic, 1, Eigen::ColMajor, 136, 1>;
    return sizeof(system) + sizeof(rhs) + sizeof(Eigen::ColPivHouseholderQR<system>);
}

}  // namespace

int main(int argc, char** argv) {
    // Peak of one core for the library's instruction set (x86-64 baseline, SSE2: four-wide
    // multiplies and adds, two of each per cycle on the cores this was measured on) at the
    // clock given here, in GHz; override with FACE_FIT_PEAK_GFLOPS.
    double peak_gflops = 16.0 * 2.45;
    if (const char* p = std::getenv("FACE_FIT_PEAK_GFLOPS")) peak_gflops = std::atof(p);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    print_summary(reporter, peak_gflops);
    fit_face68 f;
    fitter_storage storage;
    if (checked_initial(f, storage, nullptr) != 0) std::abort();
    std::array<float, 136> lm = frames()[0].landmarks;
    float rotation[4], frontal[136], error;
    checked_fit(f, storage, rotation, frontal, &error, 640, 480, lm.data(), 3, 1);
    face_fit_result result;
    result.struct_size = sizeof result;
    full_fit_state state;
    full_fit(&f, storage, state, nullptr, frames()[0].landmarks.data(), 640, 480, &result);
    // Conjugate-gradient steps per weighted solve over the benchmark frames with defaults.
    for (const frame_case& fr : frames()) {
        full_fit(&f, storage, state, nullptr, fr.landmarks.data(), fr.width, fr.height, &result);
    }
    for (const coeff_solve_workspace* c :
         {&storage.workspace.identity_solve, &storage.workspace.expression_solve}) {
        std::printf("%s solves: %ld by conjugate gradients, %.2f steps each, %ld fell back to "
                    "Cholesky; %ld from the landmark Gram table\n",
                    c == &storage.workspace.identity_solve ? "identity" : "expression",
                    c->cg_solves, double(c->cg_steps) / double(std::max(c->cg_solves, 1L)),
                    c->cg_fallbacks, c->gram_solves);
    }
    std::printf(
        "\nbytes a handle occupies after frames of fit and the full fit: %zu = fitter %zu "
        "(object %zu + heap) + working storage %zu + snapshot %zu; nothing per thread "
        "(a fit uses about %zu bytes of stack for the camera estimate's fixed-size "
        "system)\npeak used for %% of peak: %.1f GFLOP/s\n",
        fitter_bytes(f) + workspace_bytes(storage.workspace) + snapshot_bytes(storage.snapshot),
        fitter_bytes(f), sizeof(fit_face68), workspace_bytes(storage.workspace),
        snapshot_bytes(storage.snapshot), camera_stack_bytes(), peak_gflops);
    benchmark::Shutdown();
    return 0;
}
