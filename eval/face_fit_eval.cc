// face-fit-eval: accuracy of fit and of the full fit (face_fit_fit_frame) on ground-truth
// sequences, next to a least-squares fit of the mean face and cv::solvePnP with the mean
// face on the same frames. Prints the tables and writes them as Markdown to --markdown.
//
//   face-fit-eval [--sequences N] [--frames N] [--still N] [--sweep16 N] [--sweep120 N]
//                 [--actions N]
//                 [--seed N] [--threads N] [--markdown PATH] [--pictures DIR]

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <Eigen/SVD>

#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "activations_eval.h"
#include "baselines.h"
#include "ground_truth.h"
#include "head_pictures.h"
#include "methods.h"
#include "support/real_landmarks.h"
#include "statistics.h"
#include "support/synthetic_frame.h"
#include "table.h"

namespace {

using namespace face_fit::eval;
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

struct settings {
    int sequences = 24;  // per face, camera and noise level
    int frames = 40;
    int still = 12;          // still sequences per face and camera
    int sweep16 = 36;        // sweep sequences of 16 frames per face and camera
    int sweep120 = 8;        // sweep sequences of 120 frames per face and camera
    int actions = 2;         // activation sequences per action, face, camera and noise
    std::uint64_t seed = 0;  // added to every sequence's seed
    int threads = 4;         // sequences run at once (the results do not depend on it)
    std::string markdown;
    std::string pictures;  // folder for the pictures of the head surface
};

settings parse(int argc, char** argv) {
    settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "face-fit-eval: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--sequences") {
            s.sequences = std::atoi(next());
        } else if (a == "--frames") {
            s.frames = std::atoi(next());
        } else if (a == "--still") {
            s.still = std::atoi(next());
        } else if (a == "--sweep16") {
            s.sweep16 = std::atoi(next());
        } else if (a == "--sweep120") {
            s.sweep120 = std::atoi(next());
        } else if (a == "--actions") {
            s.actions = std::atoi(next());
        } else if (a == "--threads") {
            s.threads = std::atoi(next());
        } else if (a == "--pictures") {
            s.pictures = next();
        } else if (a == "--seed") {
            s.seed = std::strtoull(next(), nullptr, 10);
        } else if (a == "--markdown") {
            s.markdown = next();
        } else {
            std::fprintf(stderr,
                         "usage: face-fit-eval [--sequences N] [--frames N] [--still N] "
                         "[--sweep16 N] [--sweep120 N] [--actions N] [--seed N] [--threads N] "
                         "[--markdown PATH] [--pictures DIR]\n");
            std::exit(2);
        }
    }
    if (s.sequences < 1 || s.frames < 2 || s.still < 0 || s.sweep16 < 0 || s.sweep120 < 0 ||
        s.threads < 1) {
        std::fprintf(stderr, "face-fit-eval: counts out of range\n");
        std::exit(2);
    }
    return s;
}

const char* face_name(face_kind f) {
    switch (f) {
        case face_kind::own:
            return "own";
        case face_kind::foreign:
            return "foreign";
        case face_kind::deep:
            return "deep";
        case face_kind::shallow:
            return "shallow";
    }
    return "?";
}
const char* camera_name(camera_kind c) {
    return c == camera_kind::orthographic ? "ortho" : "pinhole";
}
std::string percent(double noise) { return cell(100 * noise, 0) + "%"; }

// Every estimate of every method on every variant of every sequence.
struct run {
    std::vector<sequence> seqs;
    Eigen::VectorXd mean_face;  ///< the embedded mean face the fits start from (model units)
    // [sequence][variant][method][frame]
    std::vector<std::vector<std::vector<std::vector<estimate>>>> est;
};

// Each sequence is made and run by one of `threads` workers, each with its own handles;
// every method starts each sequence from face_fit_clear, so the results do not depend on
// which worker ran it.
run run_all(const face_models& models, const std::vector<sequence_spec>& specs,
            const std::vector<method>& methods, const std::vector<variant>& variants, int threads) {
    run r;
    r.seqs.resize(specs.size());
    r.est.resize(specs.size());
    const Eigen::VectorXd mean = models.mean_face().cast<double>();
    r.mean_face = mean;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        std::vector<face_fit_fitter*> handles;
        for (std::size_t m = 0; m < methods.size(); ++m) {
            handles.push_back(face_fit_create());
            if (!handles.back() || face_fit_initial(handles.back(), nullptr) != 0) failed = true;
        }
        while (!failed) {
            const std::size_t i = next++;
            if (i >= specs.size()) break;
            r.seqs[i] = make_sequence(models, specs[i]);
            r.est[i].resize(variant_count);
            for (variant v : variants) {
                for (std::size_t m = 0; m < methods.size(); ++m) {
                    r.est[i][int(v)].push_back(
                        run_sequence(handles[m], methods[m], r.seqs[i], v, mean));
                }
            }
        }
        for (face_fit_fitter* h : handles) face_fit_destroy(h);
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    if (failed) {
        std::fprintf(stderr, "face-fit-eval: cannot create a fitter\n");
        std::exit(1);
    }
    return r;
}

using frame_filter = std::function<bool(const sequence&, const truth_frame&)>;
using frame_value =
    std::function<double(const truth_frame&, const estimate&, const estimate& clean)>;

// The values over the sequences of `subset` (with repeats, for the bootstrap), or all.
std::vector<double> collect(const run& r, variant v, int m, const frame_filter& keep,
                            const frame_value& value, const std::vector<int>* subset = nullptr) {
    std::vector<double> out;
    const std::size_t n = subset ? subset->size() : r.seqs.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = subset ? std::size_t((*subset)[i]) : i;
        const sequence& seq = r.seqs[s];
        for (std::size_t k = 0; k < seq.frames.size(); ++k) {
            if (!keep(seq, seq.frames[k])) continue;
            const estimate& e = r.est[s][int(v)][m][k];
            out.push_back(value(seq.frames[k], e, r.est[s][0][m][k]));
        }
    }
    return out;
}

double sight_error(const truth_frame& f, const estimate& e, const estimate&) {
    return e.ok && e.has_sight ? angle_between(f.sight_rotation, e.sight) : nan_value;
}
double camera_error(const truth_frame& f, const estimate& e, const estimate&) {
    return e.ok && e.has_camera ? angle_between(f.camera_rotation, e.camera) : nan_value;
}
// fit's line-of-sight rotation read as a camera-frame rotation (what a user gets today).
double sight_as_camera_error(const truth_frame& f, const estimate& e, const estimate&) {
    return e.ok && e.has_sight ? angle_between(f.camera_rotation, e.sight) : nan_value;
}
double translation_error(const truth_frame& f, const estimate& e, const estimate&) {
    return e.ok && e.has_translation
               ? 100.0 * (e.translation_mm - f.translation_mm).norm() / f.distance_mm
               : nan_value;
}
double moved_sight(const truth_frame&, const estimate& e, const estimate& c) {
    return e.ok && c.ok && e.has_sight && c.has_sight ? angle_between(c.sight, e.sight) : nan_value;
}
double moved_camera(const truth_frame&, const estimate& e, const estimate& c) {
    return e.ok && c.ok && e.has_camera && c.has_camera ? angle_between(c.camera, e.camera)
                                                        : nan_value;
}
double failed(const truth_frame&, const estimate& e, const estimate&) { return e.ok ? 0 : 1; }

