// Measures tracking against detecting every frame on a real clip:
//   face-fit-track-bench CLIP [--predictor FILE] [--other CLIP]... [--max-frames N]
// For detect-every 1 (the reference), the 1-px box floor (every frame, the predictor's box
// moved right by one pixel) and detect-every 2, 5 and 10 (each track's other boxes placed by
// the box model from its last fitted landmarks) it prints frames per second, the time per
// stage and the difference of the fitted head rotation from the reference's (median, p90),
// and the frame-to-frame rotation change within tracks. It also prints the box geometry over
// the reference's detections, how well tracked boxes meet the detections, and for scene
// cuts the colour-histogram distance of consecutive frames, the colour change inside each
// face's box and the landmark jumps, next to synthetic cuts (into the --other clips and
// into a frame half the clip away). Every mode runs the cut detector and ends its tracks at
// the cuts it finds; one face_fit handle per track, as the host.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <face_fit/face_fit.h>

#include "box_model.h"
#include "scene_cut.h"

using namespace face_fit_apps;
using points68 = std::array<float, 136>;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * (v.size() - 1);
    const std::size_t i = std::size_t(pos);
    const double f = pos - i;
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

struct landmarker {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;

    // As the host: a frame of up to 1600 pixels that shows no face is searched again at
    // twice its size.
    std::vector<box> detect(const cv::Mat& bgr) {
        const dlib::cv_image<dlib::bgr_pixel> img(bgr);
        std::vector<dlib::rect_detection> faces;
        detector(img, faces);
        if (faces.empty() && std::max(bgr.rows, bgr.cols) <= 1600) {
            dlib::array2d<dlib::bgr_pixel> up;
            dlib::pyramid_down<2> pyramid;
            dlib::pyramid_up(img, up, pyramid);
            detector(up, faces);
            for (auto& face : faces) face.rect = pyramid.rect_down(face.rect);
        }
        std::sort(faces.begin(), faces.end(),
                  [](const auto& a, const auto& b) { return a.rect.left() < b.rect.left(); });
        std::vector<box> boxes;
        for (const auto& f : faces) {
            boxes.push_back({double(f.rect.left()), double(f.rect.top()),
                             double(f.rect.right() + 1), double(f.rect.bottom() + 1)});
        }
        return boxes;
    }

    points68 landmarks(const cv::Mat& bgr, const box& b, double shift_x = 0) {
        const dlib::cv_image<dlib::bgr_pixel> img(bgr);
        const dlib::rectangle r(std::lround(b.left + shift_x), std::lround(b.top),
                                std::lround(b.right + shift_x) - 1, std::lround(b.bottom) - 1);
        const dlib::full_object_detection shape = predictor(img, r);
        points68 p{};
        for (unsigned long k = 0; k < 68; ++k) {
            p[2 * k] = float(shape.part(k).x());
            p[2 * k + 1] = float(shape.part(k).y());
        }
        return p;
    }
};

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};

struct track {
    int id = 0;
    box_model model;
    points68 last{};
    box last_box;
    std::unique_ptr<face_fit_fitter, fitter_deleter> fitter;
};

struct observation {
    int track = 0;
    bool detected = false;
    bool fitted = false;
    double x = 0, y = 0, spread = 0;  // landmark centroid and spread
    std::array<float, 4> rotation{};
};

struct run_result {
    std::string name;
    std::vector<std::vector<observation>> frames;
    double seconds = 0, detect_s = 0, predict_s = 0, fit_s = 0;
    int detections_run = 0, faces = 0, cuts = 0, tracks = 0;
    std::vector<double> step_jumps;       // landmark_jump between consecutive frames of a track
    std::vector<double> tracked_overlap;  // predicted box vs the detection it was matched to
    std::vector<box_geometry> geometry;   // per detection, in spread units
    std::vector<double> distances;        // histogram distance into each frame
    std::vector<std::string> suspects;    // frames whose histogram distance asked for jumps
    std::vector<double> regions, cut_regions;  // face-region distances off and at cuts
};

double rotation_angle_deg(const std::array<float, 4>& a, const std::array<float, 4>& b);

