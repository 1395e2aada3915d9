#include "face_tracker.h"

#include <algorithm>
#include <tuple>

namespace face_fit_apps {

namespace {

cv::Rect rect_of(const box& b) {
    return {int(b.left), int(b.top), int(b.right - b.left), int(b.bottom - b.top)};
}

}  // namespace

bool face_tracker::planned(long sequence, double change) const {
    return s_.detect_every <= 1 || sequence % s_.detect_every == 0 || change >= s_.cuts.histogram;
}

face_tracker::frame_result face_tracker::next(const cv::Mat& image, long sequence, double change,
                                              const std::vector<detected_face>* planned_faces,
                                              const detect_fn& detect, const predict_fn& predict) {
    frame_result out;
    // A cut: the colour of the frame changed and so did every face followed into it (each
    // at the box it had).
    if (!previous_.empty() && change >= s_.cuts.histogram) {
        std::vector<double> changes;
        for (const track& t : tracks_) {
            if (t.missed == 0) changes.push_back(face_region_distance(previous_, image, rect_of(t.last_box)));
        }
        const scene_cut_detector judge(s_.cuts);
        if (judge.is_cut(change, changes)) {
            out.cut = true;
            for (const track& t : tracks_) out.ended.push_back(t.id);
            tracks_.clear();
        }
    }
    previous_ = image;

    out.detected = planned(sequence, change) || detect_next_;
    detect_next_ = false;
    if (out.detected) {
        match(planned_faces ? *planned_faces : detect(), out);
    } else {
        follow(predict, image.cols, image.rows, out);
    }
    std::stable_sort(out.faces.begin(), out.faces.end(), [](const auto& a, const auto& b) {
        return a.face.where.left < b.face.where.left;
    });
    return out;
}

void face_tracker::match(const std::vector<detected_face>& found, frame_result& out) {
    // Overlap with the box each track had when last seen, best first; a track seen in the
    // last frame wins a tie over one that was missed.
    std::vector<std::tuple<double, int, std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        for (std::size_t j = 0; j < found.size(); ++j) {
            const double o = overlap(tracks_[i].last_box, found[j].where);
            if (o >= track_matcher::min_overlap) pairs.emplace_back(o, -tracks_[i].missed, i, j);
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<int> owner(found.size(), -1);
    std::vector<bool> taken(tracks_.size(), false);
    for (const auto& [o, recency, i, j] : pairs) {
        if (taken[i] || owner[j] >= 0) continue;
        taken[i] = true;
        owner[j] = int(i);
    }
    std::vector<track> kept;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (taken[i]) continue;
        if (++tracks_[i].missed > s_.max_missed) {
            out.ended.push_back(tracks_[i].id);
        } else {
            kept.push_back(tracks_[i]);
        }
    }
    for (std::size_t j = 0; j < found.size(); ++j) {
        track t;
        if (owner[j] >= 0) {
            t = tracks_[owner[j]];
        } else {
            t.id = next_id_++;
        }
        // The box of the track's latest detection, carried by its landmarks: the detector
        // puts its box in much the same place on a face from frame to frame, while its
        // boxes over a track's detections scatter by several pixels around their mean
        // (on real footage the mean gave 30 % more pose difference from detecting every
        // frame than the latest detection did).
        t.model.reset();
        t.model.add_detection(found[j].points.data(), found[j].where);
        t.last = found[j].points;
        t.last_box = found[j].where;
        t.score = found[j].score;
        t.missed = 0;
        t.placed = false;
        out.faces.push_back({found[j], t.id, false});
        kept.push_back(std::move(t));
    }
    tracks_ = std::move(kept);
}

void face_tracker::follow(const predict_fn& predict, int width, int height, frame_result& out) {
    std::vector<track> kept;
    for (track& t : tracks_) {
        bool seen = false;
        if (t.missed == 0) {
            const box placed = next_box(t.model, t.last.data(), width, height);
            if (placed.right > placed.left) {
                const points68 points = predict(placed);
                const double jump = landmark_jump(t.last.data(), points.data());
                if (!(jump <= s_.max_jump)) {
                    // Farther than a face moves between frames: another face, or none.
                    out.ended.push_back(t.id);
                    detect_next_ = true;
                    continue;
                }
                if (overlap(t.model.box_for(points.data()), placed) >= s_.min_box_overlap) {
                    t.last_box = placed;
                    t.placed = true;
                    out.faces.push_back({{t.last_box, t.score, points}, t.id, true});
                    seen = true;
                }
            }
            // The face left the frame or the predictor lost it: the detector looks again.
            if (!seen) detect_next_ = true;
        }
        if (!seen && ++t.missed > s_.max_missed) {
            out.ended.push_back(t.id);
            continue;
        }
        kept.push_back(std::move(t));
    }
    tracks_ = std::move(kept);
}

void face_tracker::fitted(int track_id, const float* points, double quality) {
    for (track& t : tracks_) {
        if (t.id != track_id) continue;
        std::copy(points, points + 136, t.last.begin());
        if (t.placed && quality < s_.min_quality) detect_next_ = true;
        return;
    }
}

void face_tracker::end_all(bool keep_ids) {
    tracks_.clear();
    previous_.release();
    detect_next_ = false;
    if (!keep_ids) next_id_ = 0;
}

}  // namespace face_fit_apps