// "n" or "n (text of status: count, ...)" for the refusals among the given estimates.
std::string refusals(const run& r, variant v, int m, const frame_filter& keep) {
    std::map<int, int> by_status;
    int total = 0;
    for (std::size_t s = 0; s < r.seqs.size(); ++s) {
        const sequence& seq = r.seqs[s];
        for (std::size_t k = 0; k < seq.frames.size(); ++k) {
            if (!keep(seq, seq.frames[k])) continue;
            const estimate& e = r.est[s][int(v)][m][k];
            if (e.ok) continue;
            ++total;
            ++by_status[e.status];
        }
    }
    std::string out = std::to_string(total);
    if (total == 0) return out;
    std::string detail;
    for (const auto& [status, count] : by_status) {
        if (status < 0) continue;  // the method does not apply to these frames
        if (!detail.empty()) detail += ", ";
        detail += std::string(face_fit_status_text(status)) + ": " + std::to_string(count);
    }
    return detail.empty() ? out : out + " (" + detail + ")";
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

frame_filter where(int face, int camera, double noise, double min_abs_yaw = -1) {
    return [=](const sequence& s, const truth_frame& f) {
        return (face < 0 || int(s.spec.face) == face) &&
               (camera < 0 || int(s.spec.camera) == camera) &&
               (noise < 0 || std::abs(s.spec.noise - noise) < 1e-9) &&
               std::abs(f.yaw_deg) > min_abs_yaw;
    };
}

struct jitter {
    double median_std, max_std, switches;
};

// Yaw jitter of one method on the still sequences of one face and camera: the standard
// deviation of yaw(k) - yaw(k-1) per sequence (median and largest over the sequences) and
// the mean count of frames whose jaw landmarks in use differ from the previous frame's.
jitter still_jitter(const run& r, int face, int camera, int m,
                    const std::vector<int>* subset = nullptr) {
    std::vector<double> stds;
    double switches = 0;
    int count = 0;
    const std::size_t n = subset ? subset->size() : r.seqs.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = subset ? std::size_t((*subset)[i]) : i;
        const sequence& seq = r.seqs[s];
        if (int(seq.spec.face) != face || int(seq.spec.camera) != camera) continue;
        const auto& e = r.est[s][0][m];
        std::vector<double> d;
        for (std::size_t k = 1; k < e.size(); ++k) {
            if (e[k].ok && e[k - 1].ok) d.push_back(e[k].yaw - e[k - 1].yaw);
            if (e[k].jaw != e[k - 1].jaw) switches += 1;
        }
        stds.push_back(standard_deviation(d));
        ++count;
    }
    return {median(stds), quantile(stds, 1.0), count ? switches / count : nan_value};
}

// The rotation nearest to m (Frobenius norm).
Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    d(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
    return svd.matrixU() * d * svd.matrixV().transpose();
}

enum class metric { raw, offset, offset_model, relative };

struct offsets {
    Eigen::Matrix3d view = Eigen::Matrix3d::Identity();   ///< R_est ~ view R_true
    Eigen::Matrix3d model = Eigen::Matrix3d::Identity();  ///< R_est ~ R_true model
};

// One constant rotation of method m on face `face`, from the sequences of half 0.
offsets estimate_offsets(const run& r, variant v, int m, int face) {
    Eigen::Matrix3d view = Eigen::Matrix3d::Zero(), model = Eigen::Matrix3d::Zero();
    for (std::size_t s = 0; s < r.seqs.size(); ++s) {
        const sequence& seq = r.seqs[s];
        if (int(seq.spec.face) != face || seq.spec.half != 0) continue;
        for (std::size_t k = 0; k < seq.frames.size(); ++k) {
            const estimate& e = r.est[s][int(v)][m][k];
            if (!e.ok || !e.has_sight) continue;
            view += e.sight * seq.frames[k].sight_rotation.transpose();
            model += seq.frames[k].sight_rotation.transpose() * e.sight;
        }
    }
    offsets o;
    if (view.norm() > 0) {
        o.view = nearest_rotation(view);
        o.model = nearest_rotation(model);
    }
    return o;
}

// The values of one metric over the frames that pass `keep` (offsets: half 1 only).
std::vector<double> sweep_values(const run& r, variant v, int m, const frame_filter& keep,
                                 metric what, const offsets& o) {
    std::vector<double> out;
    for (std::size_t s = 0; s < r.seqs.size(); ++s) {
        const sequence& seq = r.seqs[s];
        const bool scored_half = what != metric::offset && what != metric::offset_model;
        if (!scored_half && seq.spec.half != 1) continue;
        const std::vector<estimate>& e = r.est[s][int(v)][m];
        for (std::size_t k = 0; k < seq.frames.size(); ++k) {
            const truth_frame& f = seq.frames[k];
            if (!keep(seq, f)) continue;
            if (what == metric::relative && k == 0) continue;
            if (!e[k].ok || !e[k].has_sight) {
                out.push_back(nan_value);
                continue;
            }
            switch (what) {
                case metric::raw:
                    out.push_back(angle_between(f.sight_rotation, e[k].sight));
                    break;
                case metric::offset:
                    out.push_back(angle_between(f.sight_rotation, o.view.transpose() * e[k].sight));
                    break;
                case metric::offset_model:
                    out.push_back(
                        angle_between(f.sight_rotation, e[k].sight * o.model.transpose()));
                    break;
                case metric::relative: {
                    if (!e[k - 1].ok || !e[k - 1].has_sight) {
                        out.push_back(nan_value);
                        break;
                    }
                    const truth_frame& p = seq.frames[k - 1];
                    out.push_back(angle_between(e[k].sight * e[k - 1].sight.transpose(),
                                                f.sight_rotation * p.sight_rotation.transpose()));
                    break;
                }
            }
        }
    }
    return out;
}

int index_of(const std::vector<method>& ms, const std::string& name) {
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (ms[i].name == name) return int(i);
    }
    return -1;
}

