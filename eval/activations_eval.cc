/*
 * Measures how well the fitter's blendshape outputs recover the expression actions played in
 * synthetic landmark sequences, and lays the result out as report tables. For each neutral mode,
 * one worker per face kind generates sequences, fits them frame by frame and sorts the outputs
 * into its own set of samples. Once the workers are joined, the samples are reduced to
 * correlations, errors and quantiles. Workers share the models by const reference and write to
 * separate slots, so no lock is needed, but the tables may only be built after the last join.
 */
#include "activations_eval.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "face_fit/face_fit.h"
#include "model/blendshape_names.h"
#include "statistics.h"

namespace face_fit::eval {
namespace {

// Besides sizing the arrays, K is the action number one past the last activation, which run_face
// uses for a sequence that plays nothing.
constexpr int K = FACE_FIT_BLENDSHAPE_COUNT;
constexpr float neutral_truth = 0.01f;  // below this every action counts as not played

// What one face's frames gave, per activation.
struct samples {
    // Filled in pairs: entry i of truth[k] and entry i of estimate[k] come from the same frame,
    // which the correlation and the mean absolute error rely on.
    std::array<std::vector<double>, K> truth, estimate;  // frames of sequences playing k
    std::array<std::vector<double>, K> on_neutral;       // frames with nothing played
    std::array<std::vector<double>, K> on_neutral_clean; // the same without landmark noise
    std::array<std::vector<double>, K> first;            // first frames of the sequences
    std::array<std::vector<double>, K> cross;            // k alone at >= 0.3: largest other
    // The braces matter: the counters are only ever incremented, so they must start at zero.
    std::array<std::array<int, K>, K> cross_by{};        // [k][j]: frames on which j was it
    std::vector<double> neutral_largest;                 // neutral sequences: largest of all
    std::vector<double> neutral_largest_clean;           // the same without landmark noise
    int refused = 0, frames = 0;
};

// The index is the one run_face casts to face_kind, so the order here has to follow that enum.
// There is no range check: f must be 0 to 3.
const char* face_label(int f) {
    static const char* names[] = {"own", "foreign", "deep", "shallow"};
    return names[f];
}

// calibrate: the host takes each sequence's first frame (nothing played) as the neutral;
// that frame is then left out of the figures.
void run_face(const face_models& models, int face, int per_action, int frames, std::uint64_t seed,
              bool calibrate, samples& out) {
    // One handle serves all sequences of this face and belongs to this call alone, so workers for
    // different faces never touch the same fitter.
    face_fit_fitter* h = face_fit_create();
    if (!h || face_fit_initial(h, nullptr) != 0) return;
    // Each face starts its own run of seeds, 7919 apart, and every sequence takes the next one.
    // Face 2 starts at seed + 15838. Both neutral modes pass the same seed, so they are compared
    // on identical sequence specs.
    std::uint64_t s = seed + 7919 * std::uint64_t(face);
    for (int camera = 0; camera < 2; ++camera)
        for (const double noise : {0.0, 0.01})
            for (int action = 0; action <= K; ++action)  // K: a neutral face
                for (int n = 0; n < per_action; ++n) {
                    sequence_spec spec{face_kind(face), camera_kind(camera), noise, frames, false, s++};
                    spec.actions = true;
                    spec.action = action;
                    const sequence seq = make_sequence(models, spec);
                    // The handle still carries state from the previous sequence. Without the
                    // clear, one sequence's face would leak into the figures of the next.
                    face_fit_clear(h);
                    face_fit_options o;
                    face_fit_default_options(&o, sizeof o);
                    // Only the second camera's focal length is passed to the fitter; for the first
                    // camera the option keeps its default.
                    if (camera == 1) o.focal_length = float(seq.focal_px);
                    // Collected over the whole sequence before any fitting, because a frame on
                    // which k rests at 0 still belongs to k's truth and estimate if k is played on
                    // another frame. The rest phases give the correlation its low end.
                    std::array<bool, K> played{};
                    for (const truth_frame& f : seq.frames)
                        for (int k = 0; k < K; ++k) played[k] = played[k] || f.actions[k] > 0.0f;
                    for (std::size_t i = 0; i < seq.frames.size(); ++i) {
                        const truth_frame& f = seq.frames[i];
                        face_fit_result r;
                        std::memset(&r, 0, sizeof r);
                        r.struct_size = sizeof r;
                        // Counted before the fit, so the total includes refused frames and the
                        // calibration frame, neither of which yields samples.
                        ++out.frames;
                        if (face_fit_fit_frame(h, &o, f.landmarks.data(), seq.width, seq.height,
                                               &r) != FACE_FIT_OK) {
                            ++out.refused;
                            continue;
                        }
                        // The neutral is set after the fit of this frame has succeeded, since it
                        // is taken from the handle and no landmarks are passed. Skipping the rest
                        // leaves out.first empty in this mode.
                        if (calibrate && i == 0) {
                            face_fit_set_neutral_expression(h);
                            continue;
                        }
                        // alone holds the last action at or above neutral_truth and means
                        // something only when on is 1. With actions 0.4 and 0.005, on is 1 and the
                        // frame can count for cross-talk; with 0.4 and 0.02, on is 2 and it
                        // cannot.
                        int on = 0, alone = -1;
                        for (int k = 0; k < K; ++k)
                            if (f.actions[k] >= neutral_truth) {
                                ++on;
                                alone = k;
                            }
                        for (int k = 0; k < K; ++k) {
                            if (played[k]) {
                                out.truth[k].push_back(f.actions[k]);
                                out.estimate[k].push_back(r.blendshapes[k]);
                            }
                            // The first frame is where the rest level starts (it reads
                            // its raw values): apart.
                            if (on == 0 && i == 0) out.first[k].push_back(r.blendshapes[k]);
                            if (on == 0 && i > 0) out.on_neutral[k].push_back(r.blendshapes[k]);
                            if (on == 0 && i > 0 && noise == 0.0)
                                out.on_neutral_clean[k].push_back(r.blendshapes[k]);
                        }
                        if (on == 1 && f.actions[alone] >= 0.3f) {
                            // Starting at 0 with a strict comparison means that a frame where no
                            // other activation is above 0 adds a 0 to cross but names no culprit
                            // in cross_by. The counts in cross_by[alone] can therefore sum to less
                            // than the size of cross[alone].
                            double m = 0.0;
                            int by = -1;
                            for (int k = 0; k < K; ++k)
                                if (k != alone && r.blendshapes[k] > m) {
                                    m = r.blendshapes[k];
                                    by = k;
                                }
                            out.cross[alone].push_back(m);
                            if (by >= 0) ++out.cross_by[alone][by];
                        }
                        if (action == K && i > 0) {
                            const double m = *std::max_element(r.blendshapes, r.blendshapes + K);
                            out.neutral_largest.push_back(m);
                            if (noise == 0.0) out.neutral_largest_clean.push_back(m);
                        }
                    }
                }
    face_fit_destroy(h);
}

// Pearson correlation in two passes, means first. Returns NaN for fewer than 3 samples or when
// either side is constant, where the ratio has no value. It ignores scale: truth 0, 0.5, 1 against
// estimates 0, 0.25, 0.5 gives r = 1.
double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    if (n < 3) return std::nan("");
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : std::nan("");
}

double mean_absolute_error(const std::vector<double>& x, const std::vector<double>& y) {
    double e = 0;
    for (std::size_t i = 0; i < x.size(); ++i) e += std::fabs(x[i] - y[i]);
    return x.empty() ? std::nan("") : e / double(x.size());
}

// Matches by prefix, so one entry covers every variant of a name: mouthSmile also takes in
// mouthSmileLeft.
bool is_target(const std::string& name) {
    for (const char* t : {"jawOpen", "mouthSmile", "eyeBlink", "browInnerUp", "mouthPucker"})
        if (name.rfind(t, 0) == 0) return true;
    return false;
}

}  // namespace

