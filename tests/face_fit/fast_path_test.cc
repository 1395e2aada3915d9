// The fast fit path against the straightforward implementation kept in tests/reference, and
// its promise of no heap allocation per call once a fitter has run a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "camera/estimate_view.h"
#include "camera/project_points.h"
#include "face_fit/checked_fit.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_with_workspace.h"
#include "fitting/fitting_steps.h"
#include "full_fit/full_fit.h"
#include "full_fit/options.h"
#include "reference/reference.h"
#include "support/allocating_steps.h"
#include "support/full_fit_support.h"
#include "support/heap_hook.h"
#include "support/real_landmarks.h"
#include "support/synthetic_frame.h"

// Allocations made while `counting` is set on a thread are counted (tests/support/heap_hook.h).
namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

bool face_fit::test_support::heap_event() noexcept {
    if (counting) ++allocations;
    return false;
}

namespace face_fit {
namespace {

using namespace face_fit::test_support;

struct frame_case {
    std::string name;
    std::array<float, 136> landmarks;
    int width;
    int height;
};

// Synthetic faces of random identity and expression under varied poses, with and without
// landmark noise, and the real detections.
std::vector<frame_case> equivalence_frames(const fit_face68& fitter) {
    std::vector<frame_case> frames;
    const pose poses[] = {{0, 0, 0},     {25, 5, -3},  {-40, -8, 6},   {60, 10, 4},
                          {-65, 4, -10}, {10, 20, 15}, {-15, -18, -12}};
    rng random(4242);
    int k = 0;
    for (const pose& p : poses) {
        const Eigen::VectorXf shape =
            fitter.shape_model.instance(random_coeffs(60, 0.8f, random)) +
            fitter.expression_model.instance(random_coeffs(29, 0.6f, random));
        const float noise = (k % 2) ? 1.5f : 0.0f;
        const frame f = project_shape(shape, rotation_of(p), 0.0025f + 0.0004f * float(k), 640, 480,
                                      noise, random);
        frames.push_back({"synthetic_" + std::to_string(k++), f.landmarks, f.width, f.height});
    }
    for (const std::string& name : real_set_names()) {
        const real_set s = load_real_set(name);
        frames.push_back({name, s.landmarks, s.width, s.height});
    }
    return frames;
}

struct outputs {
    std::array<float, 4> rotation;
    std::array<float, 136> frontal;
    std::array<float, 136> landmarks;
    float error;
};

outputs run(int (*fit)(fit_face68&, const frame_case&, int, std::uint8_t, outputs&),
            fit_face68& fitter, const frame_case& f, int iterations, std::uint8_t all) {
    outputs out{};
    out.frontal.fill(-1.0f);  // entries of unused landmarks must stay as they are
    out.landmarks = f.landmarks;
    EXPECT_EQ(fit(fitter, f, iterations, all, out), 0);
    return out;
}

// The fast path as the exported functions run it, on working storage kept across calls
// (prepared for the first fitter's models; every fitter here holds the same models).
int fast_fit(fit_face68& fitter, const frame_case& f, int iterations, std::uint8_t all,
             outputs& out) {
    static fit_workspace ws;
    return fit_with_workspace(fitter, ws, out.rotation.data(), out.frontal.data(), &out.error,
                              f.width, f.height, out.landmarks.data(), iterations, all);
}

int reference_fit(fit_face68& fitter, const frame_case& f, int iterations, std::uint8_t all,
                  outputs& out) {
    return reference::fit(fitter, out.rotation.data(), out.frontal.data(), &out.error, f.width,
                          f.height, out.landmarks.data(), iterations, all);
}

float max_abs_diff(const float* a, const float* b, std::size_t n) {
    float d = 0.0f;
    for (std::size_t i = 0; i < n; ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Tolerances for one call from the same state. The two paths sum the same products in a
// different order, so they differ by float rounding, carried through the conditioning of
// the solves (the expression model's normal matrix is ill-conditioned) and of the camera
// re-estimates of the iterations. Worst seen with the embedded model: coefficients 9e-5,
// quaternion 2e-6, fitted landmarks 7e-4 px, frontal 6e-3 px, error 5e-5 relative. The
// frontal points are not pinned by the data: they drop the rotation that the camera's
// translation (fitted on points that are not centred) compensates, so they carry more of
// the rounding; 2e-2 px is 3e-5 of the image width.
constexpr float coeff_tol = 5e-4f;      // standard deviations
constexpr float rotation_tol = 1e-5f;   // quaternion components
constexpr float pixel_tol = 5e-3f;      // fitted landmarks, pixels
constexpr float frontal_tol = 2e-2f;    // frontal landmarks, pixels
constexpr float error_rel_tol = 2e-4f;  // fitting error, relative

// Each call starts both paths from the same fitter state (the reference's state of the
// previous call), so the tolerances stay those of one call and do not compound.
TEST(FastPath, AgreesWithTheReferenceOnSyntheticAndRealFrames) {
    fit_face68 ref;
    ASSERT_EQ(fit_initial(ref, nullptr), 0);
    const std::vector<frame_case> frames = equivalence_frames(ref);
    float worst[5] = {};  // coefficients, rotation, landmarks, frontal, error
    for (const frame_case& f : frames) {
        for (const int iterations : {0, 1, 3, 5}) {
            for (const std::uint8_t all : {std::uint8_t{0}, std::uint8_t{1}}) {
                SCOPED_TRACE(::testing::Message()
                             << f.name << " iterations " << iterations << " all " << int(all));
                fit_face68 fast = ref;
                const outputs want = run(reference_fit, ref, f, iterations, all);
                const outputs got = run(fast_fit, fast, f, iterations, all);

                ASSERT_EQ(fast.landmark_ids, ref.landmark_ids);
                const float dc = std::max(
                    max_abs_diff(fast.shape_coeffs.data(), ref.shape_coeffs.data(), 60),
                    max_abs_diff(fast.expression_coeffs.data(), ref.expression_coeffs.data(), 29));
                const float dq = max_abs_diff(got.rotation.data(), want.rotation.data(), 4);
                const float dl = max_abs_diff(got.landmarks.data(), want.landmarks.data(), 136);
                const float df = max_abs_diff(got.frontal.data(), want.frontal.data(), 136);
                const float de = std::abs(got.error - want.error) / std::max(want.error, 1e-6f);
                EXPECT_LE(dc, coeff_tol);
                EXPECT_LE(dq, rotation_tol);
                EXPECT_LE(dl, pixel_tol);
                EXPECT_LE(df, frontal_tol);
                EXPECT_LE(de, error_rel_tol);
                const float d[5] = {dc, dq, dl, df, de};
                for (int i = 0; i < 5; ++i) worst[i] = std::max(worst[i], d[i]);
            }
        }
    }
    std::printf(
        "worst differences: coeffs %.3g sd, rotation %.3g, landmarks %.3g px, "
        "frontal %.3g px, error %.3g (relative)\n",
        worst[0], worst[1], worst[2], worst[3], worst[4]);
}

// The parts on their own, on the state a real frame leaves: the camera and the solve, each
// from identical inputs.
TEST(FastPath, PartsAgreeWithTheReference) {
    fit_face68 f;
    ASSERT_EQ(fit_initial(f, nullptr), 0);
    for (const std::string& name : {std::string("astronaut_f0"), std::string("sample3_f2")}) {
        SCOPED_TRACE(name);
        real_set s = load_real_set(name);
        float rot[4], frontal[136], error;
        ASSERT_EQ(fit(f, rot, frontal, &error, s.width, s.height, s.landmarks.data(), 3, 0), 0);

        scaled_orthographic_camera cam, ref_cam;
        view_params view, ref_view;
        affine_camera affine, ref_affine;
        estimate_view(s.width, s.height, f.image_points, f.model_points, cam, view, affine);
        reference::estimate_view(s.width, s.height, f.image_points, f.model_points, ref_cam,
                                 ref_view, ref_affine);
        EXPECT_LE((cam.rotation - ref_cam.rotation).cwiseAbs().maxCoeff(), 1e-6f);
        EXPECT_NEAR(cam.scale, ref_cam.scale, 1e-6f * ref_cam.scale);
        EXPECT_NEAR(cam.tx, ref_cam.tx, 1e-5f * (1.0f + std::abs(ref_cam.tx)));
        EXPECT_NEAR(cam.ty, ref_cam.ty, 1e-5f * (1.0f + std::abs(ref_cam.ty)));
        EXPECT_LE((affine - ref_affine).cwiseAbs().maxCoeff(),
                  1e-5f * ref_affine.cwiseAbs().maxCoeff());

        const Eigen::VectorXf base = f.expression_offset + f.shape_model.mean;
        for (const float reg : {30.0f, 0.5f}) {
            const std::vector<float> c = solve_coeffs_linear(
                f.shape_model, ref_affine, f.image_points, f.landmark_ids, base, reg);
            const std::vector<float> rc = reference::solve_coeffs_linear(
                f.shape_model, ref_affine, f.image_points, f.landmark_ids, base, reg);
            ASSERT_EQ(c.size(), rc.size());
            EXPECT_LE(max_abs_diff(c.data(), rc.data(), c.size()), 1e-4f) << "reg " << reg;
        }
    }
}

// Good frames, fitted in a sequence with every iteration count and both landmark sets, pass
// the checks of the exported path and give fit_face68::fit's results bit for bit.
TEST(FastPath, CheckedFitAcceptsGoodFramesWithTheResultsOfFit) {
    fit_face68 plain;
    ASSERT_EQ(fit_initial(plain, nullptr), 0);
    fit_face68 checked;
    fitter_storage storage;
    ASSERT_EQ(checked_initial(checked, storage, nullptr), 0);
    std::vector<frame_case> frames = equivalence_frames(plain);
    // Each setting over the whole sequence, as a host runs it. And the benchmark's synthetic
    // faces (expression-only fits of these leave up to 0.28 of
    // the spread as residual: an earlier bound of 0.25 refused one).
    const pose poses[] = {{0, 0, 0},    {20, 5, -3},  {-35, -8, 6},    {50, 10, 4},
                          {-60, 4, -8}, {10, 18, 12}, {-15, -15, -10}, {35, -5, 2}};
    rng random(2024);
    for (const pose& p : poses) {
        const Eigen::VectorXf shape =
            plain.shape_model.instance(random_coeffs(60, 0.8f, random)) +
            plain.expression_model.instance(random_coeffs(29, 0.6f, random));
        const frame fr = project_shape(shape, rotation_of(p), 0.0025f, 640, 480, 1.0f, random);
        frames.push_back({"bench_" + std::to_string(frames.size()), fr.landmarks, 640, 480});
    }
    for (const int iterations : {0, 1, 3}) {
        for (const std::uint8_t all : {std::uint8_t{0}, std::uint8_t{1}}) {
            for (const frame_case& f : frames) {
                {
                    SCOPED_TRACE(::testing::Message()
                                 << f.name << " iterations " << iterations << " all " << int(all));
                    const outputs want = run(fast_fit, plain, f, iterations, all);
                    outputs got{};
                    got.frontal.fill(-1.0f);
                    got.landmarks = f.landmarks;
                    ASSERT_EQ(checked_fit(checked, storage, got.rotation.data(), got.frontal.data(),
                                          &got.error, f.width, f.height, got.landmarks.data(),
                                          iterations, all),
                              0);
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
                }
            }
        }
    }
}

// After one frame the fitter and its storage hold all they need: later calls, with either
// landmark set and any number of iterations, make no heap allocation, on the thread of the
// first frame or any other (nothing is kept per thread).
TEST(FastPath, NoHeapAllocationPerCallAfterTheFirstFrame) {
    fit_face68 fitter;
    fitter_storage storage;
    ASSERT_EQ(checked_initial(fitter, storage, nullptr), 0);
    const std::vector<frame_case> frames = equivalence_frames(fitter);
    float rot[4], frontal[136], error;
    std::array<float, 136> landmarks = frames[0].landmarks;
    ASSERT_EQ(checked_fit(fitter, storage, rot, frontal, &error, 640, 480, landmarks.data(), 1, 0),
              0);

    long worst = 0;
    for (const frame_case& f : frames) {
        for (const int iterations : {0, 3, 5}) {
            for (const std::uint8_t all : {std::uint8_t{0}, std::uint8_t{1}}) {
                landmarks = f.landmarks;
                int rc = -1;
                const auto call = [&] {
                    allocations = 0;
                    counting = true;
                    rc = checked_fit(fitter, storage, rot, frontal, &error, f.width, f.height,
                                     landmarks.data(), iterations, all);
                    counting = false;
                };
                long on_other_thread = 0;
                std::thread([&] {
                    call();
                    on_other_thread = allocations;
                }).join();
                EXPECT_EQ(on_other_thread, 0);
                landmarks = f.landmarks;
                call();
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(allocations, 0)
                    << f.name << " iterations " << iterations << " all " << int(all);
                worst = std::max(worst, allocations);
            }
        }
    }
    std::printf("heap allocations per fit call after the first frame: %ld\n", worst);

    // The hook sees the allocations that do happen: the reference allocates its working
    // matrices (Eigen, through malloc) on every call.
    landmarks = frames[0].landmarks;
    allocations = 0;
    counting = true;
    reference::fit(fitter, rot, frontal, &error, 640, 480, landmarks.data(), 1, 0);
    counting = false;
    EXPECT_GT(allocations, 20);
}

// The full fit shares the fitter's storage: after one frame, frames with every landmark set,
// robust or not, weighted or not, make no heap allocation either.
TEST(FastPath, FullFitMakesNoHeapAllocationPerCallAfterTheFirstFrame) {
    fit_face68 fitter;
    fitter_storage storage;
    full_fit_state state;
    ASSERT_EQ(checked_initial(fitter, storage, nullptr), 0);
    const std::vector<frame_case> frames = equivalence_frames(fitter);
    std::array<float, 68> weights;
    for (int k = 0; k < 68; ++k) weights[std::size_t(k)] = k % 3 == 0 ? 0.5f : 1.0f;
    face_fit_result result;
    result.struct_size = sizeof result;
    ASSERT_EQ(
        full_fit(&fitter, storage, state, nullptr, frames[0].landmarks.data(), 640, 480, &result),
        FACE_FIT_OK);
    long worst = 0;
    for (const frame_case& f : frames) {
        for (const int set : {FACE_FIT_LANDMARKS_AUTO, FACE_FIT_LANDMARKS_ALL,
                              FACE_FIT_LANDMARKS_VISIBLE_HALF, FACE_FIT_LANDMARKS_INNER}) {
            for (const int variant : {0, 1, 2}) {  // robust; plain (fit's steps); weighted
                face_fit_options o = default_options();
                o.landmark_set = set;
                o.robust = variant == 0;
                o.weights = variant == 2 ? weights.data() : nullptr;
                allocations = 0;
                counting = true;
                const int status = full_fit(&fitter, storage, state, &o, f.landmarks.data(),
                                            f.width, f.height, &result);
                counting = false;
                ASSERT_EQ(status, FACE_FIT_OK) << f.name;
                EXPECT_EQ(allocations, 0) << f.name << " set " << set << " variant " << variant;
                worst = std::max(worst, allocations);
            }
        }
    }
    std::printf("heap allocations per full fit call after the first frame: %ld\n", worst);
}

// The full fit's fast solves and estimates (conjugate gradients from the previous
// coefficients, centred camera estimates, weights 1 for unweighted frames outside fit's own
// sets) against the straightforward ones (Cholesky, QR, fit's code), on the real sets as a
// sequence (the warm
// starts carrying over), every landmark set, robust or not, weighted or not: the angles
// within 0.01 degrees, the fitted landmarks within 0.05 % of the eye distance, the camera
// distance within 0.05 % (measured: 0.0005 degrees, 0.001 %, below 0.001 %).
TEST(FastPath, FullFitFastSolvesAgreeWithTheStraightforwardOnes) {
    std::vector<real_set> sets;
    for (const std::string& name : real_set_names()) sets.push_back(load_real_set(name));
    std::array<float, 68> weights;
    for (int k = 0; k < 68; ++k) weights[std::size_t(k)] = k % 4 == 1 ? 0.4f : 1.0f;
    double worst_angle = 0, worst_point = 0, worst_distance = 0;
    for (const int set : {FACE_FIT_LANDMARKS_AUTO, FACE_FIT_LANDMARKS_ALL,
                          FACE_FIT_LANDMARKS_VISIBLE_HALF, FACE_FIT_LANDMARKS_INNER}) {
        for (const int variant : {0, 1, 2}) {  // robust; plain; weighted
            face_fit_options o = options_for(set, variant == 0);
            o.weights = variant == 2 ? weights.data() : nullptr;
            full_fitter fast, plain;
            plain.storage.workspace.use_fast_solves(false);
            for (int pass = 0; pass < 2; ++pass) {
                for (const real_set& s : sets) {
                    SCOPED_TRACE(s.name + " set " + std::to_string(set) + " variant " +
                                 std::to_string(variant));
                    const face_fit_result a = fast.fit(s.landmarks, s.width, s.height, o);
                    const face_fit_result b = plain.fit(s.landmarks, s.width, s.height, o);
                    ASSERT_EQ(a.status, FACE_FIT_OK);
                    ASSERT_EQ(b.status, FACE_FIT_OK);
                    ASSERT_EQ(a.landmark_set, b.landmark_set);
                    const double angle = std::max(
                        {std::abs(a.yaw - b.yaw), std::abs(a.pitch - b.pitch),
                         std::abs(a.roll - b.roll), std::abs(a.camera_yaw - b.camera_yaw),
                         std::abs(a.camera_pitch - b.camera_pitch),
                         std::abs(a.camera_roll - b.camera_roll)});
                    const float* l = s.landmarks.data();
                    const double eye = std::hypot(l[90] - l[72], l[91] - l[73]);
                    double point = 0;
                    for (int k = 0; k < 68; ++k) {
                        point = std::max(point, std::hypot(a.fitted[2 * k] - b.fitted[2 * k],
                                                           a.fitted[2 * k + 1] -
                                                               b.fitted[2 * k + 1]) /
                                                    eye);
                    }
                    const double distance = std::abs(a.distance - b.distance) / b.distance;
                    EXPECT_LT(angle, 0.01);
                    EXPECT_LT(point, 0.0005);
                    EXPECT_LT(distance, 0.0005);
                    worst_angle = std::max(worst_angle, angle);
                    worst_point = std::max(worst_point, point);
                    worst_distance = std::max(worst_distance, distance);
                }
            }
        }
    }
    std::printf("fast against straightforward full fit: angles %.4f deg, points %.5f eye "
                "distances, distance %.5f\n",
                worst_angle, worst_point, worst_distance);
}

// The warm starts are the fitter's own coefficients: face_fit_clear resets them (a cleared
// fitter fits as a new one, bit for bit) and a refused frame leaves them as they were (the
// next frame comes out as if the refused one had never been given).
TEST(FastPath, FullFitWarmStartIsClearedAndUntouchedByARefusal) {
    std::vector<real_set> sets;
    for (const std::string& name : real_set_names()) sets.push_back(load_real_set(name));
    ASSERT_GE(sets.size(), 3u);
    const face_fit_options o = default_options();
    auto same = [](const face_fit_result& a, const face_fit_result& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    const real_set& s0 = sets[0];
    const real_set& s1 = sets[1];
    full_fitter fresh;
    const face_fit_result r0 = fresh.fit(s0.landmarks, s0.width, s0.height, o);
    const face_fit_result r1 = fresh.fit(s1.landmarks, s1.width, s1.height, o);

    full_fitter used, refused;
    for (const real_set& s : sets) used.fit(s.landmarks, s.width, s.height, o);
    used.clear();
    EXPECT_TRUE(same(used.fit(s0.landmarks, s0.width, s0.height, o), r0));
    EXPECT_TRUE(same(used.fit(s1.landmarks, s1.width, s1.height, o), r1));

    // A non-finite landmark in use is refused after the set was chosen; a frame whose every
    // point lies on one line is refused as degenerate.
    refused.fit(s0.landmarks, s0.width, s0.height, o);
    std::array<float, 136> bad = s1.landmarks;
    bad[2 * 40] = std::nanf("");
    EXPECT_EQ(refused.fit(bad, s1.width, s1.height, o).status, FACE_FIT_NON_FINITE_LANDMARK);
    std::array<float, 136> line = s1.landmarks;
    for (int k = 0; k < 68; ++k) line[std::size_t(2 * k + 1)] = 200.0f;
    EXPECT_NE(refused.fit(line, s1.width, s1.height, o).status, FACE_FIT_OK);
    EXPECT_TRUE(same(refused.fit(s1.landmarks, s1.width, s1.height, o), r1));
}

}  // namespace
}  // namespace face_fit