// The tables of the sweep sequences: raw / offset removed / frame-to-frame for every
// method, face, camera, frame kind and |yaw| bucket, their summaries, by sequence length,
// and the camera-frame rotation with the focal length given.
void sweep_tables(const run& r, const std::vector<method>& methods,
                  const std::vector<int>& sight_methods, std::vector<table>& tables) {
    const variant kinds[] = {variant::clean, variant::outline};
    auto kind_name = [](variant v) { return v == variant::clean ? "fixed" : "outline"; };
    // [variant][method][face]
    std::map<std::tuple<int, int, int>, offsets> off;
    for (variant v : kinds) {
        for (int m : sight_methods) {
            for (int face = 0; face < face_kind_count; ++face) {
                off[{int(v), m, face}] = estimate_offsets(r, v, m, face);
            }
        }
    }
    auto three = [&](variant v, int m, int face, const frame_filter& keep) {
        const offsets& o = off.at({int(v), m, face});
        return cell(median(sweep_values(r, v, m, keep, metric::raw, o))) + " / " +
               cell(median(sweep_values(r, v, m, keep, metric::offset, o))) + " / " +
               cell(median(sweep_values(r, v, m, keep, metric::relative, o)));
    };
    auto of = [](int face, int camera, int frames, double lo, double hi) {
        return frame_filter([=](const sequence& s, const truth_frame& f) {
            return int(s.spec.face) == face && (camera < 0 || int(s.spec.camera) == camera) &&
                   (frames < 0 || s.spec.frames == frames) && std::abs(f.yaw_deg) >= lo &&
                   std::abs(f.yaw_deg) < hi;
        });
    };
    std::vector<std::string> names;
    for (int m : sight_methods) names.push_back(methods[m].name);
    const char* metric_note =
        "Cells: raw / offset removed / frame-to-frame, median, deg (definitions above).";

    // Summary over all frames of each face and kind.
    {
        table t;
        t.title =
            "Sweep sequences, all frames (both cameras, 16 and 120 frames): rotation error "
            "(deg), median raw / offset removed / frame-to-frame";
        t.header = {"method"};
        for (int face = 1; face <= face_kind_count; ++face) {
            for (variant v : kinds) {
                t.header.push_back(std::string(face_name(face_kind(face % face_kind_count))) + " " +
                                   kind_name(v));
            }
        }
        for (int m : sight_methods) {
            std::vector<std::string> row{methods[m].name};
            for (int face = 1; face <= face_kind_count; ++face) {
                const int f = face % face_kind_count;
                for (variant v : kinds) row.push_back(three(v, m, f, of(f, -1, -1, 0, 1e9)));
            }
            t.rows.push_back(row);
        }
        t.note = metric_note;
        tables.push_back(t);
    }
    {
        table t;
        t.title =
            "Sweep sequences, all frames: rotation error (deg) after removing one constant "
            "rotation in the model frame (R_true^T R_est), median";
        t.header = {"method"};
        for (int face = 1; face <= face_kind_count; ++face) {
            for (variant v : kinds) {
                t.header.push_back(std::string(face_name(face_kind(face % face_kind_count))) + " " +
                                   kind_name(v));
            }
        }
        for (int m : sight_methods) {
            std::vector<std::string> row{methods[m].name};
            for (int face = 1; face <= face_kind_count; ++face) {
                const int f = face % face_kind_count;
                for (variant v : kinds) {
                    row.push_back(
                        cell(median(sweep_values(r, v, m, of(f, -1, -1, 0, 1e9),
                                                 metric::offset_model, off.at({int(v), m, f})))));
                }
            }
            t.rows.push_back(row);
        }
        t.note =
            "A constant in the model frame is what a neutral pose taken from the person "
            "removes; the tables above remove it in the view frame (R_est R_true^T).";
        tables.push_back(t);
    }
    // By sequence length.
    for (variant v : kinds) {
        table t;
        t.title = std::string("Sweep sequences by length, ") + kind_name(v) +
                  " frames: rotation error (deg), median raw / offset removed / frame-to-frame";
        t.header = {"method"};
        for (int face = 1; face <= face_kind_count; ++face) {
            for (int frames : {16, 120}) {
                t.header.push_back(std::string(face_name(face_kind(face % face_kind_count))) + " " +
                                   std::to_string(frames));
            }
        }
        for (int m : sight_methods) {
            std::vector<std::string> row{methods[m].name};
            for (int face = 1; face <= face_kind_count; ++face) {
                const int f = face % face_kind_count;
                for (int frames : {16, 120})
                    row.push_back(three(v, m, f, of(f, -1, frames, 0, 1e9)));
            }
            t.rows.push_back(row);
        }
        t.note = std::string(metric_note) + " One offset per face over both lengths.";
        tables.push_back(t);
    }
    // Per face: camera, kind and |yaw| bucket.
    const double edges[] = {0, 10, 20, 30, 45, 66};
    for (int face = 1; face <= face_kind_count; ++face) {
        const int f = face % face_kind_count;
        table t;
        t.title = std::string("Sweep sequences, ") + face_name(face_kind(f)) +
                  " face: rotation error (deg) by camera, frame kind and |yaw|, median raw / "
                  "offset removed / frame-to-frame";
        t.header = {"camera", "frames", "|yaw|"};
        for (const std::string& n : names) t.header.push_back(n);
        for (int camera = 0; camera < 2; ++camera) {
            for (variant v : kinds) {
                for (int b = 0; b < 6; ++b) {
                    const double lo = b < 5 ? edges[b] : 0, hi = b < 5 ? edges[b + 1] : 1e9;
                    std::vector<std::string> row{
                        camera_name(camera_kind(camera)), kind_name(v),
                        b < 5 ? cell(lo, 0) + "-" + cell(hi - 1 * (b == 4), 0)
                              : std::string("all")};
                    for (int m : sight_methods)
                        row.push_back(three(v, m, f, of(f, camera, -1, lo, hi)));
                    t.rows.push_back(row);
                }
            }
        }
        t.note = metric_note;
        tables.push_back(t);
    }
    // How much of each face's difference from the mean the shape modes can make.
    {
        table t;
        t.title =
            "Sweep sequences: the generating face (without expression) against the mean face, "
            "RMS per landmark after removing a similarity (mm), median over sequences";
        t.header = {"face", "face - mean", "outside the shape modes", "share outside"};
        for (int face = 1; face <= face_kind_count; ++face) {
            const int f = face % face_kind_count;
            std::vector<double> diff, out, share;
            for (const sequence& seq : r.seqs) {
                if (int(seq.spec.face) != f) continue;
                const mode_span sp = split_by_modes(seq.neutral, r.mean_face);
                diff.push_back(sp.difference_mm);
                out.push_back(sp.outside_mm);
                share.push_back(sp.difference_mm > 0 ? 100.0 * (sp.outside_mm * sp.outside_mm) /
                                                           (sp.difference_mm * sp.difference_mm)
                                                     : nan_value);
            }
            t.rows.push_back({face_name(face_kind(f)), cell(median(diff)), cell(median(out)),
                              cell(median(share), 0) + "%"});
        }
        t.note =
            "share outside: of the squared difference. LS span fits the face that the mean and "
            "the modes make nearest to the generating one: the most the learned shape can give.";
        tables.push_back(t);
    }
    // What the default learned against the modes' part of the generating face, at the last
    // frame of each 120-frame sequence.
    const int m_default = index_of(methods, "auto+r");
    if (m_default >= 0) {
        table t;
        t.title =
            "Sweep sequences of 120 frames, fixed frames: the default's learned shape at the last "
            "frame against the modes' part of the generating face (split as above), mm: median "
            "of learned / generating / |learned - generating|";
        t.header = {"face"};
        for (int k = 0; k < FACE_FIT_SHAPE_MODES; ++k) t.header.push_back(face_fit_shape_mode_name(k));
        for (int face = 1; face < face_kind_count; ++face) {
            std::vector<std::vector<double>> got(FACE_FIT_SHAPE_MODES), want(FACE_FIT_SHAPE_MODES),
                gap(FACE_FIT_SHAPE_MODES);
            for (std::size_t s = 0; s < r.seqs.size(); ++s) {
                const sequence& seq = r.seqs[s];
                if (int(seq.spec.face) != face || seq.spec.frames != 120) continue;
                const std::vector<estimate>& est = r.est[s][int(variant::clean)][m_default];
                if (est.empty() || !est.back().ok) continue;
                const mode_span sp = split_by_modes(seq.neutral, r.mean_face);
                for (int k = 0; k < FACE_FIT_SHAPE_MODES; ++k) {
                    got[k].push_back(est.back().shape[std::size_t(k)]);
                    want[k].push_back(sp.value_mm[k]);
                    gap[k].push_back(std::abs(est.back().shape[std::size_t(k)] - sp.value_mm[k]));
                }
            }
            std::vector<std::string> row{face_name(face_kind(face))};
            for (int k = 0; k < FACE_FIT_SHAPE_MODES; ++k) {
                row.push_back(cell(median(got[k]), 1) + " / " + cell(median(want[k]), 1) + " / " +
                              cell(median(gap[k]), 1));
            }
            t.rows.push_back(row);
        }
        tables.push_back(t);
    }
    // Camera frame, focal length given.
    {
        table t;
        t.title =
            "Sweep sequences, pinhole frames with the focal length given: camera-frame "
            "rotation error (deg), median";
        std::vector<int> ms;
        for (int m = 0; m < int(methods.size()); ++m) {
            if (methods[m].kind == method_kind::fit_frame ||
                methods[m].kind == method_kind::pnp_sqpnp ||
                methods[m].kind == method_kind::pnp_iterative) {
                ms.push_back(m);
            }
        }
        t.header = {"face", "frames"};
        for (int m : ms) t.header.push_back(methods[m].name);
        for (int face = 1; face <= face_kind_count; ++face) {
            const int f = face % face_kind_count;
            for (variant v : kinds) {
                std::vector<std::string> row{face_name(face_kind(f)), kind_name(v)};
                for (int m : ms) {
                    std::vector<double> err;
                    for (std::size_t s = 0; s < r.seqs.size(); ++s) {
                        const sequence& seq = r.seqs[s];
                        if (int(seq.spec.face) != f || seq.spec.camera != camera_kind::pinhole) {
                            continue;
                        }
                        for (std::size_t k = 0; k < seq.frames.size(); ++k) {
                            err.push_back(camera_error(seq.frames[k], r.est[s][int(v)][m][k],
                                                       r.est[s][int(v)][m][k]));
                        }
                    }
                    row.push_back(cell(median(err)));
                }
                t.rows.push_back(row);
            }
        }
        tables.push_back(t);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const settings cfg = parse(argc, argv);
    const auto start = std::chrono::steady_clock::now();

    face_fit::fit_face68 fitter;
    if (fit_initial(fitter, nullptr) != 0) return 1;
    face_models models{fitter.shape_model, fitter.expression_model};
    const Eigen::VectorXf mean = models.mean_face();
    const double mean_width = (mean.segment<3>(0) - mean.segment<3>(48)).norm();
    const double mean_eye = (mean.segment<3>(3 * 36) - mean.segment<3>(3 * 45)).norm();

    const std::vector<method> methods = all_methods();
    std::vector<face_fit_fitter*> handles;
    for (std::size_t m = 0; m < methods.size(); ++m) {
        handles.push_back(face_fit_create());
        if (!handles.back() || face_fit_initial(handles.back(), nullptr) != 0) return 1;
    }

    // The main set: every face, camera and noise level; seeds fixed by position.
    std::vector<sequence_spec> specs;
    const double noises[] = {0.0, 0.01, 0.03};
    std::uint64_t seed = 1 + 1000003 * cfg.seed;
    for (int face = 0; face < 2; ++face) {
        for (int camera = 0; camera < 2; ++camera) {
            for (double noise : noises) {
                for (int s = 0; s < cfg.sequences; ++s) {
                    specs.push_back(
                        {face_kind(face), camera_kind(camera), noise, cfg.frames, false, seed++});
                }
            }
        }
    }
    const run main_run = run_all(
        models, specs, methods, {variant::clean, variant::outliers, variant::missing}, cfg.threads);

    std::vector<sequence_spec> still_specs;
    seed = 100001 + 1000003 * cfg.seed;
    for (int face = 0; face < 2; ++face) {
        for (int camera = 0; camera < 2; ++camera) {
            for (int s = 0; s < cfg.still; ++s) {
                still_specs.push_back(
                    {face_kind(face), camera_kind(camera), 0.01, 60, true, seed++});
            }
        }
    }
    const run still_run = run_all(models, still_specs, methods, {variant::clean}, cfg.threads);

    // Wide yaw sweeps of 16 and 120 frames: every face and camera, noise 0, 1, 3 % in turn,
    // each on the 3D landmarks and with the contour on the outline of the head.
    std::vector<sequence_spec> sweep_specs;
    seed = 200001 + 1000003 * cfg.seed;
    for (int face = 0; face < face_kind_count; ++face) {
        for (int camera = 0; camera < 2; ++camera) {
            for (int frames : {16, 120}) {
                const int n = frames == 16 ? cfg.sweep16 : cfg.sweep120;
                for (int s = 0; s < n; ++s) {
                    sequence_spec spec{
                        face_kind(face), camera_kind(camera), noises[s % 3], frames, false, seed++};
                    spec.sweep = true;
                    spec.half = s % 2;
                    sweep_specs.push_back(spec);
                }
            }
        }
    }
    const run sweep_run =
        run_all(models, sweep_specs, methods, {variant::clean, variant::outline}, cfg.threads);
    if (!cfg.pictures.empty()) {
        for (int face = 1; face < face_kind_count; ++face) {
            sequence_spec spec{face_kind(face), camera_kind::orthographic, 0.0, 2, false, 1};
            const sequence seq = make_sequence(models, spec);
            const std::string path =
                cfg.pictures + "/eval_head_" + face_name(face_kind(face)) + ".png";
            if (!write_head_pictures(seq.neutral, {0, 20, 40, 60}, path)) {
                std::fprintf(stderr, "face-fit-eval: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }

    std::vector<table> tables;
    const int m_fit = index_of(methods, "fit"), m_auto = index_of(methods, "auto+r");
    const int m_ls = index_of(methods, "LS mean"), m_sqp = index_of(methods, "SQPNP");
    const int m_it = index_of(methods, "ITERATIVE");
    const int m_vis = index_of(methods, "visible-half");
    std::vector<int> sight_methods;  // the ones with a line-of-sight rotation
    for (int m = 0; m < int(methods.size()); ++m) {
        if (m != m_sqp && m != m_it) sight_methods.push_back(m);
    }
    auto header_of = [&](const std::string& first, const std::vector<int>& ms) {
        std::vector<std::string> h{first};
        for (int m : ms) h.push_back(methods[m].name);
        return h;
    };

    // 1. Line-of-sight rotation error, clean frames.
    {
        table t;
        t.title = "Rotation error (deg) against the line-of-sight rotation, median, no outliers";
        t.header = header_of("frames", sight_methods);
        auto add = [&](const std::string& label, const frame_filter& keep, double q) {
            std::vector<std::string> row{label};
            for (int m : sight_methods) {
                row.push_back(
                    cell(quantile(collect(main_run, variant::clean, m, keep, sight_error), q)));
            }
            t.rows.push_back(row);
        };
        for (int face = 0; face < 2; ++face) {
            for (int camera = 0; camera < 2; ++camera) {
                for (double noise : noises) {
                    add(std::string(face_name(face_kind(face))) + " " +
                            camera_name(camera_kind(camera)) + " " + percent(noise),
                        where(face, camera, noise), 0.5);
                }
            }
        }
        for (int face = 0; face < 2; ++face) {
            add(std::string(face_name(face_kind(face))) + " all frames", where(face, -1, -1), 0.5);
            add(std::string(face_name(face_kind(face))) + " all frames p90", where(face, -1, -1),
                0.9);
            add(std::string(face_name(face_kind(face))) + " |yaw| > 25", where(face, -1, -1, 25.0),
                0.5);
            add(
                std::string(face_name(face_kind(face))) + " |yaw| <= 25",
                [face](const sequence& s, const truth_frame& f) {
                    return int(s.spec.face) == face && std::abs(f.yaw_deg) <= 25.0;
                },
                0.5);
        }
        std::vector<std::string> refused{"refused (all frames)"};
        for (int m : sight_methods) {
            refused.push_back(refusals(main_run, variant::clean, m, where(-1, -1, -1)));
        }
        t.rows.push_back(refused);
        t.note =
            "+r: robust on. Pinhole frames are scored against the rotation relative to the "
            "ray through the landmark centroid.";
        tables.push_back(t);
    }

    // 1b. By |yaw|: where auto uses all 68 and what each set gives there.
    {
        table t;
        t.title =
            "Rotation error (deg) against the line-of-sight rotation by |yaw|, median, "
            "no outliers; share of frames on which auto+r used all 68 landmarks";
        const std::vector<int> ms{
            m_fit, m_auto, index_of(methods, "visible-half+r"), m_vis, index_of(methods, "all+r"),
            m_ls};
        t.header = {"face", "|yaw|"};
        for (int m : ms) t.header.push_back(methods[m].name);
        t.header.push_back("auto+r all 68");
        const double edges[] = {0, 10, 20, 25, 30, 40, 61};
        for (int face = 0; face < 2; ++face) {
            for (int b = 0; b + 1 < int(sizeof edges / sizeof edges[0]); ++b) {
                const double lo = edges[b], hi = edges[b + 1];
                const frame_filter keep = [=](const sequence& s, const truth_frame& f) {
                    return int(s.spec.face) == face && std::abs(f.yaw_deg) >= lo &&
                           std::abs(f.yaw_deg) < hi;
                };
                std::vector<std::string> row{face_name(face_kind(face)),
                                             cell(lo, 0) + "-" + cell(hi < 61 ? hi : 60, 0)};
                for (int m : ms) {
                    row.push_back(
                        cell(median(collect(main_run, variant::clean, m, keep, sight_error))));
                }
                const std::vector<double> all =
                    collect(main_run, variant::clean, m_auto, keep,
                            [](const truth_frame&, const estimate& e, const estimate&) {
                                return e.ok ? (e.jaw == 2 ? 1.0 : 0.0) : nan_value;
                            });
                double n = 0, k = 0;
                for (double v : all) {
                    if (std::isfinite(v)) {
                        n += 1;
                        k += v;
                    }
                }
                row.push_back(n > 0 ? cell(100 * k / n, 0) + "%" : "n/a");
                t.rows.push_back(row);
            }
        }
        t.note =
            "The generator puts every landmark at its true 3D point, also on the jaw side "
            "turned away (no silhouette shift as a detector would make).";
        tables.push_back(t);
    }

    // 2. Still near-frontal head: yaw jitter.
    {
        table t;
        t.title =
            "Still near-frontal head, 60 frames, 1% noise: yaw frame-to-frame std (deg), "
            "median over sequences [max]; landmark-set / jaw switches per sequence (mean)";
        std::vector<int> ms;
        for (int m : sight_methods) ms.push_back(m);
        t.header = header_of("sequences", ms);
        for (int face = 0; face < 2; ++face) {
            for (int camera = 0; camera < 2; ++camera) {
                std::vector<std::string> row{std::string(face_name(face_kind(face))) + " " +
                                             camera_name(camera_kind(camera))};
                std::vector<std::string> row2{"  switches"};
                for (int m : ms) {
                    const jitter j = still_jitter(still_run, face, camera, m);
                    row.push_back(cell(j.median_std) + " [" + cell(j.max_std) + "]");
                    row2.push_back(cell(j.switches, 1));
                }
                t.rows.push_back(row);
                t.rows.push_back(row2);
            }
        }
        t.note =
            "std of yaw(k) - yaw(k-1) over each sequence; switches: frames whose jaw "
            "landmarks in use differ from the previous frame's.";
        tables.push_back(t);
    }

    // 3. Outliers.
    for (int face = -1; face < 2; ++face) {
        table t;
        t.title = std::string("2-4 outliers (0.2-0.5 eye distances), ") +
                  (face < 0 ? "all frames" : std::string(face_name(face_kind(face))) + " face") +
                  ": rotation error (deg) and rotation moved by the outliers";
        t.header = {"method",    "err clean med", "err outl med", "ratio",
                    "moved med", "moved p90",     "refused"};
        for (int m = 0; m < int(methods.size()); ++m) {
            const bool cam = m == m_sqp || m == m_it;
            const frame_filter keep = where(face, cam ? 1 : -1, -1);
            const frame_value err = cam ? frame_value(camera_error) : frame_value(sight_error);
            const double c = median(collect(main_run, variant::clean, m, keep, err));
            const double o = median(collect(main_run, variant::outliers, m, keep, err));
            const std::vector<double> moved =
                collect(main_run, variant::outliers, m, keep,
                        cam ? frame_value(moved_camera) : frame_value(moved_sight));
            const std::string refused = refusals(main_run, variant::outliers, m, keep);
            t.rows.push_back({methods[m].name + (cam ? " (camera, pinhole)" : ""), cell(c), cell(o),
                              cell(o / c), cell(median(moved)), cell(quantile(moved, 0.9)),
                              refused});
        }
        t.note =
            "moved: angle between the rotation on a frame with outliers and on the same "
            "frame without them (the same method, the same sequence).";
        tables.push_back(t);
    }

    // 4. Missing landmarks.
    for (int face = -1; face < 2; ++face) {
        table t;
        t.title = std::string("20 missing landmarks (weight 0, NaN), ") +
                  (face < 0 ? "all frames" : std::string(face_name(face_kind(face))) + " face") +
                  ": rotation error (deg), median";
        t.header = {"method", "full set", "20 missing", "ratio", "missing p90", "refused"};
        for (int m = 0; m < int(methods.size()); ++m) {
            if (m == m_fit) continue;
            const bool cam = m == m_sqp || m == m_it;
            const frame_filter keep = where(face, cam ? 1 : -1, -1);
            const frame_value err = cam ? frame_value(camera_error) : frame_value(sight_error);
            const double c = median(collect(main_run, variant::clean, m, keep, err));
            const std::vector<double> mi = collect(main_run, variant::missing, m, keep, err);
            const std::string refused = refusals(main_run, variant::missing, m, keep);
            t.rows.push_back({methods[m].name + (cam ? " (camera, pinhole)" : ""), cell(c),
                              cell(median(mi)), cell(median(mi) / c), cell(quantile(mi, 0.9)),
                              refused});
        }
        tables.push_back(t);
    }

    // 5. Camera frame, pinhole frames.
    {
        table t;
        t.title =
            "Pinhole frames: camera-frame rotation error (deg) and translation error "
            "(% of distance), median";
        const std::vector<int> cam_methods{m_auto, index_of(methods, "all+r"), m_sqp, m_it};
        t.header = {"frames"};
        for (int m : cam_methods) t.header.push_back(methods[m].name + " rot");
        t.header.push_back("fit as camera");
        for (int m : cam_methods) t.header.push_back(methods[m].name + " t%");
        for (int face = 0; face < 2; ++face) {
            auto add = [&](const std::string& label, variant v, double noise, double q) {
                std::vector<std::string> row{std::string(face_name(face_kind(face))) + " " + label};
                const frame_filter keep = where(face, 1, noise);
                for (int m : cam_methods) {
                    row.push_back(cell(quantile(collect(main_run, v, m, keep, camera_error), q)));
                }
                row.push_back(
                    cell(quantile(collect(main_run, v, m_fit, keep, sight_as_camera_error), q)));
                for (int m : cam_methods) {
                    row.push_back(
                        cell(quantile(collect(main_run, v, m, keep, translation_error), q)));
                }
                t.rows.push_back(row);
            };
            for (double noise : noises) add(percent(noise), variant::clean, noise, 0.5);
            add("outliers", variant::outliers, -1, 0.5);
            add("20 missing", variant::missing, -1, 0.5);
            add("all clean", variant::clean, -1, 0.5);
            add("all clean p90", variant::clean, -1, 0.9);
        }
        t.note =
            "SQPNP, ITERATIVE: cv::solvePnP with the embedded mean face (mm), f known, "
            "principal point the image centre. fit as camera: fit's line-of-sight rotation "
            "read as the camera-frame rotation. outliers / 20 missing: all noise levels.";
        tables.push_back(t);
    }

    // 6. Camera-frame error against the angle off the optical axis.
    {
        table t;
        t.title =
            "Pinhole frames, no outliers: camera-frame rotation error (deg) by angle off "
            "the optical axis, median, and slope of a linear fit (deg per deg)";
        const std::vector<int> ms{m_auto, m_sqp, m_it, m_fit};
        t.header = {"face", "method", "0-3", "3-6", "6-9", "9-12", "slope"};
        for (int face = 0; face < 2; ++face) {
            for (int m : ms) {
                const frame_value err =
                    m == m_fit ? frame_value(sight_as_camera_error) : frame_value(camera_error);
                std::vector<std::string> row{face_name(face_kind(face)),
                                             methods[m].name + (m == m_fit ? " as camera" : "")};
                for (int b = 0; b < 4; ++b) {
                    const frame_filter keep = [=](const sequence& s, const truth_frame& f) {
                        return int(s.spec.face) == face && s.spec.camera == camera_kind::pinhole &&
                               f.off_axis_deg >= 3 * b && f.off_axis_deg < 3 * b + 3;
                    };
                    row.push_back(cell(median(collect(main_run, variant::clean, m, keep, err))));
                }
                const frame_filter keep = where(face, 1, -1);
                const std::vector<double> y = collect(main_run, variant::clean, m, keep, err);
                const std::vector<double> x =
                    collect(main_run, variant::clean, m, keep,
                            [](const truth_frame& f, const estimate&, const estimate&) {
                                return f.off_axis_deg;
                            });
                row.push_back(cell(slope(x, y), 3));
                t.rows.push_back(row);
            }
        }
        tables.push_back(t);
    }

    // 6b. Camera-frame error against distance.
    {
        table t;
        t.title =
            "Pinhole frames, no outliers: camera-frame rotation error (deg) and "
            "translation error (% of distance) by distance, median";
        const std::vector<int> ms{m_auto, index_of(methods, "all+r"), m_sqp, m_it};
        t.header = {"face", "distance mm"};
        for (int m : ms) t.header.push_back(methods[m].name + " rot");
        for (int m : ms) t.header.push_back(methods[m].name + " t%");
        const double edges[] = {400, 600, 800, 1000, 1250, 1500};
        for (int face = 0; face < 2; ++face) {
            for (int b = 0; b + 1 < int(sizeof edges / sizeof edges[0]); ++b) {
                const double lo = edges[b], hi = edges[b + 1];
                const frame_filter keep = [=](const sequence& s, const truth_frame& f) {
                    return int(s.spec.face) == face && s.spec.camera == camera_kind::pinhole &&
                           f.distance_mm >= lo && f.distance_mm < hi;
                };
                std::vector<std::string> row{face_name(face_kind(face)),
                                             cell(lo, 0) + "-" + cell(hi, 0)};
                for (int m : ms) {
                    row.push_back(
                        cell(median(collect(main_run, variant::clean, m, keep, camera_error))));
                }
                for (int m : ms) {
                    row.push_back(cell(
                        median(collect(main_run, variant::clean, m, keep, translation_error))));
                }
                t.rows.push_back(row);
            }
        }
        t.note = "distance: of the model origin (the landmark centroid is 400-1500 mm away).";
        tables.push_back(t);
    }

    // 7. Quality on the real sets and on garbage made from them.
    int quality_above[5] = {0, 0, 0, 0, 0}, quality_total[5] = {0, 0, 0, 0, 0};
    {
        using face_fit::test_support::load_real_set;
        using face_fit::test_support::real_set_names;
        static const int mirror[68] = {16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,
                                       2,  1,  0,  26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 27,
                                       28, 29, 30, 35, 34, 33, 32, 31, 45, 44, 43, 42, 47, 46,
                                       39, 38, 37, 36, 41, 40, 54, 53, 52, 51, 50, 49, 48, 59,
                                       58, 57, 56, 55, 64, 63, 62, 61, 60, 67, 66, 65};
        const char* kinds[] = {"real", "random in face box", "five moved 1 eye distance",
                               "left/right swapped", "points on a line"};
        table t;
        t.title = "Quality (auto+r) on the repository's real sets and garbage made from each";
        t.header = {"input", "min", "median", "max", "at or above threshold"};
        face_fit_fitter* h = handles[m_auto];
        for (int kind = 0; kind < 5; ++kind) {
            std::vector<double> q;
            int above = 0, total = 0;
            face_fit::test_support::rng random(777 + kind);
            for (const std::string& name : real_set_names()) {
                const auto s = load_real_set(name);
                std::array<float, 136> p = s.landmarks;
                float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
                for (int i = 0; i < 68; ++i) {
                    x0 = std::min(x0, p[2 * i]);
                    x1 = std::max(x1, p[2 * i]);
                    y0 = std::min(y0, p[2 * i + 1]);
                    y1 = std::max(y1, p[2 * i + 1]);
                }
                const float eye = std::hypot(p[90] - p[72], p[91] - p[73]);
                if (kind == 1) {
                    for (int i = 0; i < 68; ++i) {
                        p[2 * i] = x0 + (x1 - x0) * float(random.uniform());
                        p[2 * i + 1] = y0 + (y1 - y0) * float(random.uniform());
                    }
                } else if (kind == 2) {
                    for (int n = 0; n < 5; ++n) {
                        const int i = std::min(67, int(random.uniform() * 68));
                        const double a = 6.283185307179586 * random.uniform();
                        p[2 * i] += eye * float(std::cos(a));
                        p[2 * i + 1] += eye * float(std::sin(a));
                    }
                } else if (kind == 3) {
                    for (int i = 0; i < 68; ++i) {
                        p[2 * i] = s.landmarks[2 * mirror[i]];
                        p[2 * i + 1] = s.landmarks[2 * mirror[i] + 1];
                    }
                } else if (kind == 4) {
                    for (int i = 0; i < 68; ++i) {
                        const float u = float(i) / 67.0f;
                        p[2 * i] = x0 + (x1 - x0) * u;
                        p[2 * i + 1] = y0 + (y1 - y0) * u;
                    }
                }
                face_fit_clear(h);
                face_fit_result r;
                r.struct_size = sizeof r;
                const int status = face_fit_fit_frame(h, nullptr, p.data(), s.width, s.height, &r);
                ++total;
                if (status == FACE_FIT_OK) {
                    q.push_back(r.quality);
                    above += r.quality >= FACE_FIT_QUALITY_THRESHOLD;
                } else {
                    q.push_back(nan_value);
                }
            }
            quality_above[kind] = above;
            quality_total[kind] = total;
            t.rows.push_back({kinds[kind], cell(quantile(q, 0)), cell(median(q)),
                              cell(quantile(q, 1)),
                              std::to_string(above) + " of " + std::to_string(total)});
        }
        t.note = "threshold FACE_FIT_QUALITY_THRESHOLD = " + cell(FACE_FIT_QUALITY_THRESHOLD) +
                 "; a refused frame counts as below it (n/a when every frame was refused).";
        tables.push_back(t);
    }

    // 8. The targets, each with its figure and a bootstrap interval over sequences.
    {
        table t;
        t.title = "Targets";
        t.header = {"target", "figure", "limit", "met", "figure - limit, 90% interval"};
        using subsets = std::pair<const std::vector<int>*, const std::vector<int>*>;
        using statistic = std::function<double(const subsets&)>;
        face_fit::test_support::rng boot(4242);
        auto resample = [&boot](std::size_t n) {
            std::vector<int> v(n);
            for (int& x : v) x = std::min(int(n) - 1, int(boot.uniform() * double(n)));
            return v;
        };
        auto check = [&](const std::string& what, const statistic& figure, const statistic& limit) {
            const subsets everything{nullptr, nullptr};
            const double value = figure(everything), bound = limit(everything);
            const bool known = std::isfinite(value) && std::isfinite(bound);
            std::vector<double> diffs;
            for (int b = 0; b < 200 && known; ++b) {
                const std::vector<int> m = resample(main_run.seqs.size());
                const std::vector<int> st = resample(still_run.seqs.size());
                const subsets pick{&m, &st};
                diffs.push_back(figure(pick) - limit(pick));
            }
            t.rows.push_back(
                {what, cell(value), cell(bound),
                 known ? (value <= bound + 1e-12 ? "yes" : "NO") : "n/a",
                 known ? cell(quantile(diffs, 0.05)) + " .. " + cell(quantile(diffs, 0.95))
                       : "n/a"});
        };
        auto constant = [](double c) { return statistic([c](const subsets&) { return c; }); };
        auto median_of = [&](variant v, int m, frame_filter keep, frame_value value) {
            return statistic([=, &main_run](const subsets& p) {
                return median(collect(main_run, v, m, keep, value, p.first));
            });
        };
        auto ratio_of = [](statistic a, statistic b) {
            return statistic([=](const subsets& p) { return a(p) / b(p); });
        };
        const int m_vis_r = index_of(methods, "visible-half+r");
        for (int face = 0; face < 2; ++face) {
            for (int camera = 0; camera < 2; ++camera) {
                check(
                    std::string("still head yaw frame-to-frame std, auto+r, ") +
                        face_name(face_kind(face)) + " " + camera_name(camera_kind(camera)) +
                        " (median over sequences)",
                    [=, &still_run](const subsets& p) {
                        return still_jitter(still_run, face, camera, m_auto, p.second).median_std;
                    },
                    constant(0.5));
            }
        }
        for (int face = 0; face < 2; ++face) {
            const frame_filter keep = where(face, -1, -1, 25.0);
            const statistic a = median_of(variant::clean, m_auto, keep, sight_error);
            check(std::string("|yaw| > 25, ") + face_name(face_kind(face)) +
                      ": median auto+r, at most visible-half's",
                  a, median_of(variant::clean, m_vis, keep, sight_error));
            check(std::string("|yaw| > 25, ") + face_name(face_kind(face)) +
                      ": median auto+r, at most visible-half+r's",
                  a, median_of(variant::clean, m_vis_r, keep, sight_error));
        }
        {
            const frame_filter keep = where(1, -1, -1);
            check("foreign face, all frames: median auto+r, at most the LS mean fit's",
                  median_of(variant::clean, m_auto, keep, sight_error),
                  median_of(variant::clean, m_ls, keep, sight_error));
        }
        {
            const frame_filter keep = where(-1, -1, -1);
            const statistic c = median_of(variant::clean, m_auto, keep, sight_error);
            check("outliers: median error auto+r / without outliers",
                  ratio_of(median_of(variant::outliers, m_auto, keep, sight_error), c),
                  constant(1.3));
            check("outliers: rotation moved, auto+r, median (deg)",
                  median_of(variant::outliers, m_auto, keep, moved_sight), constant(0.8));
            check(
                "outliers: rotation moved, auto+r, p90 (deg)",
                [=, &main_run](const subsets& p) {
                    return quantile(
                        collect(main_run, variant::outliers, m_auto, keep, moved_sight, p.first),
                        0.9);
                },
                constant(2.0));
            check("20 missing: median error auto+r / full set",
                  ratio_of(median_of(variant::missing, m_auto, keep, sight_error), c),
                  constant(1.5));
        }
        for (int kind = 0; kind < 5; ++kind) {
            const double frac =
                quality_total[kind] ? double(quality_above[kind]) / quality_total[kind] : nan_value;
            if (kind == 0) {
                check("quality: real sets below the threshold (fraction)", constant(1.0 - frac),
                      constant(0.0));
            } else {
                check(std::string("quality: garbage '") +
                          (kind == 1   ? "random in face box"
                           : kind == 2 ? "five moved"
                           : kind == 3 ? "left/right swapped"
                                       : "points on a line") +
                          "' at or above the threshold (fraction)",
                      constant(frac), constant(0.0));
            }
        }
        for (int face = 0; face < 2; ++face) {
            const frame_filter keep = where(face, 1, -1);
            for (int v = 0; v < 2; ++v) {
                const std::string what = std::string("camera, ") + face_name(face_kind(face)) +
                                         (v ? " pinhole with outliers" : " pinhole") + ": ";
                const statistic a = median_of(variant(v), m_auto, keep, camera_error);
                if (face == 0) {
                    check(what + "median camera-frame rotation error auto+r (deg)", a,
                          constant(1.0));
                }
                check(what + "median auto+r at most SQPNP's", a,
                      median_of(variant(v), m_sqp, keep, camera_error));
                check(what + "median auto+r at most ITERATIVE's", a,
                      median_of(variant(v), m_it, keep, camera_error));
                if (face == 0) {
                    check(what + "median translation error auto+r (% of distance)",
                          median_of(variant(v), m_auto, keep, translation_error), constant(3.0));
                }
            }
        }
        t.note =
            "Rotation errors against the line-of-sight rotation unless marked camera; "
            "camera rows: pinhole frames, noise 0, 1 and 3 %. Interval: 5th to 95th "
            "percentile of figure - limit over 200 resamplings of the sequences with "
            "replacement (an interval that straddles 0 means the run cannot tell). The "
            "slope against the angle off the optical axis is in its table above.";
        tables.push_back(t);
    }

    sweep_tables(sweep_run, methods, sight_methods, tables);

    for (face_fit_fitter* h : handles) face_fit_destroy(h);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string command = "face-fit-eval";
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
    std::ostringstream head;
    head << "`" << command << "`, library " << face_fit_version() << ": " << specs.size()
         << " sequences of " << cfg.frames << " frames (2 faces x 2 cameras x noise 0, 1, 3 % x "
         << cfg.sequences << "), each also with outliers and with 20 missing landmarks; "
         << still_specs.size() << " still sequences of 60 frames; " << sweep_specs.size()
         << " sweep sequences (4 faces x 2 cameras x (" << cfg.sweep16 << " of 16 + "
         << cfg.sweep120 << " of 120 frames)), each on the 3D landmarks and on the outline; "
         << cfg.threads << " threads. Mean face: width |p0 - p16| = " << cell(mean_width, 0)
         << " units, outer-eye distance " << cell(mean_eye, 0) << " units (micrometres). "
         << cell(seconds, 1) << " s.";
    const char* definitions =
        "Definitions:\n"
        "- Frames: own face = random identity (60 components, 1 sd) of the embedded model; "
        "foreign face = the embedded mean with the jaw contour 0-16 20 mm towards the viewer, "
        "the nose 27-35 at 0.85 of its depth in front of the inner eye corners, 1.05 x wider, "
        "then 0.95-1.05 per axis per sequence. Both show three expression actions (0.3-1 sd) "
        "varying slowly. Pose moves linearly within yaw +-60, pitch +-30, roll +-40 deg over "
        "a sequence. Orthographic: 1.2e-3 to 3e-3 px per unit; pinhole: 640 x 480, "
        "f = 768 px, principal point the centre, landmark centroid 400-1500 mm away and "
        "0-12 deg off the optical axis.\n"
        "- Noise: Gaussian per coordinate, sd = 0, 1 or 3 % of the frontal outer-eye distance "
        "in pixels (3D |p45 - p36| times the image scale at the face). Outliers: 2-4 "
        "landmarks moved 0.2-0.5 of that distance. Missing: 20 random landmarks per frame, "
        "weight 0 and NaN coordinates.\n"
        "- Line-of-sight rotation (what fit and the new call's `rotation` estimate): "
        "orthographic frames: the model rotation; pinhole frames: Q^T R_camera, Q the "
        "smallest rotation taking the optical axis to the ray through the landmark "
        "centroid. Camera-frame rotation: model to camera in x right, y up, z towards the "
        "viewer; translation: the model origin in OpenCV axes, mm.\n"
        "- Each method runs each sequence in order on its own handle (face_fit_clear "
        "first); fit: 3 iterations, visible half; the new call: 3 iterations, the landmark "
        "set named, +r = robust on, the focal length given on pinhole frames. LS mean: "
        "least-squares scaled orthographic fit of the embedded mean face on all 68 points "
        "(the landmarks present). LS true: the same with the face that made the frame, its "
        "3D landmarks without expression (the floor: what knowing the person gives). LS span: "
        "the same with the nearest face to that one the mean and the shape modes make. "
        "SQPNP / ITERATIVE: cv::solvePnP with the mean face in mm.\n"
        "- Sweep sequences (the tables from 'Sweep' on): faces own, foreign (as above), deep "
        "(jaw 4 mm deeper than the mean, nose 1.2 x deeper and 1.1 x longer, lower face 1.05 x "
        "longer, "
        "jaw 0.97 x and face 0.93 x as wide) and shallow (jaw angles 14 mm forward fading to "
        "0 at the chin, nose 0.85 x as deep and 0.92 x as long, lower face 0.93 x, jaw 1.05 x "
        "and face 1.05 x as wide); deep and shallow vary per sequence (jaw +-3 mm, nose "
        "+-0.06 / +-0.05, lower face and jaw width +-0.03, width +-0.025, 0.97-1.03 per "
        "axis). Yaw sweeps 45-65 deg to each side (16 frames: one sweep; 120 frames: 1.5-2.5 "
        "cycles), pitch within +-20, roll within +-15; noise 0, 1, 3 % in turn; cameras as "
        "above.\n"
        "- Fixed-point frames: every landmark at its 3D point. Outline frames: the contour "
        "landmarks 0-16 where a detector puts them, on the outline of the head: each "
        "contour landmark has a section of the head surface through it (in the plane of the "
        "frontal contour's outward normal and the depth axis; an ellipse arc that faces "
        "along the normal at the landmark and reaches the depth of an inner landmark (eye "
        "corner, nose wing, mouth corner, lower lip) on the face side); the outline point is "
        "where the section's surface normal is perpendicular to the line of sight, kept on "
        "the face side (a side turned towards the camera keeps its 3D point, the side turned "
        "away moves onto the cheek, at most 80 deg along the arc). Pictures: "
        "docs/eval_head_*.png.\n"
        "- Metrics: raw = angle between estimated and true line-of-sight rotation; offset "
        "removed = the same after removing one constant rotation per method, face and frame "
        "kind, O = the rotation average (nearest rotation to the sum) of R_est R_true^T over "
        "the even sequences of each group, scored on the odd ones as angle(R_true, O^T "
        "R_est); model-frame offset: the same with R_true^T R_est, removed on the right; "
        "frame-to-frame = angle between R_est,t R_est,t-1^T and R_true,t R_true,t-1^T "
        "within a sequence, counted in the |yaw| bucket of frame t.\n";
    if (cfg.actions > 0) {
        for (const table& t : activation_tables(models, cfg.actions, cfg.frames, 300001 + 1000003 * cfg.seed,
                                                cfg.threads))
            tables.push_back(t);
    }
    std::cout << head.str() << "\n\n";
    for (const table& t : tables) t.print_text(std::cout);
    if (!cfg.markdown.empty()) {
        std::ofstream md(cfg.markdown);
        md << "# Accuracy evaluation\n\n" << head.str() << "\n\n" << definitions << "\n";
        for (const table& t : tables) t.print_markdown(md);
        if (!md) {
            std::fprintf(stderr, "face-fit-eval: cannot write %s\n", cfg.markdown.c_str());
            return 1;
        }
    }
    return 0;
}
