// Scene cuts in a video: the frame's colour histogram changes sharply and the faces seen on
// both sides of the change do not continue one another. A cut ends every track, so that a
// face after it never inherits the fitter of one before it.
#ifndef FACE_FIT_APPS_VIDEO_SCENE_CUT_H
#define FACE_FIT_APPS_VIDEO_SCENE_CUT_H

#include <vector>

#include <opencv2/core.hpp>

namespace face_fit_apps {

/// The normalised hue-saturation histogram of a BGR frame (30 x 32 bins, read from a copy
/// scaled down to at most 160 pixels across, so the cost does not grow with the frame).
cv::Mat colour_histogram(const cv::Mat& bgr);

/// Bhattacharyya distance of two colour_histogram results: 0 for equal histograms, 1 for
/// histograms that share no bin.
double histogram_distance(const cv::Mat& a, const cv::Mat& b);

/// How far a face's landmarks moved between two frames: the mean distance of the 68 points,
/// divided by the spread of the earlier set (see describe_landmarks); infinite when either
/// set is not usable. Between consecutive frames of a track on real footage: median 0.065,
/// p99 0.30. Landmarks predicted in a track's box across a real cut moved by only 0.17 to
/// 0.61 (the predictor fits a face shape to whatever the box holds), so a jump confirms a
/// cut but its absence does not rule one out.
double landmark_jump(const float* before, const float* after);

/// The colour change inside one face's box between two frames: histogram_distance of the box's
/// region (clipped to the frames) in each. On real footage: consecutive frames of a track at
/// most 0.13 (median 0.09), across the clip's cuts 0.38 to 0.74. 1 when the box lies outside
/// the frames or the frames differ in size.
double face_region_distance(const cv::Mat& before, const cv::Mat& after, const cv::Rect& box);

/// Measured on a 270-frame clip with three cuts: consecutive frames of one shot stay at or
/// below 0.10 (median 0.07), its cuts give 0.31 to 0.33, a cut into a frame of another shot
/// of the same scene 0.23 to 0.31 (p10..p90), into other footage 0.90 and more.
struct cut_thresholds {
    /// A histogram distance from the previous frame at or above this is a cut when every
    /// face followed across it changed (or no face is followed).
    double histogram = 0.2;
    /// At or above this, a cut whatever the faces do.
    double histogram_certain = 0.25;
    /// A face's change (face_region_distance, or landmark_jump) at or above this counts.
    double face_change = 0.25;
};

class scene_cut_detector {
public:
    explicit scene_cut_detector(cut_thresholds thresholds = {}) : t_(thresholds) {}

    /// The histogram distance of this frame from the previous one passed here (0 for the
    /// first frame, and for an empty frame); keeps this frame's histogram for the next call.
    double next_frame(const cv::Mat& bgr);

    /// Whether the change into the last frame is a cut, given the histogram distance from
    /// next_frame and the change of each face followed across it (face_region_distance of
    /// its box separates better than landmark_jump).
    bool is_cut(double distance, const std::vector<double>& face_changes) const;

    /// Forgets the previous frame (a new input).
    void reset() { previous_.release(); }

    const cut_thresholds& thresholds() const { return t_; }

private:
    cut_thresholds t_;
    cv::Mat previous_;
};

}  // namespace face_fit_apps

#endif
