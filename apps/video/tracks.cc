#include "tracks.h"

#include <algorithm>
#include <tuple>

namespace face_fit_apps {

double overlap(const box& a, const box& b) {
    const double area_a = std::max(0.0, a.right - a.left) * std::max(0.0, a.bottom - a.top);
    const double area_b = std::max(0.0, b.right - b.left) * std::max(0.0, b.bottom - b.top);
    const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0 || area_a <= 0 || area_b <= 0) return 0.0;
    const double inter = w * h;
    return inter / (area_a + area_b - inter);
}

std::vector<int> track_matcher::assign(const std::vector<box>& detections) {
    // Overlap, track, detection; a track seen in the last frame wins a tie over one that
    // was missed.
    std::vector<std::tuple<double, int, std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        for (std::size_t j = 0; j < detections.size(); ++j) {
            const double o = overlap(tracks_[i].last, detections[j]);
            if (o >= min_overlap) pairs.emplace_back(o, -tracks_[i].missed, i, j);
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<int> ids(detections.size(), -1);
    std::vector<bool> taken(tracks_.size(), false);
    for (const auto& [o, recency, i, j] : pairs) {
        if (taken[i] || ids[j] >= 0) continue;
        taken[i] = true;
        ids[j] = tracks_[i].id;
        tracks_[i].last = detections[j];
        tracks_[i].missed = 0;
    }
    ended_.clear();
    std::vector<track> kept;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (!taken[i] && ++tracks_[i].missed > max_missed_) {
            ended_.push_back(tracks_[i].id);
        } else {
            kept.push_back(tracks_[i]);
        }
    }
    for (std::size_t j = 0; j < detections.size(); ++j) {
        if (ids[j] < 0) {
            ids[j] = next_id_++;
            kept.push_back({detections[j], ids[j], 0});
        }
    }
    tracks_ = std::move(kept);
    return ids;
}

void track_matcher::end_all() {
    ended_.clear();
    for (const track& t : tracks_) ended_.push_back(t.id);
    tracks_.clear();
}

}  // namespace face_fit_apps
