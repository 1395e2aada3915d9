// face-fit-dlib: a host with a real landmark detector. Reads photographs, folders of frames,
// video files and cameras, finds every face with dlib's frontal face detector and 68-point
// shape predictor, fits each face with a fitter of its own and writes one record per face per
// frame (and one for a frame without a face) as soon as the frame is done. Faces are followed
// from frame to frame by the overlap of their boxes and keep their fitter, so their identity
// carries over.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>

#include "annotate.h"
#include "face_detector.h"
#include "face_fit/face_fit.h"
#include "face_record.h"
#include "face_smoother.h"
#include "fit_record.h"
#include "frame_source.h"
#include "image_file.h"
#include "picture_names.h"
#include "progress.h"
#include "record_sink.h"
#include "tool_options.h"
#include "tracks.h"
#include "video_annotation.h"

namespace fs = std::filesystem;
using namespace face_fit_tools;

namespace {

const char* const program = "face-fit-dlib";

// Exit statuses besides 0 (done), 1 (an input, picture or output failed) and 2 (usage).
constexpr int exit_out_of_memory = 3;

// A face the detector misses for up to this many frames in a row keeps its track (and its
// fitter) when it is found again near its last box: half a second at 24 frames per second.
constexpr int max_missed_frames = 12;

// Still images have no time stamps; smoothing over a folder of frames assumes this rate.
constexpr double still_frame_rate = 30.0;

const char* const description =
    R"(Detects every face in each frame with dlib's frontal face detector and 68-point
shape predictor and fits the face model to each face with a fitter of its own.

Inputs: PNG or JPEG images (each fitted on its own), folders of images (one sequence
in name order, unless --independent), video files that OpenCV reads (FFmpeg), "-"
for a video on standard input, and cameras (camera:N or /dev/videoN).

Records: one per face per frame and one for a frame without a face ("faces": 0),
written and flushed as each frame is done: the members of face-fit's records
("source" being the image or video) and "timestamp_ms" (video time; null for
images), "faces" (in the frame), "face" (index, left to right), "track", "box"
[left, top, right, bottom], "detection_score" (the detector's confidence; above 0
is a detection, low values are often not faces) and "status" ("ok", "no face" or
the library's reason for refusing the face). The camera-frame pose assumes a focal
length equal to the image width unless --focal gives it (focal_assumed says so).
A summary line per face (images named on the command line) or per input (folders,
videos) goes to standard error, and a progress line when standard error is a terminal.

Annotation: boxes, detected points (yellow), fitted points (blue), the head axes at
the nose tip drawn with the camera-frame pose (x red, y green, z purple), yaw, pitch
and roll in the camera frame and the distance (* when the focal length is assumed).
Images give NAME_fit.png in --annotate-dir; --annotate-video draws every frame.

--smooth: a One Euro filter per track on both rotations (quaternions), the position
and the fitted points; the records keep the per-frame values and gain "smoothed".
Defaults: cut-off 1 Hz when still; beta (the cut-off's rise per unit of speed) 0.03
per deg/s for the rotations, 0.003 per mm/s for the position, 0.02 per px/s for the
points; speed low-passed at 1 Hz.

Exit status: 0 done, 1 an input could not be read or an output not written, 2 usage
error, 3 out of memory.

Angles: R = Ry(yaw) Rx(pitch) Rz(roll) in the model's axes (x towards landmarks
9-16, y up, z towards the viewer): yaw > 0 turns the nose towards the image's right,
pitch > 0 turns it down, roll > 0 tilts the head counter-clockwise in the image.)";

struct host_settings {
    fit_settings fit;
    output_settings output;
    std::string predictor = FACE_FIT_DLIB_PREDICTOR;
    std::string annotate_dir = ".";
    bool annotate = true;
    bool overwrite = false;
    std::string annotate_video;
    bool independent = false;
    bool smooth = false;
    double smooth_min_cutoff = 1.0;
    double smooth_beta = 1.0;
    std::uint64_t max_pixels = default_max_pixels;
    long max_frames = 0;
    bool progress = false, no_progress = false;
    std::vector<std::string> inputs;
};

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};
using fitter_ptr = std::unique_ptr<face_fit_fitter, fitter_deleter>;

struct face_state {
    fitter_ptr fitter;
    std::unique_ptr<face_smoother> smoother;
};

