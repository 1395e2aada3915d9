// Where the face detector would put its box, from a face's 68 landmarks: lets a track place
// the next frame's box from its last fitted landmarks instead of running the detector.
#ifndef FACE_FIT_APPS_VIDEO_BOX_MODEL_H
#define FACE_FIT_APPS_VIDEO_BOX_MODEL_H

#include "tracks.h"

namespace face_fit_apps {

/// Width and height of a box (tracks.h: pixels, right and bottom exclusive).
inline double box_width(const box& b) { return b.right - b.left; }
inline double box_height(const box& b) { return b.bottom - b.top; }

/// The centroid of 68 landmarks (x, y pairs) and their spread: the root mean square distance
/// from the centroid. valid is false when a point is not finite or all sit at one place.
struct landmark_frame {
    double x = 0, y = 0, spread = 0;
    bool valid = false;
};
landmark_frame describe_landmarks(const float* points);

/// The box as an offset of its centre from the landmarks' centroid and its size, both in
/// units of the landmarks' spread, so one model serves every face size and position.
struct box_geometry {
    double offset_x = 0, offset_y = 0, width = 0, height = 0;
};

/// The detector's box for a face, learned from the face's own detections: each geometry
/// value is the mean of what the detections show, pulled towards a prior by prior_weight
/// pseudo-detections (a least-squares fit in spread units with a ridge towards the prior).
/// A new track uses the prior; its own detections take over as they come.
class box_model {
public:
    /// Measured on real footage with the 68-point predictor inside the frontal HOG
    /// detector's boxes (the median over 351 detections of a 270-frame clip).
    static box_geometry default_geometry();

    explicit box_model(box_geometry prior = default_geometry(), double prior_weight = 4);

    /// Adds one detection: the landmarks predicted inside the detector's box and the box.
    /// Returns false (and learns nothing) when the landmarks are not usable or the box is
    /// empty.
    bool add_detection(const float* points, const box& detected);

    /// The current geometry (the prior before any detection).
    box_geometry geometry() const;
    int detections() const { return count_; }

    /// The box the detector would give for a face with these landmarks; an empty box when
    /// the landmarks are not usable.
    box box_for(const float* points) const;

    /// Ends the face's history (after a scene cut): back to the prior.
    void reset();

private:
    box_geometry prior_;
    double prior_weight_;
    box_geometry sum_{};
    int count_ = 0;
};

/// The next frame's box for a track: box_for of its last fitted landmarks, as it is (not
/// clipped to the image); an empty box when less than half of it lies inside the image (the
/// face has left) or the landmarks are not usable.
box next_box(const box_model& model, const float* last_points, int width, int height);

}  // namespace face_fit_apps

#endif
