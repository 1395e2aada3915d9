// face-fit-dlib: a host with a real landmark detector. Reads photographs, folders of frames,
// video files and cameras, finds every face with dlib's frontal face detector and 68-point
// shape predictor, fits each face with a fitter of its own and writes one record per face per
// frame (and one for a frame without a face) as soon as the frame is done. Faces are followed
// from frame to frame by the overlap of their boxes and keep their fitter, so their identity
// carries over. This file holds the command line and the outputs' checks; host.h the loop.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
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
#include "stop_signals.h"
#include "tool_options.h"
#include "video_annotation.h"

namespace fs = std::filesystem;
using namespace face_fit_apps;

// Turns the command line into a host_settings, checks the outputs against the inputs and against
// each other, and then drives host over the inputs. Control runs from main to run, which opens the
// outputs, loads the predictor and starts listening for stop signals before the first input. From
// there one host feeds one record sink with the inputs in turn, or, with --output-dir, workers
// take an input at a time, each with a host and a sink of its own. The hosts share the predictor,
// detectors, progress line and stop flag through one host_context. Outputs are opened early and
// end in commit or abandon once their hosts are done.
const char* const face_fit_apps::program = "face-fit-dlib";

namespace {

// Exit statuses besides 0 (done), 1 (an input, picture or output failed) and 2 (usage).
constexpr int exit_out_of_memory = 3;

// The text at the head of --help, kept by hand. It repeats values that are set elsewhere, such as
// the default 5 of detect_every in host_settings and the exit statuses 0 to 3 of run and main, so
// a change there has to be made here as well.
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

Video at camera speed: the detector runs on every --detect-every'th frame (default 5),
on frames whose colours change sharply and after a track loses its face; on the other
frames each face's box is placed from its last fitted landmarks ("tracked": true). A
scene cut ends every track ("cut": true on the first frame after it): new track ids,
new fitters, smoothing from scratch. --threads runs the detector on several frames at
once; the records are the same for any --threads.

--neutral-after N: a track's neutral pose (the person looking straight ahead) is the
median rotation of its first N plausible fits (status ok, quality >= 0.5); its later
records carry "has_neutral": true and relative_yaw, relative_pitch, relative_roll from
it (null before). Every new track (a new person, a scene cut, a face lost) starts again.

Stopping: Ctrl-C (SIGINT), SIGTERM, --max-frames, --duration and q or Esc in the
--preview window finish the frame in flight, write every record so far (--output is
replaced then), print the summary line and exit 0.

Annotation: boxes, detected points (yellow), fitted points (blue), the head axes at
the nose tip drawn with the camera-frame pose (x red, y green, z purple), yaw, pitch
and roll in the camera frame and the distance (* when the focal length is assumed).
Images give NAME_fit.png in --annotate-dir; --annotate-video draws every frame;
--annotate-blendshapes adds the strongest expression activations as bars. Tracked
boxes are orange and their label says tracked.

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

// Binds each option to a field of s by reference, so s must outlive the parsing of app. An option
// that is not given leaves its field alone, which makes the initial values in host_settings the
// real defaults; the defaults quoted in the help texts are only words and have to be kept in step
// with them.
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
    // A callback and not a bound bool, because the field has the opposite sense: annotate starts
    // true and the flag can only turn it off.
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
    // The check applies to values the user gives and not to the field's initial 0, so 0 keeps its
    // meaning of no limit and cannot be asked for by hand. --duration works the same way.
    app.add_option("--max-frames", s.max_frames, "stop each input after N frames")
        ->type_name("N")
        ->check(CLI::PositiveNumber)
        ->group(sequences);
    app.add_flag("--allow-lost-frames", s.allow_lost_frames,
                 "a video that ends before the frame count its container gives, or has "
                 "frames that cannot be decoded, is a warning and not a failure (live streams)")
        ->group(sequences);
    app.add_option("--duration", s.duration,
                   "stop each input after S seconds of running (a camera, say)")
        ->type_name("S")
        ->check(CLI::PositiveNumber)
        ->group(sequences);
    // Makes the callback for --start or --end. The inner lambda outlives this call, so it holds p
    // by reference to a field of s and name as a pointer to a string literal; a local passed for
    // either would dangle by the time the options are parsed. Text that parse_video_position
    // refuses is thrown as a ValidationError, CLI11's own error type for a bad value.
    const auto position = [](video_position& p, const char* name) {
        return [&p, name](const std::string& v) {
            if (!parse_video_position(v, p)) {
                throw CLI::ValidationError(std::string(name) +
                                           " wants seconds (12.5 or 12.5s) or a frame number "
                                           "(250f), not '" + v + "'");
            }
        };
    };
    app.add_option_function<std::string>("--start", position(s.start, "--start"),
                                         "begin each video at S: seconds, or a frame number "
                                         "as 250f")
        ->type_name("S")
        ->group(sequences);
    app.add_option_function<std::string>("--end", position(s.end, "--end"),
                                         "end each video before S: seconds, or a frame "
                                         "number as 250f")
        ->type_name("S")
        ->group(sequences);
    const std::string speed = "Speed";
    app.add_option("--detect-every", s.detect_every,
                   "run the face detector on every N-th frame and track the faces between "
                   "(default 5; 1: detect every frame)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000))
        ->group(speed);
    // The range is tested on a given value only, so the field's initial 0 still stands for "not
    // given". run turns that 0 into the number of available cores before it shares the threads out
    // among jobs.
    app.add_option("--threads", s.threads,
                   "threads that run the detector (default: the cores available); the "
                   "records do not depend on it")
        ->type_name("N")
        ->check(CLI::Range(1, 1024))
        ->group(speed);
    app.add_option("--jobs", s.jobs,
                   "inputs run at once, each into its own file in --output-dir (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024))
        ->group(speed);
    app.add_option("--output-dir", s.output_dir,
                   "one record file per input, named after it: DIR/NAME.jsonl (or .csv)")
        ->type_name("DIR")
        ->group(speed);
    const std::string camera = "Camera";
    app.add_option_function<std::string>(
           "--camera-size",
           [&s](const std::string& v) {
               int w = 0, h = 0;
               char x = 0, rest = 0;
               // The fourth conversion is there to catch trailing text: "1280x720" fills three
               // fields and passes, "1280x720p" fills four and "1280x" only two, and both are
               // refused. The two sides are stored together after the whole test, so a refused
               // value leaves the camera request unchanged.
               if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &rest) == 3 &&
                   (x == 'x' || x == 'X') && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
                   s.camera.width = w;
                   s.camera.height = h;
                   return;
               }
               throw CLI::ValidationError("--camera-size wants WxH, such as 1280x720, not '" +
                                          v + "'");
           },
           "ask the camera for frames of W x H pixels")
        ->type_name("WxH")
        ->group(camera);
    app.add_option("--camera-fps", s.camera.fps, "ask the camera for F frames per second")
        ->type_name("F")
        ->check(CLI::Range(0.1, 1000.0))
        ->group(camera);
    // The open ends of the range keep the formula finite: at 0 degrees the tangent is 0 and the
    // division fails, and at 180 degrees the tangent has no finite value. As an example, 90
    // degrees on an image 1280 pixels wide gives 1280 / 2 / tan(45) = 640 pixels.
    app.add_option("--focal-from-fov", s.focal_from_fov,
                   "the camera's horizontal field of view in degrees, in place of --focal: "
                   "focal = width / 2 / tan(DEG / 2)")
        ->type_name("DEG")
        ->check(CLI::Range(1.0, 179.0))
        ->group(camera);
    app.add_flag("--preview", s.preview,
                 "show each annotated frame in a window (q or Esc stops the run)")
        ->group(camera);
    // The callback answers with a message when it refuses the value and with an empty string when
    // it accepts it. Zero is refused along with text that is no count, since a limit of 0 pixels
    // would leave no image to read.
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
    // For the speed benchmark's floor: how far the pose moves when the boxes move by a pixel.
    app.add_option("--predictor-box-shift", s.box_shift)->group("");
    app.add_flag("--progress", s.progress,
                 "show progress even when standard error is not a terminal");
    app.add_flag("--no-progress", s.no_progress, "show no progress");
}