struct timing {
    using clock = std::chrono::steady_clock;
    double detection = 0, landmarks = 0, fitting = 0, total = 0;
    long frames = 0, faces = 0, refused = 0, empty = 0;

    static double since(clock::time_point t) {
        return std::chrono::duration<double>(clock::now() - t).count();
    }
};

class host {
public:
    host(const host_settings& s, face_detector& detector, record_sink& sink,
         video_annotation* video, picture_names& pictures)
        : s_(s),
          detector_(detector),
          sink_(sink),
          video_(video),
          pictures_(pictures),
          options_(s.fit.options()),
          matcher_(max_missed_frames),
          progress_(s.progress || (!s.no_progress && isatty(STDERR_FILENO))) {
        smoothing_.rotation.min_cutoff = smoothing_.position.min_cutoff =
            smoothing_.landmarks.min_cutoff = s.smooth_min_cutoff;
        smoothing_.rotation.beta *= s.smooth_beta;
        smoothing_.position.beta *= s.smooth_beta;
        smoothing_.landmarks.beta *= s.smooth_beta;
    }

    /// Runs one input as one sequence; false after a problem (already reported).
    bool run(const std::string& input) {
        const input_kind kind = classify_input(input);
        std::unique_ptr<frame_source> source;
        try {
            source = open_source(input, kind, s_.max_pixels);
        } catch (const source_error& e) {
            std::fprintf(stderr, "%s: %s: %s\n", program, input.c_str(), e.what());
            return false;
        }
        const bool video = source->is_video();
        const bool independent = s_.independent && kind == input_kind::folder;
        end_sequence();
        long total = source->length();
        if (s_.max_frames > 0 && (total == 0 || total > s_.max_frames)) total = s_.max_frames;
        progress_.start(input, total);
        timing t;
        bool ok = true;
        const auto start = timing::clock::now();
        for (long n = 0; s_.max_frames == 0 || n < s_.max_frames; ++n) {
            frame f;
            try {
                if (!source->next(f)) break;
            } catch (const frame_error& e) {
                progress_.finish();
                std::fprintf(stderr, "%s: %s: %s\n", program, f.name.c_str(), e.what());
                ok = false;
                continue;
            } catch (const source_error& e) {
                progress_.finish();
                std::fprintf(stderr, "%s: %s: %s\n", program, input.c_str(), e.what());
                ok = false;
                break;
            }
            if (independent) end_sequence();
            const double fps = source->fps() > 0 ? source->fps() : 25.0;
            if (!run_frame(f, video, kind == input_kind::image, fps, t)) ok = false;
            if (!sink_.flush()) {
                progress_.finish();
                std::fprintf(stderr, "%s: %s: write failed: %s\n", program, sink_.name().c_str(),
                             std::strerror(errno));
                return false;
            }
            progress_.frame_done();
        }
        progress_.finish();
        t.total = timing::since(start);
        if (video && t.frames == 0) {
            std::fprintf(stderr, "%s: %s: no frame could be read\n", program, input.c_str());
            return false;
        }
        if (kind != input_kind::image) report(input, t);
        if (kind == input_kind::folder && s_.annotate) {
            std::fprintf(stderr, "%s: annotated pictures in %s\n", input.c_str(),
                         s_.annotate_dir.c_str());
        }
        return ok;
    }

private:
    void end_sequence() {
        matcher_.end_all();
        faces_.clear();
    }

    face_state* state_of(int track) {
        face_state& st = faces_[track];
        if (!st.fitter) {
            st.fitter.reset(face_fit_create());
            if (!st.fitter || face_fit_initial(st.fitter.get(), nullptr) != 0) {
                faces_.erase(track);
                return nullptr;
            }
            if (s_.smooth) st.smoother = std::make_unique<face_smoother>(smoothing_);
        }
        return &st;
    }

