// Follows faces through a sequence of frames: each detection is matched to the face whose
// last box overlaps it most, so that every face keeps its own fitter and its identity
// carries over. A face the detector misses for a few frames keeps its track.
#ifndef FACE_FIT_APPS_TRACKS_H
#define FACE_FIT_APPS_TRACKS_H

#include <vector>

namespace face_fit_apps {

struct box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

/// Intersection over union of two boxes; 0 when either is empty.
double overlap(const box& a, const box& b);

class track_matcher {
public:
    /// Detections overlapping a previous face by at least this much continue its track.
    static constexpr double min_overlap = 0.3;

    /// max_missed: how many frames in a row a face may go undetected and still continue its
    /// track when it is found again near its last box (0: a track ends when it is missed).
    explicit track_matcher(int max_missed = 0) : max_missed_(max_missed) {}

    /// The track id of each detection of the next frame, in detection order. Live tracks
    /// are matched greedily, best overlap first; an unmatched detection starts a new track;
    /// a track missed for more than max_missed frames in a row ends.
    std::vector<int> assign(const std::vector<box>& detections);

    /// Ends every track (they are listed in ended()); new detections get new ids, so the
    /// faces of unrelated images are never taken for one another.
    void end_all();

    /// Track ids that ended with the last call of assign or end_all.
    const std::vector<int>& ended() const { return ended_; }

private:
    struct track {
        box last;
        int id = 0;
        int missed = 0;
    };
    int max_missed_;
    std::vector<track> tracks_;
    std::vector<int> ended_;
    int next_id_ = 0;
};

}  // namespace face_fit_apps

#endif