static std::vector<table> face_tables(const std::array<samples, face_kind_count>& per_face,
                                      int per_action, int frames, const std::string& mode);

// Runs the whole evaluation twice, first with the fitted identity as the neutral, then with the
// calibrated one, and appends the four tables of each run in that order.
std::vector<table> activation_tables(const face_models& models, int per_action, int frames,
                                     std::uint64_t seed, int threads) {
    std::vector<table> out;
    for (const bool calibrate : {false, true}) {
        std::array<samples, face_kind_count> per_face;
        std::vector<std::thread> pool;
        for (int face = 0; face < face_kind_count; ++face) {
            pool.emplace_back([&, face] {
                run_face(models, face, per_action, frames, seed, calibrate, per_face[face]);
            });
            // Workers run in batches: a full batch is joined before the next face starts. With 4
            // faces and 3 threads, three run together and the fourth is picked up by the join
            // after the loop. A thread count of 0 or less is treated as 1.
            if (int(pool.size()) >= std::max(1, threads)) {
                for (std::thread& t : pool) t.join();
                pool.clear();
            }
        }
        // Must come before per_face is read, and before pool goes out of scope, since destroying a
        // joinable std::thread terminates the program.
        for (std::thread& t : pool) t.join();
        const std::string mode = calibrate ? "neutral calibrated on the first frame"
                                           : "neutral = fitted identity";
        for (const table& t : face_tables(per_face, per_action, frames, mode)) out.push_back(t);
    }
    return out;
}

