#include "box_model.h"

#include <algorithm>
#include <cmath>

namespace face_fit_apps {

landmark_frame describe_landmarks(const float* points) {
    landmark_frame f;
    if (!points) return f;
    double sx = 0, sy = 0;
    for (int k = 0; k < 68; ++k) {
        const double x = points[2 * k], y = points[2 * k + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) return f;
        sx += x;
        sy += y;
    }
    f.x = sx / 68;
    f.y = sy / 68;
    double ss = 0;
    for (int k = 0; k < 68; ++k) {
        const double dx = points[2 * k] - f.x, dy = points[2 * k + 1] - f.y;
        ss += dx * dx + dy * dy;
    }
    f.spread = std::sqrt(ss / 68);
    f.valid = f.spread > 0 && std::isfinite(f.spread);
    return f;
}

box_geometry box_model::default_geometry() {
    // Medians over Megamind.avi's 351 detections: the box is square, about 3.06 spreads
    // wide, its centre 0.18 spreads above the landmarks' centroid (the brows are the
    // highest landmarks; the box reaches the forehead). p10..p90: x -0.12..0.15,
    // y -0.34..-0.02, size 2.71..3.30.
    return {0.0, -0.18, 3.06, 3.06};
}

box_model::box_model(box_geometry prior, double prior_weight)
    : prior_(prior), prior_weight_(std::max(0.0, prior_weight)) {}

bool box_model::add_detection(const float* points, const box& detected) {
    const landmark_frame f = describe_landmarks(points);
    if (!f.valid || !(box_width(detected) > 0 && box_height(detected) > 0)) return false;
    sum_.offset_x += ((detected.left + detected.right) / 2 - f.x) / f.spread;
    sum_.offset_y += ((detected.top + detected.bottom) / 2 - f.y) / f.spread;
    sum_.width += box_width(detected) / f.spread;
    sum_.height += box_height(detected) / f.spread;
    ++count_;
    return true;
}

box_geometry box_model::geometry() const {
    const double n = count_ + prior_weight_;
    if (n <= 0) return prior_;
    const auto blend = [&](double sum, double prior) {
        return (sum + prior_weight_ * prior) / n;
    };
    return {blend(sum_.offset_x, prior_.offset_x), blend(sum_.offset_y, prior_.offset_y),
            blend(sum_.width, prior_.width), blend(sum_.height, prior_.height)};
}

box box_model::box_for(const float* points) const {
    const landmark_frame f = describe_landmarks(points);
    if (!f.valid) return {};
    const box_geometry g = geometry();
    const double cx = f.x + g.offset_x * f.spread, cy = f.y + g.offset_y * f.spread;
    const double hw = g.width * f.spread / 2, hh = g.height * f.spread / 2;
    return {cx - hw, cy - hh, cx + hw, cy + hh};
}

void box_model::reset() {
    sum_ = {};
    count_ = 0;
}

box next_box(const box_model& model, const float* last_points, int width, int height) {
    const box b = model.box_for(last_points);
    if (!(box_width(b) > 0 && box_height(b) > 0)) return {};
    // The box is not clipped: the predictor reads its size, and the detector's own boxes
    // reach past the border for a face at the edge. A face mostly outside has left.
    const box image{0, 0, double(width), double(height)};
    const double iw = std::min(b.right, image.right) - std::max(b.left, image.left);
    const double ih = std::min(b.bottom, image.bottom) - std::max(b.top, image.top);
    if (iw <= 0 || ih <= 0 || iw * ih < 0.5 * box_width(b) * box_height(b)) return {};
    return b;
}

}  // namespace face_fit_apps
