// Follows the faces of a video from frame to frame without running the face detector on every
// frame: each track's next box is placed from its last fitted landmarks by a box model learned
// from the track's own latest detection (where the detector's box sat relative to the
// landmarks predicted in it), and the landmark predictor runs inside it. The detector
// runs on every N-th frame, on a frame that may be a scene cut, and on the frame after a track
// lost its face (a refused or implausible fit, landmarks that no longer fill the box, a jump
// farther than a face moves between frames). A scene cut ends every track.
//
// Which frames are detected "whatever the tracks do" (planned) depends on the frame's number
// and its colour change only, so a pipeline can run the detector on those frames ahead, on
// other threads, and the tracks still come out the same.
#ifndef FACE_FIT_APPS_VIDEO_FACE_TRACKER_H
#define FACE_FIT_APPS_VIDEO_FACE_TRACKER_H

#include <array>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "box_model.h"
#include "scene_cut.h"
#include "tracks.h"

namespace face_fit_apps {

using points68 = std::array<float, 136>;

struct detected_face {
    box where;         // pixels, right and bottom exclusive
    double score = 0;  // the detector's confidence (above 0: a face)
    points68 points{};  // the 68 predicted landmarks, x, y
};

struct tracked_face {
    detected_face face;    // tracked: the placed box, the last detection's score
    int track = 0;
    bool tracked = false;  // the box was placed from the last landmarks, not detected
};

struct tracker_settings {
    int detect_every = 1;  // 1: detect every frame
    int max_missed = 12;   // frames a face may go unseen and keep its track
    cut_thresholds cuts;
    /// A tracked face whose landmarks move farther than this (landmark_jump, in spreads)
    /// between two frames has jumped: its track ends. Within tracks: median 0.065, p99 0.30.
    double max_jump = 0.5;
    /// The box placed from the new landmarks must overlap the box they were predicted in
    /// by this much (IoU), else the predictor did not find a face there.
    double min_box_overlap = 0.5;
    /// A tracked face fitted with a quality below this is detected again.
    double min_quality = 0.5;
};

class face_tracker {
public:
    /// The detector's faces on the current frame, left to right.
    using detect_fn = std::function<std::vector<detected_face>()>;
    /// The landmarks the predictor finds inside a box of the current frame.
    using predict_fn = std::function<points68(const box&)>;

    struct frame_result {
        std::vector<tracked_face> faces;  // left to right
        bool cut = false;                 // a scene cut came before this frame
        bool detected = false;            // the detector ran on this frame
        std::vector<int> ended;           // tracks that ended with this frame
    };

    explicit face_tracker(tracker_settings settings = {}) : s_(settings) {}

    /// Whether frame `sequence` (from 0 at the start of the input) is detected in any case:
    /// every detect_every-th frame and every frame whose colour change (histogram_distance
    /// from the previous frame) may make it a cut.
    bool planned(long sequence, double change) const;

    /// The faces of the next frame. planned_faces: the detector's faces when the caller ran
    /// it ahead (planned frames), else null (detect is called when the frame needs it).
    frame_result next(const cv::Mat& image, long sequence, double change,
                      const std::vector<detected_face>* planned_faces, const detect_fn& detect,
                      const predict_fn& predict);

    /// After the fit of a face of the last frame: the landmarks its next box is placed from
    /// (the fitted ones; the predicted ones when the fit was refused), and its quality
    /// (negative when refused).
    void fitted(int track, const float* points, double quality);

    /// Ends every track and forgets the last frame (a new input). keep_ids: the next track keeps counting, so the faces
    /// of different inputs never share an id; otherwise ids start again from 0.
    void end_all(bool keep_ids = true);

    const tracker_settings& settings() const { return s_; }

private:
    struct track {
        int id = 0;
        box_model model{box_model::default_geometry(), 0};  // the latest detection's box
        points68 last{};  // landmarks that place the next box
        box last_box;     // the box of the last frame it was seen in
        double score = 0;  // of its last detection
        int missed = 0;    // frames in a row it was not seen
        bool placed = false;  // its box in the last frame was placed, not detected
    };

    void match(const std::vector<detected_face>& found, frame_result& out);
    void follow(const predict_fn& predict, int width, int height, frame_result& out);

    tracker_settings s_;
    std::vector<track> tracks_;
    cv::Mat previous_;
    int next_id_ = 0;
    bool detect_next_ = false;
};

}  // namespace face_fit_apps

#endif
