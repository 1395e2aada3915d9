// The host's loop: every input as one sequence of frames, every frame through detect (faces,
// their tracks and landmarks), fit (each face on its track's fitter, smoothed on request) and
// emit (records, summary lines, pictures and video frames).
#ifndef FACE_FIT_APPS_DLIB_HOST_HOST_H
#define FACE_FIT_APPS_DLIB_HOST_HOST_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

namespace face_fit_apps {

extern const char* const program;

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
    bool allow_lost_frames = false;
    bool progress = false, no_progress = false;
    std::vector<std::string> inputs;
};

class host {
public:
    host(const host_settings& s, face_detector& detector, record_sink& sink,
         video_annotation* video, picture_names& pictures);

    /// Runs one input as one sequence; false after a problem (already reported).
    bool run(const std::string& input);

private:
    struct fitter_deleter {
        void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
    };
    using fitter_ptr = std::unique_ptr<face_fit_fitter, fitter_deleter>;

    // A tracked face's fitter and smoother.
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

    // A face of the frame: what the detector found and the track it continues.
    struct tracked_face {
        detected_face detected;
        int track = 0;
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

    bool run_frame(const frame& f, const frame_kind& kind, timing& t);
    /// The faces of the frame with their tracks and landmarks, left to right.
    std::vector<tracked_face> detect(const frame& f, timing& t);
    /// Fits each face on its track's fitter; false when a fitter could not be made ready.
    bool fit(const frame& f, const std::vector<tracked_face>& faces,
             std::vector<fitted_face>& fitted, timing& t);
    /// The records, the summary lines and the drawings of the frame.
    bool emit(const frame& f, const frame_kind& kind, const std::vector<tracked_face>& faces,
              const std::vector<fitted_face>& fitted);

    /// The line of a face on standard error.
    static void print_face(const frame& f, std::size_t index, int track, const fitted_face& fit);
    bool write(const face_record& r);
    bool write_picture(const frame& f, const cv::Mat& annotated, bool verbose);
    /// The summary line of an input; damage: what was lost of a video, or empty.
    void report(const std::string& input, const timing& t, const std::string& damage);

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

}  // namespace face_fit_apps

#endif