    /// video: the frame comes from a video or camera. verbose: a line per face on standard
    /// error (still images named on the command line).
    bool run_frame(const frame& f, bool video, bool verbose, double fps, timing& t) {
        const int width = f.image.cols, height = f.image.rows;
        auto clock_start = timing::clock::now();
        const std::vector<dlib::rect_detection> detections = detector_.detect(f.image);
        t.detection += timing::since(clock_start);
        ++t.frames;

        std::vector<box> boxes;
        for (const auto& d : detections) {
            boxes.push_back({double(d.rect.left()), double(d.rect.top()),
                             double(d.rect.right() + 1), double(d.rect.bottom() + 1)});
        }
        const std::vector<int> tracks = matcher_.assign(boxes);
        for (const int id : matcher_.ended()) faces_.erase(id);

        const bool draw = (video_ != nullptr) || (s_.annotate && !video);
        cv::Mat annotated;
        if (draw) annotated = f.image.clone();
        std::vector<cv::Rect> labels;  // places labels must not cover: the faces first
        for (const box& b : boxes) {
            labels.emplace_back(int(b.left), int(b.top), int(b.right - b.left),
                                int(b.bottom - b.top));
        }
        const double seconds =
            f.timestamp_ms ? *f.timestamp_ms / 1000.0 : f.index / still_frame_rate;

        bool ok = true;
        face_record record;
        record.source = f.name;
        record.frame = f.index;
        record.timestamp_ms = f.timestamp_ms;
        record.width = width;
        record.height = height;
        record.faces = static_cast<int>(detections.size());
        if (detections.empty()) {
            ++t.empty;
            ok = write(record);
            if (verbose) std::fprintf(stderr, "%s: no face found\n", f.name.c_str());
            if (draw) annotate_frame(annotated, "frame " + std::to_string(f.index) + ": no face");
        }
        for (std::size_t j = 0; j < detections.size(); ++j) {
            clock_start = timing::clock::now();
            const std::array<float, 136> points = detector_.landmarks(f.image, detections[j].rect);
            t.landmarks += timing::since(clock_start);
            ++t.faces;

            face_state* st = state_of(tracks[j]);
            if (!st) {
                std::fprintf(stderr, "%s: the fitter could not be made ready\n", program);
                return false;
            }
            fit_result result;
            clock_start = timing::clock::now();
            const int32_t status =
                fit_full_frame(st->fitter.get(), options_, points.data(), width, height, result);
            t.fitting += timing::since(clock_start);
            smoothed_face smoothed{};
            const bool fitted = status == FACE_FIT_OK;
            if (fitted && st->smoother) smoothed = st->smoother->filter(seconds, result.full);
            if (!fitted) ++t.refused;

            record.face = static_cast<int>(j);
            record.track = tracks[j];
            record.where = boxes[j];
            record.detection_score = detections[j].detection_confidence;
            record.landmarks = points.data();
            record.status = status;
            record.fit = fitted ? &result : nullptr;
            record.smoothed = fitted && st->smoother ? &smoothed : nullptr;
            ok = write(record) && ok;

            if (verbose) {
                if (fitted) {
                    const face_fit_result& full = result.full;
                    std::fprintf(stderr,
                                 "%s: face %zu (track %d): yaw %.1f, pitch %.1f, roll %.1f "
                                 "degrees; error %.3g px^2, residual %.3f, quality %.2f",
                                 f.name.c_str(), j, tracks[j], result.angles.yaw,
                                 result.angles.pitch, result.angles.roll, double(result.error),
                                 result.residual, double(full.quality));
                    if (result.has_camera) {
                        std::fprintf(stderr,
                                     "; camera frame: yaw %.1f, pitch %.1f, roll %.1f, %.0f cm%s",
                                     double(full.camera_yaw), double(full.camera_pitch),
                                     double(full.camera_roll), double(full.distance) / 10,
                                     full.focal_assumed ? " (focal length assumed)" : "");
                    }
                    std::fputc('\n', stderr);
                } else {
                    std::fprintf(stderr, "%s: face %zu (track %d): not fitted: %s\n",
                                 f.name.c_str(), j, tracks[j], face_fit_status_text(status));
                }
            }
            if (draw) {
                face_drawing d;
                d.where = boxes[j];
                d.track = tracks[j];
                d.detection_score = detections[j].detection_confidence;
                d.detected = points.data();
                d.fit = fitted ? &result.full : nullptr;
                d.status = status;
                d.smoothed = record.smoothed;
                annotate_face(annotated, d, &labels);
            }
        }
        if (video_) {
            std::string error;
            if (!video_->write(annotated, fps, error)) {
                std::fprintf(stderr, "%s: %s: %s\n", program, s_.annotate_video.c_str(),
                             error.c_str());
                return false;
            }
        }
        if (s_.annotate && !video) ok = write_picture(f, annotated, verbose) && ok;
        return ok;
    }

