// face-fit-dlib: a host with a real landmark detector. Reads photographs, folders of frames,
// video files and cameras, finds every face with dlib's frontal face detector and 68-point
// shape predictor, fits each face with a fitter of its own and writes one record per face per
// frame (and one for a frame without a face) as soon as the frame is done. Faces are followed
// from frame to frame by the overlap of their boxes and keep their fitter, so their identity
// carries over. This file holds the command line and the outputs' checks; host.h the loop.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "atomic_file.h"
#include "face_detector.h"
#include "face_fit/face_fit.h"
#include "frame_source.h"
#include "host.h"
#include "messages.h"
#include "picture_names.h"
#include "record_sink.h"
#include "tool_options.h"
#include "video_annotation.h"

namespace fs = std::filesystem;
using namespace face_fit_apps;

const char* const face_fit_apps::program = "face-fit-dlib";

namespace {

// Exit statuses besides 0 (done), 1 (an input, picture or output failed) and 2 (usage).
constexpr int exit_out_of_memory = 3;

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
Images give NAME_fit.png in --annotate-dir; --annotate-video draws every frame;
--annotate-blendshapes adds the strongest expression activations as bars.

--smooth: a One Euro filter per track on both rotations (quaternions), the position
and the fitted points, and one per expression activation; the records keep the
per-frame values and gain "smoothed".
Defaults: cut-off 1 Hz when still; beta (the cut-off's rise per unit of speed) 0.03
per deg/s for the rotations, 0.003 per mm/s for the position, 0.02 per px/s for the
points; the activations: 1.5 Hz when still, beta 1 per activation per second; speed
low-passed at 1 Hz.

Damaged videos: a video that gives fewer frames than its container announces (cut
off, or frames that cannot be decoded) gets a warning line and a note in its summary
line, and fails the run (exit status 1) unless --allow-lost-frames.

Exit status: 0 done, 1 an input could not be read, a video lost frames or an output
was not written, 2 usage error, 3 out of memory.

Angles: R = Ry(yaw) Rx(pitch) Rz(roll) in the model's axes (x towards landmarks
9-16, y up, z towards the viewer): yaw > 0 turns the nose towards the image's right,
pitch > 0 turns it down, roll > 0 tilts the head counter-clockwise in the image.)";

void add_host_options(CLI::App& app, host_settings& s) {
    add_fit_options(app, s.fit);
    add_output_options(app, s.output);
    add_version_flag(app, program, FACE_FIT_APPS_VERSION);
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
    app.add_flag("--annotate-blendshapes", s.annotate_blendshapes,
                 "list the four strongest expression activations (0.05 and above) with a bar "
                 "each in every face's label (smoothed with --smooth)")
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
    app.add_flag("--allow-lost-frames", s.allow_lost_frames,
                 "a video that ends before the frame count its container gives, or has "
                 "frames that cannot be decoded, is a warning and not a failure (live streams)")
        ->group(sequences);
    value_option(app, "--max-pixels",
                 "refuse images and video frames of more pixels (width x height), checked "
                 "before decoding (default 100000000)",
                 "N", [&s](const std::string& v) -> std::string {
                     std::uint64_t n = 0;
                     if (!parse_count(v, n) || n == 0) {
                         return "--max-pixels wants a whole number from 1 to " +
                                std::to_string(UINT64_MAX) + ", not '" + v + "'";
                     }
                     s.max_pixels = n;
                     return "";
                 });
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
            if (!out->empty() && same_file(*out, input)) {
                say("%s: %s is an input: choose another output\n", program, out->c_str());
                return 2;
            }
        }
    }
    if (!s.output.output.empty() && !s.annotate_video.empty() &&
        same_file(s.output.output, s.annotate_video)) {
        say("%s: --output and --annotate-video name the same file %s: choose two\n", program,
            s.output.output.c_str());
        return 2;
    }
    record_sink sink;
    if (!sink.open(s.output.output)) {
        check_memory(errno);
        say("%s: %s: cannot write: %s\n", program, s.output.output.c_str(), std::strerror(errno));
        return 1;
    }
    std::unique_ptr<video_annotation> video;
    if (!s.annotate_video.empty()) {
        video = std::make_unique<video_annotation>();
        std::string error;
        if (!video->open(s.annotate_video, error)) {
            say("%s: %s: %s\n", program, s.annotate_video.c_str(), error.c_str());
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
            say("%s: %s: cannot write pictures there: %s\n", program, s.annotate_dir.c_str(),
                std::strerror(errno));
            return 1;
        }
    }

    std::unique_ptr<face_detector> detector;
    try {
        detector = std::make_unique<face_detector>(s.predictor);
    } catch (const std::runtime_error& e) {
        say("%s: %s: %s\n", program, s.predictor.c_str(), e.what());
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
                say("%s: %s: not written, as the run failed\n", program, out->c_str());
            }
        }
        return 1;
    }
    if (video) {
        std::string error;
        if (!video->commit(error)) {
            say("%s: %s: %s\n", program, s.annotate_video.c_str(), error.c_str());
            ok = false;
        }
    }
    if (!sink.commit()) {
        check_memory(errno);
        say("%s: %s: write failed: %s\n", program, sink.name().c_str(), std::strerror(errno));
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
        say("%s: %s\n", program, e.what());
        return 1;
    }
}
