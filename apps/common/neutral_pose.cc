#include "neutral_pose.h"

#include <algorithm>
#include <cmath>

namespace face_fit_apps {

std::array<float, 4> median_rotation(const std::vector<std::array<float, 4>>& rotations) {
    if (rotations.empty()) return {1, 0, 0, 0};
    using q4 = std::array<double, 4>;
    std::vector<q4> q;
    q.reserve(rotations.size());
    for (const std::array<float, 4>& r : rotations) {
        double n = 0, dot = 0;
        for (int k = 0; k < 4; ++k) {
            n += double(r[k]) * r[k];
            dot += double(r[k]) * rotations[0][k];
        }
        n = std::sqrt(n);
        if (!(n > 0) || !std::isfinite(n)) continue;
        const double s = (dot < 0 ? -1.0 : 1.0) / n;
        q.push_back({r[0] * s, r[1] * s, r[2] * s, r[3] * s});
    }
    if (q.empty()) return {1, 0, 0, 0};
    // Weiszfeld's iteration from the mean; a point that falls on a sample is nudged off it
    // by the distance floor, which keeps the weights finite.
    q4 x{0, 0, 0, 0};
    for (const q4& p : q) {
        for (int k = 0; k < 4; ++k) x[k] += p[k] / double(q.size());
    }
    for (int iteration = 0; iteration < 100; ++iteration) {
        q4 sum{0, 0, 0, 0};
        double weights = 0;
        for (const q4& p : q) {
            double d = 0;
            for (int k = 0; k < 4; ++k) d += (p[k] - x[k]) * (p[k] - x[k]);
            const double w = 1.0 / std::max(std::sqrt(d), 1e-12);
            for (int k = 0; k < 4; ++k) sum[k] += w * p[k];
            weights += w;
        }
        double step = 0;
        for (int k = 0; k < 4; ++k) {
            const double next = sum[k] / weights;
            step += (next - x[k]) * (next - x[k]);
            x[k] = next;
        }
        if (step < 1e-24) break;
    }
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
    if (!(n > 0)) return {float(q[0][0]), float(q[0][1]), float(q[0][2]), float(q[0][3])};
    return {float(x[0] / n), float(x[1] / n), float(x[2] / n), float(x[3] / n)};
}

int32_t neutral_after::add(face_fit_fitter* fitter, int32_t status,
                           const face_fit_result* result) {
    if (frames_ <= 0 || set_ || status != FACE_FIT_OK || !result ||
        !(result->quality >= FACE_FIT_QUALITY_THRESHOLD)) {
        return FACE_FIT_OK;
    }
    seen_.push_back({result->rotation[0], result->rotation[1], result->rotation[2],
                     result->rotation[3]});
    if (int(seen_.size()) < frames_) return FACE_FIT_OK;
    const std::array<float, 4> neutral = median_rotation(seen_);
    const int32_t set = face_fit_set_neutral(fitter, neutral.data());
    set_ = set == FACE_FIT_OK;
    seen_.clear();
    return set;
}

void neutral_after::restart() {
    set_ = false;
    seen_.clear();
}

}  // namespace face_fit_apps