// Frame-to-frame rotation change within each track: the jitter a viewer sees.
std::vector<double> pose_steps(const run_result& r) {
    std::vector<double> steps;
    std::map<int, std::array<float, 4>> last;
    for (const auto& frame : r.frames) {
        std::map<int, std::array<float, 4>> now;
        for (const observation& o : frame) {
            if (!o.fitted) continue;
            now[o.track] = o.rotation;
            const auto it = last.find(o.track);
            if (it != last.end()) steps.push_back(rotation_angle_deg(it->second, o.rotation));
        }
        last = std::move(now);
    }
    return steps;
}

// detect_every: 1 detects every frame. shift_x moves every predictor box (the floor).
run_result run(const std::string& clip, landmarker& lm, int detect_every, double shift_x,
               int max_frames, const char* name, bool from_fitted = true) {
    run_result out;
    out.name = name;
    cv::VideoCapture cap(clip);
    if (!cap.isOpened()) {
        std::fprintf(stderr, "cannot open %s\n", clip.c_str());
        std::exit(1);
    }
    face_fit_options options;
    face_fit_default_options(&options, sizeof options);
    scene_cut_detector cuts;
    std::vector<track> tracks;
    int next_id = 0;
    bool detect_next = true;
    cv::Mat frame, previous;
    const auto start = clock_type::now();
    for (int index = 0; (max_frames <= 0 || index < max_frames) && cap.read(frame); ++index) {
        const double distance = cuts.next_frame(frame);
        out.distances.push_back(distance);
        bool detect = detect_next || index % detect_every == 0 ||
                      distance >= cuts.thresholds().histogram;
        detect_next = false;

        // Each track's box in this frame from its last landmarks.
        std::vector<box> predicted;
        for (auto& t : tracks) {
            predicted.push_back(next_box(t.model, t.last.data(), frame.cols, frame.rows));
        }
        std::vector<points68> points(tracks.size());
        std::vector<bool> have(tracks.size(), false);
        // The colour change inside each track's box: what decides a cut with the histogram.
        std::vector<double> regions;
        for (std::size_t i = 0; i < tracks.size() && !previous.empty(); ++i) {
            const box& b = box_width(predicted[i]) > 0 ? predicted[i] : tracks[i].last_box;
            regions.push_back(face_region_distance(
                previous, frame,
                cv::Rect(int(b.left), int(b.top), int(box_width(b)), int(box_height(b)))));
        }
        if (distance >= cuts.thresholds().histogram && !tracks.empty()) {
            std::vector<double> jumps;
            auto t0 = clock_type::now();
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                if (!(box_width(predicted[i]) > 0)) continue;
                points[i] = lm.landmarks(frame, predicted[i], shift_x);
                have[i] = true;
                jumps.push_back(landmark_jump(tracks[i].last.data(), points[i].data()));
            }
            out.predict_s += seconds_since(t0);
            std::string list;
            for (const double j : jumps) list += " " + std::to_string(j).substr(0, 5);
            list += ", face-region distances";
            for (const double d : regions) list += " " + std::to_string(d).substr(0, 5);
            const bool cut = cuts.is_cut(distance, regions);
            out.suspects.push_back("frame " + std::to_string(index) + ": distance " +
                                   std::to_string(distance).substr(0, 5) + ", jumps" + list +
                                   (cut ? " -> cut" : " -> no cut"));
            if (cut) {
                out.cut_regions.insert(out.cut_regions.end(), regions.begin(), regions.end());
                ++out.cuts;
                tracks.clear();
                predicted.clear();
                points.clear();
                have.clear();
            }
        }

        std::vector<observation> seen;
        std::vector<track> kept;
        std::vector<points68> kept_points;
        std::vector<bool> kept_detected;
        if (detect) {
            ++out.detections_run;
            auto t0 = clock_type::now();
            const std::vector<box> boxes = lm.detect(frame);
            out.detect_s += seconds_since(t0);
            // Greedy matching, best overlap first, with each track's predicted box.
            std::vector<std::array<double, 3>> pairs;
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                const box& ref = box_width(predicted[i]) > 0 ? predicted[i] : tracks[i].last_box;
                for (std::size_t j = 0; j < boxes.size(); ++j) {
                    const double o = overlap(ref, boxes[j]);
                    if (o >= 0.3) pairs.push_back({o, double(i), double(j)});
                }
            }
            std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a[0] > b[0]; });
            std::vector<int> owner(boxes.size(), -1);
            std::vector<bool> used(tracks.size(), false);
            for (const auto& p : pairs) {
                const int i = int(p[1]), j = int(p[2]);
                if (used[i] || owner[j] >= 0) continue;
                used[i] = true;
                owner[j] = i;
                if (box_width(predicted[i]) > 0) out.tracked_overlap.push_back(p[0]);
            }
            for (std::size_t j = 0; j < boxes.size(); ++j) {
                track t;
                if (owner[j] >= 0) {
                    t = std::move(tracks[owner[j]]);
                } else {
                    t.id = next_id++;
                    ++out.tracks;
                    t.fitter.reset(face_fit_create());
                    face_fit_initial(t.fitter.get(), nullptr);
                }
                t0 = clock_type::now();
                const points68 p = lm.landmarks(frame, boxes[j], shift_x);
                out.predict_s += seconds_since(t0);
                const landmark_frame f = describe_landmarks(p.data());
                if (f.valid) {
                    out.geometry.push_back(
                        {((boxes[j].left + boxes[j].right) / 2 - f.x) / f.spread,
                         ((boxes[j].top + boxes[j].bottom) / 2 - f.y) / f.spread,
                         box_width(boxes[j]) / f.spread, box_height(boxes[j]) / f.spread});
                }
                t.model.add_detection(p.data(), boxes[j]);
                t.last_box = boxes[j];
                kept.push_back(std::move(t));
                kept_points.push_back(p);
                kept_detected.push_back(true);
            }
        } else {
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                if (!(box_width(predicted[i]) > 0)) continue;  // the face left the frame
                if (!have[i]) {
                    auto t0 = clock_type::now();
                    points[i] = lm.landmarks(frame, predicted[i], shift_x);
                    out.predict_s += seconds_since(t0);
                }
                tracks[i].last_box = predicted[i];
                kept.push_back(std::move(tracks[i]));
                kept_points.push_back(points[i]);
                kept_detected.push_back(false);
            }
        }

        if (out.suspects.empty() || out.suspects.back().rfind("frame " + std::to_string(index) + ":", 0) != 0) {
            out.regions.insert(out.regions.end(), regions.begin(), regions.end());
        }
        previous = frame.clone();
        auto t0 = clock_type::now();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            track& t = kept[i];
            face_fit_result r;
            r.struct_size = sizeof r;
            const int32_t status = face_fit_fit_frame(t.fitter.get(), &options,
                                                      kept_points[i].data(), frame.cols,
                                                      frame.rows, &r);
            observation o;
            o.track = t.id;
            o.detected = kept_detected[i];
            o.fitted = status == FACE_FIT_OK;
            const landmark_frame f = describe_landmarks(kept_points[i].data());
            o.x = f.x;
            o.y = f.y;
            o.spread = f.spread;
            const points68 next = o.fitted && from_fitted ? [&] {
                points68 q;
                std::copy(std::begin(r.fitted), std::end(r.fitted), q.begin());
                return q;
            }()
                                           : kept_points[i];
            if (o.fitted) std::copy(std::begin(r.rotation), std::end(r.rotation), o.rotation.begin());
            // A tracked face whose fit is refused or implausible is detected again next frame.
            if (!o.detected && (!o.fitted || r.quality < FACE_FIT_QUALITY_THRESHOLD)) {
                detect_next = true;
            }
            if (describe_landmarks(t.last.data()).valid) {
                out.step_jumps.push_back(landmark_jump(t.last.data(), next.data()));
            }
            t.last = next;
            seen.push_back(o);
            ++out.faces;
        }
        out.fit_s += seconds_since(t0);
        tracks = std::move(kept);
        out.frames.push_back(std::move(seen));
    }
    out.seconds = seconds_since(start);
    return out;
}