// Reduces the samples of one neutral mode to its four tables. The detail table covers every
// activation, while the targets and diagnosis tables keep only those that is_target accepts.
static std::vector<table> face_tables(const std::array<samples, face_kind_count>& per_face,
                                      int per_action, int frames, const std::string& mode) {
    table detail;
    detail.title = "Expression activations, " + mode +
                   ": against played actions (correlation, mean absolute error, p95 on neutral "
                   "frames, p95 cross-talk)";
    detail.header = {"activation"};
    for (int f = 0; f < face_kind_count; ++f)
        for (const char* c : {" r", " MAE", " neutral p95", " cross p95"})
            detail.header.push_back(std::string(face_label(f)) + c);
    table targets;
    targets.title = "Expression activations, " + mode +
                    ": targets (r >= 0.9 and neutral p95 <= 0.1 on every face)";
    targets.header = {"activation", "worst r", "worst neutral p95", "met"};
    int missed = 0;
    for (int k = 0; k < K; ++k) {
        const std::string name = blendshape_name(k);
        std::vector<std::string> row{name};
        double worst_r = 1.0, worst_p95 = 0.0;
        for (int f = 0; f < face_kind_count; ++f) {
            const samples& s = per_face[f];
            const double r = correlation(s.truth[k], s.estimate[k]);
            const double p95 = quantile(s.on_neutral[k], 0.95);
            row.push_back(cell(r));
            row.push_back(cell(mean_absolute_error(s.truth[k], s.estimate[k]), 3));
            row.push_back(cell(p95, 3));
            row.push_back(cell(quantile(s.cross[k], 0.95), 2));
            // A NaN correlation on any face counts as the worst possible value, and it sticks: r
            // of 0.95, NaN, 0.97 gives 0.95, then -1, then min(-1, 0.97) = -1, so the target is
            // reported as missed.
            worst_r = std::isnan(r) ? -1.0 : std::min(worst_r, r);
            worst_p95 = std::max(worst_p95, p95);
        }
        detail.rows.push_back(row);
        if (is_target(name)) {
            const bool met = worst_r >= 0.9 && worst_p95 <= 0.1;
            missed += met ? 0 : 1;
            targets.rows.push_back({name, cell(worst_r), cell(worst_p95, 3), met ? "yes" : "no"});
        }
    }
    targets.note = std::to_string(missed) + " of " + std::to_string(targets.rows.size()) +
                   " target activations missed. " + std::to_string(per_action) +
                   " sequences of " + std::to_string(frames) + " frames per action and face, each camera and noise 0 and 1 %"
                   " of the eye distance; r and MAE over the frames of sequences playing the "
                   "action, neutral p95 over frames playing nothing after a sequence's first (where "
                   "the rest level starts; the diagnosis shows them), cross-talk the largest "
                   "other activation while the action plays alone at 0.3 or more.";
    table turning;
    turning.title = "Expression activations, " + mode +
                    ": a neutral face turning (yaw +-40, pitch +-25, roll +-20; target: every "
                    "activation <= 0.15)";
    turning.header = {"face", "frames", "p95 of the largest", "largest", "largest, no noise",
                      "refused frames (all sequences)"};
    for (int f = 0; f < face_kind_count; ++f) {
        const samples& s = per_face[f];
        // The empty case is handled apart because max_element would return end(), which must not
        // be dereferenced.
        const double most = s.neutral_largest.empty()
                                ? std::nan("")
                                : *std::max_element(s.neutral_largest.begin(),
                                                    s.neutral_largest.end());
        turning.rows.push_back({face_label(f), std::to_string(s.neutral_largest.size()),
                                cell(quantile(s.neutral_largest, 0.95), 3), cell(most, 3),
                                cell(quantile(s.neutral_largest_clean, 1.0), 3),
                                std::to_string(s.refused) + " of " + std::to_string(s.frames)});
    }
    // Where the target activations lose: the neutral p95 without landmark noise next to the
    // one over both noise levels (a neutral that is off shows without noise too), and which
    // other activation takes the signal most often while the action plays alone.
    table diagnosis;
    diagnosis.title = "Expression activations, " + mode +
                      ": target activations, neutral p95 without noise / with both noise levels, "
                      "the activation most often largest beside a lone action (share of "
                      "frames, p95 of the largest other), and the p95 on the sequences' first "
                      "frames (raw values: the rest level starts there)";
    diagnosis.header = {"activation"};
    for (int f = 0; f < face_kind_count; ++f) {
        diagnosis.header.push_back(std::string(face_label(f)) + " neutral p95");
        diagnosis.header.push_back(std::string(face_label(f)) + " cross-talk by");
        diagnosis.header.push_back(std::string(face_label(f)) + " first frames p95");
    }
    for (int k = 0; k < K; ++k) {
        const std::string name = blendshape_name(k);
        if (!is_target(name)) continue;
        std::vector<std::string> row{name};
        for (int f = 0; f < face_kind_count; ++f) {
            const samples& s = per_face[f];
            row.push_back(cell(quantile(s.on_neutral_clean[k], 0.95), 2) + " / " +
                          cell(quantile(s.on_neutral[k], 0.95), 2));
            // total counts only the frames on which some other activation was above 0, so the
            // share is relative to those. On a tie the lowest index wins.
            int by = 0, total = 0;
            for (int j = 0; j < K; ++j) {
                total += s.cross_by[k][j];
                if (s.cross_by[k][j] > s.cross_by[k][by]) by = j;
            }
            // The dash also guards the division by total. The share is an integer division and
            // rounds down: 7 of 9 frames prints as 77 %.
            row.push_back(total == 0 ? std::string("-")
                                     : std::string(blendshape_name(by)) + " " +
                                           std::to_string(100 * s.cross_by[k][by] / total) +
                                           " % (" + cell(quantile(s.cross[k], 0.95), 2) + ")");
            row.push_back(cell(quantile(s.first[k], 0.95), 2));
        }
        diagnosis.rows.push_back(row);
    }
    // The pass or fail summary comes first and the long per-activation detail last.
    return {targets, turning, diagnosis, detail};
}

}  // namespace face_fit::eval
