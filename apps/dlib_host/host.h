// The host's loop: every input as one sequence of frames, every frame through detect (faces,
// their tracks and landmarks: the detector on some frames, the tracks' own boxes on the
// others), fit (each face on its track's fitter, smoothed on request) and emit (records,
// summary lines, pictures and video frames). With several threads, one reads the input, a
// pool runs the detector on the frames it will run on in any case, and the caller's thread
// tracks, fits and writes in frame order, so the records do not depend on the thread count.
#ifndef FACE_FIT_APPS_DLIB_HOST_HOST_H
#define FACE_FIT_APPS_DLIB_HOST_HOST_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "face_detector.h"
#include "face_fit/face_fit.h"
#include "face_record.h"
#include "face_smoother.h"
#include "face_tracker.h"
#include "fit_record.h"
#include "frame_source.h"
#include "image_file.h"
#include "neutral_pose.h"
#include "picture_names.h"
#include "progress.h"
#include "record_sink.h"
#include "tool_options.h"
#include "video_annotation.h"

namespace face_fit_apps {

extern const char* const program;

/// A place in a video: seconds, or a frame number ("250f"). Unset when value < 0.
struct video_position {
    double value = -1;
    bool frames = false;
    bool set() const { return value >= 0; }
    /// The first frame at or after this place, for a video of fps frames per second.
    long frame_at(double fps) const;
};
/// Parses "12.5", "12.5s" (seconds) or "250f" (frame number); false for anything else.
bool parse_video_position(const std::string& text, video_position& out);

struct host_settings {
    fit_settings fit;
    output_settings output;
    std::string predictor = FACE_FIT_DLIB_PREDICTOR;
    std::string annotate_dir = ".";
    bool annotate = true;
    bool overwrite = false;
    std::string annotate_video;
    bool annotate_blendshapes = false;
    bool independent = false;
    bool smooth = false;
    double smooth_min_cutoff = 1.0;
    double smooth_beta = 1.0;
    std::uint64_t max_pixels = default_max_pixels;
    long max_frames = 0;
    double duration = 0;  // seconds of running time per input; 0: no limit
    video_position start, end;
    int detect_every = 5;
    int threads = 0;  // 0: the cores available
    int jobs = 1;
    std::string output_dir;
    camera_request camera;
    double focal_from_fov = 0;  // degrees across the image; 0: not given
    bool preview = false;
    double box_shift = 0;  // measurements only: every box the predictor reads moves right
    bool allow_lost_frames = false;
    bool progress = false, no_progress = false;
    std::vector<std::string> inputs;
};

/// The progress line of a run: one input's, or with several inputs at once one line over
/// all of them. Safe to use from several threads.
class run_progress {
public:
    run_progress(bool enabled, int inputs, bool overall);
    void start(const std::string& input, long total);
    void frame_done();
    void input_done();
    /// Prints a line of its own on standard error, above the progress line.
    void print(const std::string& line);
    void finish();

private:
    std::mutex m_;
    progress_meter meter_;
    bool overall_;
    int inputs_, done_ = 0;
};

/// What the predictor, detectors and stop flag of a run are.
struct host_context {
    const landmark_predictor& predictor;
    detector_pool& detectors;
    run_progress& progress;
    const std::atomic<bool>* stop = nullptr;  // set: finish the frames read and end
};

class host {
public:
    host(const host_settings& s, const host_context& context, record_sink& sink,
         video_annotation* video, picture_names& pictures);

    /// Runs one input as one sequence; false after a problem (already reported).
    bool run(const std::string& input);

    /// Track ids start from 0 again with each input (an output per input).
    void restart_ids_per_input() { keep_ids_ = false; }

    /// True once the preview window was closed with q or Esc.
    bool quit() const { return quit_; }

private:
    struct fitter_deleter {
        void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
    };
    using fitter_ptr = std::unique_ptr<face_fit_fitter, fitter_deleter>;

    // A tracked face's fitter, smoother and neutral pose (--neutral-after).
    struct face_state {
        fitter_ptr fitter;
        std::unique_ptr<face_smoother> smoother;
        neutral_after neutral;
    };

    struct timing {
        using clock = std::chrono::steady_clock;
        double detection = 0, landmarks = 0, fitting = 0, total = 0;
        long frames = 0, detected = 0, faces = 0, tracked = 0, refused = 0, empty = 0, cuts = 0;

        static double since(clock::time_point t) {
            return std::chrono::duration<double>(clock::now() - t).count();
        }
    };

    // A frame on its way through the pipeline.
    struct frame_job {
        frame f;
        bool has_frame = false;
        std::string error;  // the frame could not be read
        bool fatal = false;  // nor can the input go on
        long sequence = 0;   // frames read since the start of the input (or of --start)
        double change = 0;   // colour change from the frame before
        bool planned = false;
        bool detected = false;  // faces holds the detector's faces
        std::vector<detected_face> faces;
        double detection_seconds = 0;
    };

    // A face after the fit: the library's status and, when fitted, the result.
    struct fitted_face {
        int32_t status = FACE_FIT_OK;
        fit_result result;
        bool smoothed = false;
        smoothed_face smoothing{};
    };

    // How a frame is handled: from a video or camera, and whether it gets a line per face
    // on standard error (still images named on the command line).
    struct frame_kind {
        bool video = false;
        bool verbose = false;
        double fps = 25.0;
    };

    void end_sequence();
    face_state* state_of(int track);

    bool run_frame(frame_job& job, const frame_kind& kind, timing& t);
    /// Fits each face on its track's fitter; false when a fitter could not be made ready.
    bool fit(const frame& f, const std::vector<tracked_face>& faces,
             std::vector<fitted_face>& fitted, timing& t);
    /// The records, the summary lines and the drawings of the frame.
    bool emit(const frame& f, const frame_kind& kind, bool cut,
              const std::vector<tracked_face>& faces, const std::vector<fitted_face>& fitted);

    /// The line of a face on standard error.
    static void print_face(const frame& f, std::size_t index, int track, const fitted_face& fit);
    bool write(const face_record& r);
    bool write_picture(const frame& f, const cv::Mat& annotated, bool verbose);
    /// The summary line of an input; damage: what was lost of a video, or empty.
    void report(const std::string& input, const timing& t, bool stopped,
                const std::string& damage);
    /// A line on standard error, above the progress line.
    void error(const std::string& line);

    const host_settings& s_;
    host_context context_;
    record_sink& sink_;
    video_annotation* video_;
    picture_names& pictures_;
    face_fit_options options_;
    smoothing_parameters smoothing_;
    face_tracker tracker_;
    std::map<int, face_state> faces_;
    bool header_written_ = false;
    bool keep_ids_ = true;
    bool quit_ = false;
};

/// The number of cores this process may run on.
int available_cores();

}  // namespace face_fit_apps

#endif