    bool write(const face_record& r) {
        const bool csv = s_.output.format == record_format::csv;
        if (csv && !header_written_) {
            header_written_ = true;
            sink_.write(face_record_csv_header(s_.smooth) + "\n");
        }
        return sink_.write((csv ? face_record_csv(r, s_.smooth) : face_record_json(r)) + "\n");
    }

    bool write_picture(const frame& f, const cv::Mat& annotated, bool verbose) {
        fs::path out;
        try {
            out = pictures_.name_for(f.name);
        } catch (const picture_refused& e) {
            std::fprintf(stderr, "%s: %s: annotated picture: %s\n", program, f.name.c_str(),
                         e.what());
            return false;
        }
        // Written under a temporary name and renamed, so a failed write leaves no half picture.
        const std::string temp = out.string() + ".tmp.png";
        bool written = false;
        try {
            written = cv::imwrite(temp, annotated);
        } catch (const cv::Exception&) {
            written = false;
        }
        if (!written || std::rename(temp.c_str(), out.c_str()) != 0) {
            std::remove(temp.c_str());
            std::fprintf(stderr, "%s: %s: cannot write the picture\n", program, out.c_str());
            return false;
        }
        if (verbose)
            std::fprintf(stderr, "%s: annotated picture: %s\n", f.name.c_str(), out.c_str());
        return true;
    }

    void report(const std::string& input, const timing& t) {
        const auto per = [](double seconds, long n) { return n ? 1000.0 * seconds / n : 0.0; };
        std::fprintf(stderr,
                     "%s: %ld frames in %.1f s (%.1f fps), %ld faces (%ld not fitted), %ld "
                     "frames without a face; detection %.2f ms/frame, landmarks %.2f ms/face, "
                     "fitting %.3f ms/face\n",
                     input.c_str(), t.frames, t.total, t.total > 0 ? t.frames / t.total : 0.0,
                     t.faces, t.refused, t.empty, per(t.detection, t.frames),
                     per(t.landmarks, t.faces), per(t.fitting, t.faces));
    }

    const host_settings& s_;
    face_detector& detector_;
    record_sink& sink_;
    video_annotation* video_;
    picture_names& pictures_;
    face_fit_options options_;
    smoothing_parameters smoothing_;
    track_matcher matcher_;
    std::map<int, face_state> faces_;
    progress_meter progress_;
    bool header_written_ = false;
};

void add_host_options(CLI::App& app, host_settings& s) {
    add_fit_options(app, s.fit);
    add_output_options(app, s.output);
    add_version_flag(app, program, FACE_FIT_TOOLS_VERSION);
    app.add_option("inputs", s.inputs, "images, folders, videos, - or camera:N")
        ->type_name("INPUT")
        ->required();
    app.add_option("--predictor", s.predictor,
                   "the 68-point shape predictor (default " FACE_FIT_DLIB_PREDICTOR ")")
        ->type_name("FILE");
    const std::string annotation = "Annotation";
    app.add_option("--annotate-dir", s.annotate_dir,
                   "where the annotated pictures of images go, as NAME_fit.png (default: the "
                   "current folder); names that would replace an input or another picture of "
                   "the run get a number")
        ->type_name("DIR")
        ->group(annotation);
    app.add_flag(
           "--no-annotate", [&s](std::int64_t) { s.annotate = false; },
           "write no pictures of images")
        ->group(annotation);
    app.add_flag("--overwrite", s.overwrite, "replace pictures that exist already (never an input)")
        ->group(annotation);
    app.add_option("--annotate-video", s.annotate_video,
                   "write every annotated frame to a video: OUT.avi (MJPG) or OUT.mp4 "
                   "(MPEG-4), replaced when the run ends")
        ->type_name("OUT")
        ->group(annotation);
    const std::string sequences = "Sequences";
    app.add_flag("--independent", s.independent,
                 "fit every image of a folder on its own (unrelated photographs): no tracks, "
                 "no identity carried over")
        ->group(sequences);
    app.add_flag("--smooth", s.smooth,
                 "add One Euro filtered pose, position and points per track (\"smoothed\")")
        ->group(sequences);
    app.add_option("--smooth-min-cutoff", s.smooth_min_cutoff,
                   "the filters' cut-off when still, hertz (default 1; lower: smoother, "
                   "more lag)")
        ->type_name("HZ")
        ->check(CLI::Range(0.01, 100.0))
        ->group(sequences);
    app.add_option("--smooth-beta", s.smooth_beta,
                   "multiplies the filters' speed terms (default 1; higher: less lag when "
                   "moving, more jitter)")
        ->type_name("F")
        ->check(CLI::Range(0.0, 1000.0))
        ->group(sequences);
    app.add_option("--max-frames", s.max_frames, "stop each input after N frames")
        ->type_name("N")
        ->check(CLI::PositiveNumber)
        ->group(sequences);
    app.add_option("--max-pixels", s.max_pixels,
                   "refuse images and video frames of more pixels (width x height), checked "
                   "before decoding (default 100000000)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_flag("--progress", s.progress,
                 "show progress even when standard error is not a terminal");
    app.add_flag("--no-progress", s.no_progress, "show no progress");
}