// The record file of each input in --output-dir: NAME.jsonl (or .csv) after the input's
// file name without its extension; a camera is camera_N, standard input stdin.
std::string output_name(const std::string& input, record_format format) {
    // Examples: "clips/a.mp4" gives a.jsonl, "shots/" gives shots.jsonl and "-" gives stdin.jsonl.
    // Folder and extension are both dropped, so a.png and a.jpg, or x/a.mp4 and y/a.mp4, end up
    // with the same name; run looks for such clashes before it opens anything.
    std::string stem;
    if (input == "-") {
        stem = "stdin";
    } else if (classify_input(input) == input_kind::camera) {
        stem = input;
        // Colons and slashes are replaced so that the name stays a single path component inside
        // the output folder: "camera:0" becomes camera_0.
        for (char& c : stem) {
            if (c == ':' || c == '/') c = '_';
        }
        // rfind with position 0 is a test for a prefix. "/dev/video0" has become "_dev_video0" by
        // now, and cutting those five characters leaves video0.
        if (stem.rfind("_dev_", 0) == 0) stem = stem.substr(5);
    } else {
        fs::path p(input);
        while (!p.empty() && p.filename().empty()) p = p.parent_path();  // a folder's "dir/"
        stem = p.stem().string();
        // An input such as "." or ".." has no name of its own to lend, and its stem would make a
        // poor or hidden file name, so a fixed word takes its place.
        if (stem.empty() || stem == "." || stem == "..") stem = "input";
    }
    return stem + (format == record_format::csv ? ".csv" : ".jsonl");
}

