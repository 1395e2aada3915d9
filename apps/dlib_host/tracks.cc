/*
 * Scores every pair of previous and new boxes, then hands out ids from the best pair down; the
 * stored boxes and ids are replaced last, since matching and ended tracks need the old ones.
 */
#include "tracks.h"

#include <algorithm>
#include <tuple>

namespace face_fit_tools {

double overlap(const box& a, const box& b) {
    const double area_a = std::max(0.0, a.right - a.left) * std::max(0.0, a.bottom - a.top);
    const double area_b = std::max(0.0, b.right - b.left) * std::max(0.0, b.bottom - b.top);
    const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    // Two boxes apart on both axes give negative w and h, whose product would be positive.
    if (w <= 0 || h <= 0 || area_a <= 0 || area_b <= 0) return 0.0;
    const double inter = w * h;
    // Two 2x2 boxes shifted by 1 along one axis: 2 / (4 + 4 - 2) = 0.33, enough to match.
    return inter / (area_a + area_b - inter);
}

std::vector<int> track_matcher::assign(const std::vector<box>& detections) {
    std::vector<std::tuple<double, std::size_t, std::size_t>> pairs;  // overlap, old, new
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        for (std::size_t j = 0; j < detections.size(); ++j) {
            const double o = overlap(boxes_[i], detections[j]);
            if (o >= min_overlap) pairs.emplace_back(o, i, j);
        }
    }
    // Equal overlaps come in no fixed order.
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    // Real ids start at 0, so -1 marks an unmatched detection.
    std::vector<int> ids(detections.size(), -1);
    std::vector<bool> taken(boxes_.size(), false);
    for (const auto& [o, i, j] : pairs) {
        if (taken[i] || ids[j] >= 0) continue;
        taken[i] = true;
        ids[j] = ids_[i];
    }
    ended_.clear();
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        if (!taken[i]) ended_.push_back(ids_[i]);
    }
    for (int& id : ids) {
        if (id < 0) id = next_id_++;
    }
    boxes_ = detections;
    ids_ = ids;
    return ids;
}

}  // namespace face_fit_tools