int run(int argc, char** argv) {
    host_settings s;
    CLI::App app{description, program};
    app.get_formatter()->column_width(28);
    add_host_options(app, s);
    if (const int code = parse_command_line(app, argc, argv, program); code >= 0) return code;

    // Outputs are checked before any work: they must not be an input, and they must be
    // writable. A failed run leaves them as they were.
    picture_names pictures(s.annotate_dir, s.overwrite);
    for (const std::string& input : s.inputs) {
        if (input == "-" || classify_input(input) == input_kind::camera) continue;
        pictures.add_input(input);
        if (classify_input(input) == input_kind::folder) {
            try {
                for (const fs::path& p : folder_images(input)) pictures.add_input(p);
            } catch (const source_error&) {
            }
        }
        for (const std::string* out : {&s.output.output, &s.annotate_video}) {
            if (!out->empty() && normalised_path(*out) == normalised_path(input)) {
                std::fprintf(stderr, "%s: %s is an input: choose another output\n", program,
                             out->c_str());
                return 2;
            }
        }
    }
    record_sink sink;
    if (!sink.open(s.output.output)) {
        std::fprintf(stderr, "%s: %s: cannot write: %s\n", program, s.output.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::unique_ptr<video_annotation> video;
    if (!s.annotate_video.empty()) {
        video = std::make_unique<video_annotation>();
        std::string error;
        if (!video->open(s.annotate_video, error)) {
            std::fprintf(stderr, "%s: %s: %s\n", program, s.annotate_video.c_str(), error.c_str());
            return 1;
        }
    }
    bool pictures_wanted = false;
    for (const std::string& input : s.inputs) {
        const input_kind k = classify_input(input);
        pictures_wanted = pictures_wanted || k == input_kind::image || k == input_kind::folder;
    }
    if (s.annotate && pictures_wanted) {
        std::error_code ec;
        fs::create_directories(s.annotate_dir, ec);
        if (access(s.annotate_dir.c_str(), W_OK) != 0) {
            std::fprintf(stderr, "%s: %s: cannot write pictures there: %s\n", program,
                         s.annotate_dir.c_str(), std::strerror(errno));
            return 1;
        }
    }

    std::unique_ptr<face_detector> detector;
    try {
        detector = std::make_unique<face_detector>(s.predictor);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s: %s: %s\n", program, s.predictor.c_str(), e.what());
        return 1;
    }

    host h(s, *detector, sink, video.get(), pictures);
    bool ok = true;
    for (const std::string& input : s.inputs) ok = h.run(input) && ok;

    if (!ok) {
        // A failed run leaves the outputs as they were.
        if (video) video->abandon();
        sink.abandon();
        for (const std::string* out : {&s.output.output, &s.annotate_video}) {
            if (!out->empty()) {
                std::fprintf(stderr, "%s: %s: not written, as the run failed\n", program,
                             out->c_str());
            }
        }
        return 1;
    }
    if (video) {
        std::string error;
        if (!video->commit(error)) {
            std::fprintf(stderr, "%s: %s: %s\n", program, s.annotate_video.c_str(), error.c_str());
            ok = false;
        }
    }
    if (!sink.commit()) {
        std::fprintf(stderr, "%s: %s: write failed: %s\n", program, sink.name().c_str(),
                     std::strerror(errno));
        return 1;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
        return exit_out_of_memory;
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) {
            std::fprintf(stderr, "%s: out of memory\n", program);
            return exit_out_of_memory;
        }
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}
