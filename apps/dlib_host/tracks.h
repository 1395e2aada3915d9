// Follows faces through a folder of frames: each detection is matched to the face of the
// previous frame whose box overlaps it most, so that every face keeps its own fitter and its
// identity carries over.
#ifndef FACE_FIT_APPS_TRACKS_H
#define FACE_FIT_APPS_TRACKS_H

#include <vector>

namespace face_fit_tools {

struct box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

/// Intersection over union of two boxes; 0 when either is empty.
double overlap(const box& a, const box& b);

class track_matcher {
public:
    /// Detections overlapping a previous face by at least this much continue its track.
    static constexpr double min_overlap = 0.3;

    /// The track id of each detection of the next frame, in detection order. Tracks of the
    /// previous frame are matched greedily, best overlap first; an unmatched detection starts
    /// a new track, a track not seen in this frame ends.
    std::vector<int> assign(const std::vector<box>& detections);

    /// Track ids that ended with the last call of assign.
    const std::vector<int>& ended() const { return ended_; }

private:
    std::vector<box> boxes_;
    std::vector<int> ids_;
    std::vector<int> ended_;
    int next_id_ = 0;
};

}  // namespace face_fit_tools

#endif
