#include "annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace face_fit_apps {

namespace {

const cv::Scalar detected_colour(0, 214, 255);  // BGR
const cv::Scalar tracked_colour(0, 128, 255);
const cv::Scalar fitted_colour(255, 144, 30);
const cv::Scalar axis_colours[3] = {{40, 40, 230}, {40, 200, 40}, {230, 90, 160}};
const cv::Scalar refused_colour(60, 60, 255);
constexpr int shift = 4;  // sub-pixel positions: coordinates in 1/16 pixel
constexpr double unit = 1 << shift;

cv::Point sub(double x, double y) {
    return {static_cast<int>(std::lround(x * unit)), static_cast<int>(std::lround(y * unit))};
}

bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Lines of text on a dark band inside the frame, beside the box `near`: to its right, its
// left, above or below, the first place that is inside the frame and free of the rectangles in
// taken (faces and earlier labels); taken gains the band. height: the text height in pixels.
// bars: none, or one value in [0, 1] per line (NaN: no bar), drawn as a bar right of the
// line's text.
void label(cv::Mat& img, const std::vector<std::string>& lines, const cv::Rect& near, double height,
           const cv::Scalar& colour, std::vector<cv::Rect>* taken,
           const std::vector<double>& bars = {}) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = std::max(0.35, height / 22.0);
    const int thickness = std::max(1, static_cast<int>(std::lround(scale * 1.6)));
    int width = 0, line_height = 0, baseline = 0;
    for (const std::string& line : lines) {
        const cv::Size size = cv::getTextSize(line, font, scale, thickness, &baseline);
        width = std::max(width, size.width);
        line_height = std::max(line_height, size.height + baseline);
    }
    const int pad = std::max(2, line_height / 5);
    const int gap = std::max(2, line_height / 3);
    const int bar_w = bars.empty() ? 0 : 4 * line_height;
    const int band_w = width + 2 * pad + (bar_w ? bar_w + pad : 0);
    const int band_h = static_cast<int>(lines.size()) * (line_height + pad) + pad;
    const cv::Rect frame(0, 0, img.cols, img.rows);
    const auto clamped = [&](cv::Rect r) {
        r.x = std::clamp(r.x, 0, std::max(0, img.cols - r.width));
        r.y = std::clamp(r.y, 0, std::max(0, img.rows - r.height));
        return r;
    };
    const std::vector<cv::Rect> places = {{near.x + near.width + gap, near.y, band_w, band_h},
                                          {near.x - band_w - gap, near.y, band_w, band_h},
                                          {near.x, near.y - band_h - gap, band_w, band_h},
                                          {near.x, near.y + near.height + gap, band_w, band_h}};
    const auto free = [&](const cv::Rect& r) {
        return !taken || std::none_of(taken->begin(), taken->end(),
                                      [&](const cv::Rect& t) { return (t & r).area() > 0; });
    };
    cv::Rect band = clamped(places[0]);
    bool found = false;
    for (const cv::Rect& p : places) {  // inside the frame as it is, and free
        if ((p & frame) == p && free(p)) {
            band = p;
            found = true;
            break;
        }
    }
    for (std::size_t k = 0; k < places.size() && !found; ++k) {  // moved inside, and free
        if (free(clamped(places[k]))) {
            band = clamped(places[k]);
            found = true;
        }
    }
    if (taken) taken->push_back(band);
    const cv::Rect inside = band & frame;
    if (inside.area() > 0) {
        cv::Mat roi = img(inside);
        roi *= 0.35;  // darken behind the text
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const int y =
            band.y + pad + static_cast<int>(k) * (line_height + pad) + line_height - baseline;
        cv::putText(img, lines[k], {band.x + pad, y}, font, scale, colour, thickness, cv::LINE_AA);
        if (k < bars.size() && std::isfinite(bars[k])) {
            const int x0 = band.x + 2 * pad + width, top = y - line_height + baseline + 1;
            const int h = std::max(1, line_height - baseline - 1);
            cv::rectangle(img, cv::Rect(x0, top, bar_w, h), colour, 1, cv::LINE_AA);
            const int filled = static_cast<int>(std::lround(std::clamp(bars[k], 0.0, 1.0) * bar_w));
            if (filled > 0) cv::rectangle(img, cv::Rect(x0, top, filled, h), colour, cv::FILLED);
        }
    }
}