// Returns the usage exit status, so that a check in run can report and leave in one statement.
int usage(const std::string& reason) {
    say("%s: %s (see %s --help)\n", program, reason.c_str(), program);
    return 2;
}

// The order of the steps matters. Conflicts between options come first, then the outputs, then the
// predictor, so a mistake on the command line is reported before the model is loaded and before a
// frame is read. The objects the hosts refer to are locals here, which is why each host and worker
// thread must be finished before this returns.
int run(int argc, char** argv) {
    host_settings s;
    CLI::App app{description, program};
    app.get_formatter()->column_width(28);
    add_host_options(app, s);
    // A code of 0 or more ends the program with that status; a negative one means that parsing
    // went well and the run goes on.
    if (const int code = parse_command_line(app, argc, argv, program); code >= 0) return code;

    const bool per_input = !s.output_dir.empty();
    if (s.fit.focal_length > 0 && s.focal_from_fov > 0) {
        return usage("--focal and --focal-from-fov give the same thing: choose one");
    }
    if (per_input && !s.output.output.empty()) {
        return usage("--output and --output-dir exclude each other");
    }
    // Several jobs cannot share the single record file. --jobs with just one input passes, since
    // it comes down to one job below.
    if (s.jobs > 1 && s.inputs.size() > 1 && !per_input) {
        return usage("--jobs runs several inputs at once, each into its own file: give --output-dir");
    }
    // No more jobs than inputs, and at least one: --jobs 8 with 3 inputs gives 3. The lower bound
    // also matters further down, where the thread count is divided by jobs.
    const int jobs = std::max(1, std::min<int>(s.jobs, int(s.inputs.size())));
    if (jobs > 1 && (!s.annotate_video.empty() || s.preview)) {
        return usage("--annotate-video and --preview take one input at a time (--jobs 1)");
    }
    // The two places can be compared only when both are seconds or both are frame numbers; a mix
    // such as 10s and 250f needs the video's frame rate, which is not known here. Equal places are
    // refused too, because the end is exclusive and the range would be empty.
    if (s.start.set() && s.end.set() && s.start.frames == s.end.frames &&
        s.end.value <= s.start.value) {
        return usage("--end comes before --start");
    }
    if (s.preview && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        say("%s: --preview needs a display (DISPLAY is not set)\n", program);
        return 1;
    }

    // Outputs are checked before any work: they must not be an input, and they must be
    // writable. A failed run leaves them as they were.
    std::vector<std::string> outputs;  // per input with --output-dir
    if (per_input) {
        std::error_code ec;
        fs::create_directories(s.output_dir, ec);
        // Maps each normalised record path to the input that claimed it first. Normalising lets
        // two spellings of one path count as the same. When emplace finds the key taken it keeps
        // the old entry, so it->second names the earlier input for the message. The same input
        // given twice is caught here as well.
        std::map<std::string, std::string> taken;
        for (const std::string& input : s.inputs) {
            const std::string out = (fs::path(s.output_dir) / output_name(input, s.output.format)).string();
            const auto [it, fresh] = taken.emplace(normalised_path(out), input);
            if (!fresh) {
                return usage(it->second + " and " + input + " would both write " + out);
            }
            outputs.push_back(out);
        }
    }
    picture_names pictures(s.annotate_dir, s.overwrite);
    for (const std::string& input : s.inputs) {
        // Standard input and cameras are no files an output could replace, so they need neither
        // registration nor comparison.
        if (input == "-" || classify_input(input) == input_kind::camera) continue;
        pictures.add_input(input);
        if (classify_input(input) == input_kind::folder) {
            // The pictures inside a folder are inputs too, and are registered so that an annotated
            // picture does not take the name of one. A folder that cannot be listed is passed over
            // at this point and does not end the checks.
            try {
                for (const fs::path& p : folder_images(input)) pictures.add_input(p);
            } catch (const source_error&) {
            }
        }
        // Pointers into outputs are fine here because the vector was filled above and no longer
        // grows. An option that was not given is an empty string and is skipped in the loop.
        std::vector<const std::string*> mine = {&s.output.output, &s.annotate_video};
        for (const std::string& out : outputs) mine.push_back(&out);
        for (const std::string* out : mine) {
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
    // With --output-dir this sink stays unopened, and each worker opens one for its own input
    // instead.
    if (!per_input && !sink.open(s.output.output)) {
        check_memory(errno);
        say("%s: %s: cannot write: %s\n", program, s.output.output.c_str(), std::strerror(errno));
        return 1;
    }
    // The error code of create_directories was not looked at; a folder that could not be made
    // shows up here, since access fails on a missing folder as well as on a write-protected one.
    if (per_input && access(s.output_dir.c_str(), W_OK) != 0) {
        say("%s: %s: cannot write there: %s\n", program, s.output_dir.c_str(),
                     std::strerror(errno));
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
    // Only still images and folders produce picture files, so a run over videos or cameras alone
    // neither creates --annotate-dir nor fails because it is not writable.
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

    // Loaded once: every thread and every job reads the same predictor.
    std::unique_ptr<landmark_predictor> predictor;
    // The box shift is set before the predictor is shared: host_context holds it as a const
    // reference, and the jobs use that one object at the same time.
    try {
        predictor = std::make_unique<landmark_predictor>(s.predictor);
        predictor->set_box_shift(s.box_shift);
    } catch (const std::runtime_error& e) {
        say("%s: %s: %s\n", program, s.predictor.c_str(), e.what());
        return 1;
    }

    // From here on SIGINT and SIGTERM end the run cleanly, with the records so far.
    stop_on_signals signals;
    detector_pool detectors;
    // --progress wins when both flags are given. With neither, the line appears only when standard
    // error is a terminal, which keeps it out of log files. The last argument asks for one line
    // over all inputs when several run at once.
    run_progress progress(s.progress || (!s.no_progress && isatty(STDERR_FILENO)),
                          int(s.inputs.size()), jobs > 1);
    // Holds references and a pointer and owns nothing. The predictor, detectors, progress line and
    // signals object are declared before the hosts, so they are destroyed after them.
    const host_context context{*predictor, detectors, progress, &stop_on_signals::flag()};

    if (!per_input) {
        // One host serves all the inputs, so its state, such as the running track ids and whether
        // the header was written, carries over from one input to the next in the shared record
        // file.
        host h(s, context, sink, video.get(), pictures);
        bool ok = true;
        for (const std::string& input : s.inputs) {
            if (signals.requested() || h.quit()) break;
            // run stands on the left so that it is called even after an earlier input has failed;
            // with the operands swapped, the first failure would skip the inputs that follow.
            ok = h.run(input) && ok;
        }
        progress.finish();
        if (!ok) {
            // A failed run leaves the outputs as they were.
            if (video) video->abandon();
            sink.abandon();
            for (const std::string* out : {&s.output.output, &s.annotate_video}) {
                if (!out->empty()) {
                    say("%s: %s: not written, as the run failed\n", program,
                                 out->c_str());
                }
            }
            return 1;
        }
        // Covers only a run that was asked to stop. The video is dropped, but the records are
        // still committed below and the exit status stays that of a good run.
        if (video && video->frames() == 0 && (signals.requested() || h.quit())) {
            // Stopped before the first frame: there is no video to write.
            video->abandon();
            say("%s: %s: not written, as the run stopped before any frame\n",
                         program, s.annotate_video.c_str());
        } else if (video) {
            std::string error;
            // A video that cannot be finished fails the run without returning at once, so the
            // records still get their commit below.
            if (!video->commit(error)) {
                say("%s: %s: %s\n", program, s.annotate_video.c_str(),
                             error.c_str());
                ok = false;
            }
        }
        if (!sink.commit()) {
            check_memory(errno);
            say("%s: %s: write failed: %s\n", program, sink.name().c_str(),
                         std::strerror(errno));
            return 1;
        }
        return ok ? 0 : 1;
    }

    // One record file per input, --jobs inputs at once; the cores are shared among them.
    const int threads = s.threads > 0 ? s.threads : available_cores();
    // Each host gets its share of the threads, rounded down but never below one: 16 threads over 3
    // jobs give 5 each, and 2 threads over 4 jobs give 1 each.
    host_settings job_settings = s;
    job_settings.threads = std::max(1, threads / jobs);
    // The state the workers share. next hands out the inputs, and all_ok is only ever changed from
    // true to false, so the order in which workers finish does not affect the result.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> all_ok{true};
    const auto run_jobs = [&] {
        // The atomic increment returns the old value, so each index goes to exactly one worker,
        // and a worker that is done early takes the next input. Each worker ends when it draws an
        // index past the last input.
        for (std::size_t k; (k = next++) < s.inputs.size();) {
            // An input not yet begun when the stop comes gets no record file, and this does not
            // count as a failure; the inputs already running end by themselves through the stop
            // flag in the context.
            if (signals.requested()) break;
            record_sink out;
            if (!out.open(outputs[k])) {
                check_memory(errno);
                progress.print(std::string(program) + ": " + outputs[k] +
                               ": cannot write: " + std::strerror(errno));
                all_ok = false;
                // One record file that cannot be opened costs only its own input; the worker goes
                // on with the next, and the exit status becomes 1 at the end.
                continue;
            }
            picture_names own = pictures;
            host h(job_settings, context, out, video.get(), own);  // a video: --jobs 1
            // Each file numbers its tracks from 0, so its ids do not depend on which inputs ran
            // before it.
            h.restart_ids_per_input();
            if (!h.run(s.inputs[k])) {
                out.abandon();
                progress.print(std::string(program) + ": " + outputs[k] +
                               ": not written, as the run failed");
                all_ok = false;
            } else if (!out.commit()) {
                check_memory(errno);
                progress.print(std::string(program) + ": " + outputs[k] + ": write failed: " +
                               std::strerror(errno));
                all_ok = false;
            }
        }
    };
    // The calling thread is a worker too, so only jobs - 1 threads are started, and none for a
    // single job. They must be joined before run returns, because run_jobs captures the locals of
    // this function by reference.
    std::vector<std::thread> pool;
    for (int j = 1; j < jobs; ++j) pool.emplace_back(run_jobs);
    run_jobs();
    for (std::thread& t : pool) t.join();
    progress.finish();
    if (video) {
        std::string error;
        // The video exists only with a single job here, but it spans all the inputs, so one failed
        // input drops it. The record files of the inputs that went well have been committed
        // already and stay.
        if (!all_ok) {
            video->abandon();
        } else if (!video->commit(error)) {
            say("%s: %s: %s\n", program, s.annotate_video.c_str(), error.c_str());
            return 1;
        }
    }
    return all_ok ? 0 : 1;
}

}  // namespace

// Gives memory exhaustion a status of its own, whichever way it arrives: as bad_alloc, or as an
// OpenCV exception, which is not derived from bad_alloc and has to be told apart by its code.
// Other OpenCV errors end with status 1.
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
