// Measurements behind the full fit's constants: the automatic landmark set's yaw thresholds
// (jitter of a still head, a yaw sweep), robust weights against outliers, missing
// landmarks, and the quality of real and garbage landmark sets. Prints tables; not a test.
//
//   build/tests/measure_full_fit

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/full_fit_support.h"
#include "support/real_landmarks.h"

using namespace face_fit::test_support;

namespace {

constexpr int set_auto = FACE_FIT_LANDMARKS_AUTO;
constexpr int set_half = FACE_FIT_LANDMARKS_VISIBLE_HALF;
constexpr int set_all = FACE_FIT_LANDMARKS_ALL;

float median(std::vector<float> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
float percentile(std::vector<float> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}
float stddev(const std::vector<float>& v) {
    double m = 0, s = 0;
    for (float x : v) m += x;
    m /= double(v.size());
    for (float x : v) s += (x - m) * (x - m);
    return float(std::sqrt(s / double(v.size())));
}

float angle_between(const face_fit_result& a, const face_fit_result& b) {
    double d = 0;
    for (int i = 0; i < 4; ++i) d += double(a.rotation[i]) * b.rotation[i];
    return float(2.0 * std::acos(std::min(1.0, std::fabs(d))) * 180.0 / M_PI);
}

// A person of the model (a natural expression of three actions) or the foreign face.
Eigen::VectorXf person(const full_fitter& ff, bool foreign, rng& random) {
    std::vector<float> e(29, 0.0f);
    for (int a = 0; a < 3; ++a)
        e[std::size_t(random.uniform() * 29)] = float(random.uniform() - 0.5);
    const Eigen::VectorXf expression = ff.fitter.expression_model.instance(e);
    const Eigen::VectorXf identity =
        ff.fitter.shape_model.instance(random_coeffs(60, 1.0f, random));
    if (!foreign) return identity + expression;
    return foreign_face(ff.fitter.shape_model.mean, random) + expression;
}

float eye_px(const Eigen::VectorXf& shape, float scale) {
    return scale * (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();
}

constexpr float scale = 0.0025f;  // pixels per model unit: eye distance about 240 px

void jitter() {
    std::printf(
        "\n== still near-frontal head, 60 frames, 1%% noise: yaw std over the frames (deg)\n");
    std::printf("%-8s %-8s %10s %10s %10s %10s\n", "face", "yaw", "auto", "auto-nr", "vis-half",
                "all");
    for (int foreign = 0; foreign < 2; ++foreign) {
        std::vector<float> worst(4, 0.0f);
        for (const float yaw0 : {-9.0f, -5.0f, 0.0f, 4.0f, 8.0f}) {
            std::vector<float> stds;
            const struct {
                int set;
                bool robust;
            } modes[] = {{set_auto, true}, {set_auto, false}, {set_half, false}, {set_all, false}};
            for (const auto& m : modes) {
                rng random(std::uint64_t(100 + yaw0 * 7 + foreign));
                full_fitter ff;
                const Eigen::VectorXf shape = person(ff, foreign, random);
                const Eigen::Matrix3f r = rotation_of({yaw0, 4.0f, -3.0f});
                const float noise = 0.01f * eye_px(shape, scale);
                std::vector<float> yaws;
                for (int t = 0; t < 60; ++t) {
                    const frame f = project_shape(shape, r, scale, 640, 480, noise, random);
                    yaws.push_back(ff.fit(f.landmarks, 640, 480, options_for(m.set, m.robust)).yaw);
                }
                stds.push_back(stddev(yaws));
            }
            std::printf("%-8s %-8.0f %10.3f %10.3f %10.3f %10.3f\n", foreign ? "foreign" : "model",
                        yaw0, stds[0], stds[1], stds[2], stds[3]);
        }
    }
}

void sweep() {
    std::printf(
        "\n== yaw sweep 0..40..-40..0..17 (held 200 frames)..40..17 (held 200 frames) in "
        "0.5 deg steps (pitch 4, roll -3), auto set: switches and where (5 expected)\n");
    for (const float noise_fraction : {0.01f, 0.03f}) {
        for (int foreign = 0; foreign < 2; ++foreign) {
            for (int seed = 0; seed < 3; ++seed) {
                rng random(std::uint64_t(500 + seed + 10 * foreign));
                full_fitter ff;
                const Eigen::VectorXf shape = person(ff, foreign, random);
                const float noise = noise_fraction * eye_px(shape, scale);
                int switches = 0, last = -1;
                std::string where;
                std::vector<float> path;
                for (float y = 0; y <= 40; y += 0.5f) path.push_back(y);
                for (float y = 40; y >= -40; y -= 0.5f) path.push_back(y);
                for (float y = -40; y <= 0; y += 0.5f) path.push_back(y);
                // then held between the thresholds, coming from below and from above
                for (float y = 0; y <= 17; y += 0.5f) path.push_back(y);
                for (int t = 0; t < 200; ++t) path.push_back(17.0f);
                for (float y = 17; y <= 40; y += 0.5f) path.push_back(y);
                for (float y = 40; y >= 17; y -= 0.5f) path.push_back(y);  // 5 switches in all
                for (int t = 0; t < 200; ++t) path.push_back(17.0f);
                for (const float yaw : path) {
                    const frame f = project_shape(shape, rotation_of({yaw, 4.0f, -3.0f}), scale,
                                                  640, 480, noise, random);
                    const face_fit_result r =
                        ff.fit(f.landmarks, 640, 480, options_for(set_auto, true));
                    if (last >= 0 && r.landmark_set != last) {
                        ++switches;
                        char b[64];
                        std::snprintf(b, sizeof b, " %s@%.1f",
                                      r.landmark_set == set_all ? "all" : "half", yaw);
                        where += b;
                    }
                    last = r.landmark_set;
                }
                std::printf("noise %2.0f%% %-8s seed %d: %d switches:%s\n", noise_fraction * 100,
                            foreign ? "foreign" : "model", seed, switches, where.c_str());
            }
        }
    }
}

// Random poses within yaw +-60, pitch +-30, roll +-40; three frames of each person, the last
// one scored (and spoiled for the outlier and missing cases).
struct scored_frame {
    face_fit_result clean, spoiled;
    Eigen::Matrix3f truth;
    float yaw;
};

float error_to_truth(const Eigen::Matrix3f& r, const face_fit_result& res) {
    return angle_to(r, res.rotation);
}

void outliers_and_missing() {
    std::printf(
        "\n== random poses (yaw +-60, pitch +-30, roll +-40), 1%% noise, 200 frames per row\n");
    std::printf("%-8s %-22s %-10s %9s %9s %9s %9s\n", "face", "case", "mode", "err med",
                "clean med", "moved med", "moved p90");
    for (int foreign = 0; foreign < 2; ++foreign) {
        for (const int kind : {0, 1}) {  // 0: 2-4 outliers, 1: 20 missing
            const struct {
                int set;
                bool robust;
                const char* name;
            } modes[] = {{set_auto, true, "auto+rob"},
                         {set_auto, false, "auto"},
                         {set_half, true, "half+rob"},
                         {set_half, false, "half(fit)"},
                         {set_all, true, "all+rob"}};
            for (const auto& m : modes) {
                std::vector<float> err, clean_err, moved;
                for (int n = 0; n < 200; ++n) {
                    rng random(std::uint64_t(9000 + n + 1000 * foreign));
                    full_fitter a, b;
                    const Eigen::VectorXf shape = person(a, foreign, random);
                    const pose p{float(120 * random.uniform() - 60),
                                 float(60 * random.uniform() - 30),
                                 float(80 * random.uniform() - 40)};
                    const Eigen::Matrix3f r = rotation_of(p);
                    const float eye = eye_px(shape, scale);
                    face_fit_options o = options_for(m.set, m.robust);
                    frame f{};
                    for (int t = 0; t < 3; ++t) {
                        f = project_shape(shape, r, scale, 640, 480, 0.01f * eye, random);
                        if (t < 2) {
                            a.fit(f.landmarks, 640, 480, o);
                            b.fit(f.landmarks, 640, 480, o);
                        }
                    }
                    const face_fit_result clean = a.fit(f.landmarks, 640, 480, o);
                    std::array<float, 136> spoiled = f.landmarks;
                    std::array<float, 68> w;
                    w.fill(1.0f);
                    if (kind == 0) {
                        const int count = 2 + int(random.uniform() * 3);
                        for (int i = 0; i < count; ++i) {
                            const int k = int(random.uniform() * 68);
                            const double ang = 6.283185307179586 * random.uniform();
                            const float d = eye * float(0.2 + 0.3 * random.uniform());
                            spoiled[2 * k] += d * float(std::cos(ang));
                            spoiled[2 * k + 1] += d * float(std::sin(ang));
                        }
                    } else {
                        for (int i = 0; i < 20;) {
                            const int k = int(random.uniform() * 68);
                            if (w[k] == 0.0f) continue;
                            w[k] = 0.0f;
                            spoiled[2 * k] = NAN;
                            ++i;
                        }
                        o.weights = w.data();
                    }
                    const face_fit_result bad = b.fit(spoiled, 640, 480, o);
                    if (bad.status != FACE_FIT_OK) continue;
                    err.push_back(error_to_truth(r, bad));
                    clean_err.push_back(error_to_truth(r, clean));
                    moved.push_back(angle_between(bad, clean));
                }
                std::printf("%-8s %-22s %-10s %9.3f %9.3f %9.3f %9.3f  (n=%zu)\n",
                            foreign ? "foreign" : "model",
                            kind == 0 ? "2-4 outliers 0.2-0.5" : "20 missing", m.name, median(err),
                            median(clean_err), median(moved), percentile(moved, 0.9), err.size());
            }
        }
    }
}

void yaw_bins() {
    std::printf(
        "\n== rotation error by |yaw| (deg), 1%% noise, random pitch +-30 roll +-40, "
        "median of 100 frames per bin\n");
    std::printf("%-8s %-8s %9s %9s %9s %9s\n", "face", "|yaw|", "auto+rob", "half(fit)", "half+rob",
                "all+rob");
    for (int foreign = 0; foreign < 2; ++foreign) {
        for (const float lo : {0.0f, 10.0f, 20.0f, 25.0f, 35.0f, 45.0f, 55.0f}) {
            std::vector<float> e[4];
            for (int n = 0; n < 100; ++n) {
                const struct {
                    int set;
                    bool robust;
                } modes[] = {
                    {set_auto, true}, {set_half, false}, {set_half, true}, {set_all, true}};
                for (int m = 0; m < 4; ++m) {
                    rng random(std::uint64_t(7000 + n + 1000 * foreign + int(lo) * 17));
                    full_fitter ff;
                    const Eigen::VectorXf shape = person(ff, foreign, random);
                    const float yaw =
                        (lo + 5.0f * float(random.uniform())) * (random.uniform() < 0.5 ? -1 : 1);
                    const Eigen::Matrix3f r = rotation_of({yaw, float(60 * random.uniform() - 30),
                                                           float(80 * random.uniform() - 40)});
                    const float eye = eye_px(shape, scale);
                    face_fit_result res{};
                    for (int t = 0; t < 3; ++t) {
                        const frame f =
                            project_shape(shape, r, scale, 640, 480, 0.01f * eye, random);
                        res = ff.fit(f.landmarks, 640, 480,
                                     options_for(modes[m].set, modes[m].robust));
                    }
                    e[m].push_back(angle_to(r, res.rotation));
                }
            }
            std::printf("%-8s %2.0f-%-5.0f %9.3f %9.3f %9.3f %9.3f\n",
                        foreign ? "foreign" : "model", lo, lo + 5, median(e[0]), median(e[1]),
                        median(e[2]), median(e[3]));
        }
    }
}

void quality() {
    std::printf("\n== quality (defaults, fresh fitter per set); threshold %.2f\n",
                double(FACE_FIT_QUALITY_THRESHOLD));
    full_fitter probe;
    const Eigen::VectorXf mean = probe.fitter.current_shape;
    std::printf("%-30s %8s %8s %8s %8s\n", "set", "quality", "residual", "yaw", "status");
    float real_min = 1.0f;
    for (const std::string& name : real_set_names()) {
        const real_set s = load_real_set(name);
        full_fitter ff;
        const face_fit_result r =
            ff.fit(s.landmarks, s.width, s.height, options_for(set_auto, true));
        real_min = std::min(real_min, r.quality);
        std::printf("%-30s %8.3f %8.4f %8.1f %8d\n", name.c_str(), r.quality, r.residual, r.yaw,
                    r.status);
    }
    std::printf("lowest real: %.3f\n", real_min);
    for (const garbage g : {garbage::random_in_box, garbage::five_moved, garbage::mirrored_labels,
                            garbage::near_line, garbage::facing_away}) {
        std::vector<float> q;
        int refused = 0;
        for (const std::string& name : real_set_names()) {
            const real_set s = load_real_set(name);
            for (int seed = 0; seed < 5; ++seed) {
                rng random(std::uint64_t(seed * 31 + 7));
                const auto l = make_garbage(g, s.landmarks, mean, random);
                full_fitter ff;
                const face_fit_result r = ff.fit(l, s.width, s.height, options_for(set_auto, true));
                if (r.status != FACE_FIT_OK) {
                    ++refused;
                    continue;
                }
                q.push_back(r.quality);
            }
        }
        std::printf("%-40s max %.3f median %.3f (n=%zu, refused %d)\n", garbage_name(g),
                    q.empty() ? 0.0 : double(*std::max_element(q.begin(), q.end())),
                    double(median(q)), q.size(), refused);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "jitter") jitter();
    if (only.empty() || only == "sweep") sweep();
    if (only.empty() || only == "yaw") yaw_bins();
    if (only.empty() || only == "outliers") outliers_and_missing();
    if (only.empty() || only == "quality") quality();
    return 0;
}