std::string track_text(const face_drawing& d) {
    return "track " + std::to_string(d.track) + (d.tracked ? " (tracked)" : "");
}

}  // namespace

std::vector<cv::Point2d> project_points(const std::vector<cv::Point3d>& points,
                                        const double rvec[3], const double tvec[3],
                                        const cv::Matx33d& k) {
    const double angle = std::sqrt(rvec[0] * rvec[0] + rvec[1] * rvec[1] + rvec[2] * rvec[2]);
    cv::Matx33d r = cv::Matx33d::eye();
    if (angle > 0) {
        const cv::Vec3d u(rvec[0] / angle, rvec[1] / angle, rvec[2] / angle);
        const cv::Matx33d cross(0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0);
        r = std::cos(angle) * cv::Matx33d::eye() + (1 - std::cos(angle)) * (u * u.t()) +
            std::sin(angle) * cross;
    }
    std::vector<cv::Point2d> out;
    for (const cv::Point3d& p : points) {
        const cv::Vec3d c = r * cv::Vec3d(p.x, p.y, p.z) + cv::Vec3d(tvec[0], tvec[1], tvec[2]);
        if (!(c[2] > 0)) {
            out.emplace_back(std::nan(""), std::nan(""));
            continue;
        }
        out.emplace_back(k(0, 0) * c[0] / c[2] + k(0, 2), k(1, 1) * c[1] / c[2] + k(1, 2));
    }
    return out;
}

void annotate_frame(cv::Mat& img, const std::string& text) {
    label(img, {text}, cv::Rect(0, 0, 0, 0), std::max(12.0, img.rows / 40.0),
          cv::Scalar(255, 255, 255), nullptr);
}