double rotation_angle_deg(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    double dot = 0;
    for (int k = 0; k < 4; ++k) dot += double(a[k]) * b[k];
    dot = std::min(1.0, std::fabs(dot));
    return 2 * std::acos(dot) * 180 / M_PI;
}

// Pose differences of a run from the reference: faces matched by landmark centroid (within
// half the spread) in each frame. Also counts reference faces the run does not show.
void compare(const run_result& ref, const run_result& r, std::vector<double>& diffs,
             int& missed) {
    missed = 0;
    for (std::size_t k = 0; k < ref.frames.size() && k < r.frames.size(); ++k) {
        for (const observation& a : ref.frames[k]) {
            if (!a.fitted) continue;
            const observation* best = nullptr;
            double best_d = 0.5 * a.spread;
            for (const observation& b : r.frames[k]) {
                const double d = std::hypot(a.x - b.x, a.y - b.y);
                if (d < best_d) {
                    best_d = d;
                    best = &b;
                }
            }
            if (!best || !best->fitted) {
                ++missed;
                continue;
            }
            diffs.push_back(rotation_angle_deg(a.rotation, best->rotation));
        }
    }
}

void print_spread(const char* what, const std::vector<double>& v) {
    std::printf("  %-34s n %4zu  median %.3f  p10 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", what,
                v.size(), quantile(v, 0.5), quantile(v, 0.1), quantile(v, 0.9), quantile(v, 0.99),
                v.empty() ? NAN : *std::max_element(v.begin(), v.end()));
}

std::vector<cv::Mat> read_frames(const std::string& clip, int max_frames) {
    std::vector<cv::Mat> frames;
    cv::VideoCapture cap(clip);
    cv::Mat f;
    while ((max_frames <= 0 || int(frames.size()) < max_frames) && cap.read(f)) {
        frames.push_back(f.clone());
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    std::string clip, predictor_file = FACE_FIT_DLIB_PREDICTOR;
    std::vector<std::string> others;
    int max_frames = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--predictor" && i + 1 < argc) {
            predictor_file = argv[++i];
        } else if (a == "--other" && i + 1 < argc) {
            others.push_back(argv[++i]);
        } else if (a == "--max-frames" && i + 1 < argc) {
            max_frames = std::atoi(argv[++i]);
        } else if (clip.empty() && a[0] != '-') {
            clip = a;
        } else {
            std::fprintf(stderr,
                         "usage: face-fit-track-bench CLIP [--predictor FILE] [--other CLIP]... "
                         "[--max-frames N]\n");
            return 2;
        }
    }
    if (clip.empty()) {
        std::fprintf(stderr, "usage: face-fit-track-bench CLIP [--predictor FILE] ...\n");
        return 2;
    }
    landmarker lm;
    dlib::deserialize(predictor_file) >> lm.predictor;

    std::vector<run_result> runs;
    runs.push_back(run(clip, lm, 1, 0, max_frames, "detect every frame"));
    runs.push_back(run(clip, lm, 1, 1, max_frames, "1-px box floor"));
    for (const int n : {2, 5, 10}) {
        static std::string names[3];
        std::string& name = names[n == 2 ? 0 : n == 5 ? 1 : 2];
        name = "detect every " + std::to_string(n);
        runs.push_back(run(clip, lm, n, 0, max_frames, name.c_str()));
    }
    runs.push_back(run(clip, lm, 5, 0, max_frames, "every 5, raw points", false));
    const run_result& ref = runs[0];

    std::printf("%s: %zu frames\n\n", clip.c_str(), ref.frames.size());
    std::printf("%-20s %7s %8s %8s %8s %8s %6s %6s %5s %9s %9s %7s\n", "mode", "fps", "detect",
                "predict", "fit", "other", "dets", "faces", "cuts", "pose med", "pose p90",
                "missed");
    for (const run_result& r : runs) {
        std::vector<double> diffs;
        int missed = 0;
        if (&r != &ref) compare(ref, r, diffs, missed);
        const double n = double(r.frames.size());
        std::printf("%-20s %7.1f %6.1fms %6.1fms %6.2fms %6.1fms %6d %6d %5d %9.2f %9.2f %7d\n",
                    r.name.c_str(), n / r.seconds, 1000 * r.detect_s / n, 1000 * r.predict_s / n,
                    1000 * r.fit_s / n,
                    1000 * (r.seconds - r.detect_s - r.predict_s - r.fit_s) / n,
                    r.detections_run, r.faces, r.cuts, quantile(diffs, 0.5),
                    quantile(diffs, 0.9), missed);
    }
    std::printf("(per frame: detect, predict, fit, other = decode + histogram + bookkeeping; "
                "pose: rotation angle to detect-every-frame, degrees; missed: reference faces "
                "not shown or not fitted)\n\n");

    std::printf("box geometry over the reference's detections (spread units):\n");
    std::vector<double> ox, oy, w, h;
    for (const box_geometry& g : ref.geometry) {
        ox.push_back(g.offset_x);
        oy.push_back(g.offset_y);
        w.push_back(g.width);
        h.push_back(g.height);
    }
    print_spread("centre offset x", ox);
    print_spread("centre offset y", oy);
    print_spread("width", w);
    print_spread("height", h);
    {
        // How well the default geometry and the learned ones reproduce the detections.
        std::printf("tracked box vs the detection it met (overlap, IoU):\n");
        for (const run_result& r : runs) {
            if (r.tracked_overlap.empty()) continue;
            print_spread(r.name.c_str(), r.tracked_overlap);
        }
    }
    std::printf("\nframes the histogram distance singled out (reference run, then every 5):\n");
    for (const std::string& s : ref.suspects) std::printf("  %s\n", s.c_str());
    for (const std::string& s : runs[3].suspects) std::printf("  %s\n", s.c_str());
    print_spread("face-region distance, other frames", ref.regions);
    print_spread("face-region distance, at cuts", ref.cut_regions);
    std::printf("\nrotation change between consecutive frames of a track (degrees):\n");
    for (const run_result& r : runs) print_spread(r.name.c_str(), pose_steps(r));
    std::printf("\nlandmark jumps between consecutive frames of a track:\n");
    for (const run_result& r : runs) print_spread(r.name.c_str(), r.step_jumps);

    std::printf("\nhistogram distance into each frame (%s):\n", clip.c_str());
    print_spread("all frames", ref.distances);
    std::vector<std::pair<double, int>> top;
    for (std::size_t k = 0; k < ref.distances.size(); ++k) top.push_back({ref.distances[k], int(k)});
    std::sort(top.rbegin(), top.rend());
    std::printf("  largest:");
    for (std::size_t k = 0; k < top.size() && k < 8; ++k) {
        std::printf(" frame %d: %.3f;", top[k].second, top[k].first);
    }
    std::printf("\n");

    // Synthetic cuts: a frame of the clip followed by a frame of another clip, or by a frame
    // half the clip away; with the landmark jump of a face followed into it.
    const std::vector<cv::Mat> frames = read_frames(clip, max_frames);
    std::vector<cv::Mat> hists;
    for (const cv::Mat& f : frames) hists.push_back(colour_histogram(f));
    std::vector<double> same, jumps_same;
    const std::size_t half = frames.size() / 2;
    for (std::size_t k = 0; k < frames.size(); k += 3) {
        const std::size_t j = (k + half) % frames.size();
        same.push_back(histogram_distance(hists[k], hists[j]));
        for (const observation& o : ref.frames[k]) {
            const double s = o.spread * box_model::default_geometry().width / 2;
            const box b{o.x - s, o.y - s, o.x + s, o.y + s};
            const points68 before = lm.landmarks(frames[k], b);
            const points68 after = lm.landmarks(frames[j], b);
            jumps_same.push_back(landmark_jump(before.data(), after.data()));
        }
    }
    std::printf("synthetic cuts:\n");
    print_spread("into the frame half a clip away", same);
    print_spread("  landmark jump of a face there", jumps_same);
    for (const std::string& other : others) {
        const std::vector<cv::Mat> o = read_frames(other, int(frames.size()));
        if (o.empty()) continue;
        std::vector<double> d, back;
        for (std::size_t k = 0; k < frames.size(); k += 3) {
            const cv::Mat h2 = colour_histogram(o[k % o.size()]);
            d.push_back(histogram_distance(hists[k], h2));
        }
        const std::string label = "into " + other.substr(other.find_last_of('/') + 1);
        print_spread(label.c_str(), d);
    }
    return 0;
}