void annotate_face(cv::Mat& img, const face_drawing& d, std::vector<cv::Rect>* labels) {
    const box& b = d.where;
    const double size = std::max(b.right - b.left, b.bottom - b.top);
    const double frame_size = std::max(img.rows, img.cols);
    const int line = std::max(1, static_cast<int>(std::lround(size / 90)));
    const double radius = std::max(1.2, size / 110);

    // A tracked box (placed from the track's landmarks) is drawn in orange, a detected one
    // in the detected points' yellow.
    cv::rectangle(img, sub(b.left, b.top), sub(b.right - 1, b.bottom - 1),
                  d.tracked ? tracked_colour : detected_colour, line, cv::LINE_AA, shift);
    const bool ok = d.fit && d.status == FACE_FIT_OK;
    if (d.detected) {
        for (int k = 0; k < 68; ++k) {
            const double x = d.detected[2 * k], y = d.detected[2 * k + 1];
            if (!finite(x, y)) continue;
            cv::circle(img, sub(x, y), static_cast<int>(std::lround(radius * 1.7 * unit)),
                       detected_colour, std::max(1, line / 2), cv::LINE_AA, shift);
        }
    }
    const double text_height =
        std::clamp(size / 10, std::max(9.0, frame_size / 70), std::max(9.0, frame_size / 30));
    const cv::Rect face_rect(static_cast<int>(b.left), static_cast<int>(b.top),
                             static_cast<int>(b.right - b.left),
                             static_cast<int>(b.bottom - b.top));
    if (!ok) {
        label(img, {track_text(d), face_fit_status_text(d.status)}, face_rect,
              text_height, refused_colour, labels);
        return;
    }
    const face_fit_result& r = *d.fit;
    const float* fitted = d.smoothed ? d.smoothed->fitted : r.fitted;
    for (int k = 0; k < 68; ++k) {
        if (!r.used[k] || !finite(fitted[2 * k], fitted[2 * k + 1])) continue;
        cv::circle(img, sub(fitted[2 * k], fitted[2 * k + 1]),
                   static_cast<int>(std::lround(radius * unit)), fitted_colour, cv::FILLED,
                   cv::LINE_AA, shift);
    }

    // The axes from the fitted nose tip, 90 mm long, through the pinhole camera the fit used.
    face_fit_result pose = r;
    if (d.smoothed) {
        std::copy(d.smoothed->camera_rotation, d.smoothed->camera_rotation + 4,
                  pose.camera_rotation);
        std::copy(d.smoothed->translation, d.smoothed->translation + 3, pose.translation);
    }
    const int axis_width = std::max(2, static_cast<int>(std::lround(size / 60)));
    const auto draw_axes = [&](const std::vector<cv::Point2d>& p) {
        for (const int a : {0, 1, 2}) {  // z last: the axis towards the viewer stays on top
            if (!finite(p[0].x, p[0].y) || !finite(p[a + 1].x, p[a + 1].y)) continue;
            cv::line(img, sub(p[0].x, p[0].y), sub(p[a + 1].x, p[a + 1].y), axis_colours[a],
                     axis_width, cv::LINE_AA, shift);
        }
    };
    double rvec[3], tvec[3];
    const bool camera = face_fit_result_rvec_tvec(&pose, rvec, tvec) == FACE_FIT_OK &&
                        r.focal_length > 0 && r.distance > 0;
    if (camera) {
        const cv::Matx33d k(r.focal_length, 0, r.principal_point[0], 0, r.focal_length,
                            r.principal_point[1], 0, 0, 1);
        const cv::Point3d nose(r.shape3d[90], r.shape3d[91], r.shape3d[92]);
        const double length = 90;
        const std::vector<cv::Point3d> points = {nose, nose + cv::Point3d(length, 0, 0),
                                                 nose + cv::Point3d(0, length, 0),
                                                 nose + cv::Point3d(0, 0, length)};
        draw_axes(project_points(points, rvec, tvec, k));
    } else {
        // No camera-frame pose from the library: the line-of-sight rotation, orthographic.
        const float* q = d.smoothed ? d.smoothed->rotation : r.rotation;
        const auto axes = image_axes({q[0], q[1], q[2], q[3]});
        const double length =
            std::hypot(double(r.fitted[90]) - r.fitted[72], double(r.fitted[91]) - r.fitted[73]);
        std::vector<cv::Point2d> p = {{fitted[60], fitted[61]}};
        for (const auto& a : axes)
            p.emplace_back(fitted[60] + length * a[0], fitted[61] + length * a[1]);
        draw_axes(p);
    }

    float yaw = r.camera_yaw, pitch = r.camera_pitch, roll = r.camera_roll;
    float distance = r.distance;
    if (d.smoothed) {
        const auto& q = d.smoothed->camera_rotation;
        const euler_angles a = euler_degrees({q[0], q[1], q[2], q[3]});
        yaw = float(a.yaw), pitch = float(a.pitch), roll = float(a.roll);
        const auto& t = d.smoothed->translation;
        distance = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    }
    if (!camera) {
        const float* q = d.smoothed ? d.smoothed->rotation : r.rotation;
        const euler_angles a = euler_degrees({q[0], q[1], q[2], q[3]});
        yaw = float(a.yaw), pitch = float(a.pitch), roll = float(a.roll);
    }
    char buffer[4][48];
    std::snprintf(buffer[0], sizeof buffer[0], "yaw %.1f", yaw);
    std::snprintf(buffer[1], sizeof buffer[1], "pitch %.1f", pitch);
    std::snprintf(buffer[2], sizeof buffer[2], "roll %.1f", roll);
    std::snprintf(buffer[3], sizeof buffer[3], "%.0f cm%s", distance / 10,
                  r.focal_assumed ? "*" : "");
    std::vector<std::string> lines = {track_text(d), buffer[0], buffer[1], buffer[2]};
    if (camera) lines.emplace_back(buffer[3]);
    // The strongest activations (smoothed when the pose is), each with a bar.
    std::vector<double> bars;
    if (d.blendshape_bars > 0) {
        const float* a = d.smoothed ? d.smoothed->blendshapes : r.blendshapes;
        std::vector<int> order(FACE_FIT_BLENDSHAPE_COUNT);
        for (int k = 0; k < FACE_FIT_BLENDSHAPE_COUNT; ++k) order[std::size_t(k)] = k;
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return a[x] > a[y]; });
        bars.assign(lines.size(), std::nan(""));
        for (int i = 0; i < std::min(d.blendshape_bars, FACE_FIT_BLENDSHAPE_COUNT); ++i) {
            const int k = order[std::size_t(i)];
            if (!(a[k] >= 0.05f)) break;  // nothing to speak of
            lines.emplace_back(face_fit_blendshape_name(k));
            bars.push_back(a[k]);
        }
    }
    label(img, lines, face_rect, text_height, cv::Scalar(255, 255, 255), labels, bars);
}

}  // namespace face_fit_apps
