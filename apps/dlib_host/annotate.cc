#include "annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace face_fit_tools {

namespace {

const cv::Scalar detected_colour(0, 214, 255);  // BGR
const cv::Scalar fitted_colour(255, 144, 30);
const cv::Scalar axis_colours[3] = {{40, 40, 230}, {40, 200, 40}, {230, 90, 160}};
const cv::Scalar refused_colour(60, 60, 255);
constexpr int shift = 4;  // sub-pixel positions: coordinates in 1/16 pixel
constexpr double unit = 1 << shift;

cv::Point sub(double x, double y) {
    return {static_cast<int>(std::lround(x * unit)), static_cast<int>(std::lround(y * unit))};
}

bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Text on a dark band inside the frame, above the point (x, y_bottom) when there is room
// that no earlier label of the frame took, else below y_below, else lower still.
// height: the text height in pixels.
void label(cv::Mat& img, const std::string& text, double x, double y_bottom, double y_below,
           double height, const cv::Scalar& colour, std::vector<cv::Rect>* taken) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = std::max(0.35, height / 22.0);
    const int thickness = std::max(1, static_cast<int>(std::lround(scale * 1.6)));
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
    const int pad = std::max(2, size.height / 4);
    const int band_w = size.width + 2 * pad, band_h = size.height + baseline + 2 * pad;
    const int left = std::clamp(static_cast<int>(std::lround(x)), 0, std::max(0, img.cols - band_w));
    const auto band_at = [&](double top) {
        const int t = std::clamp(static_cast<int>(std::lround(top)), 0, std::max(0, img.rows - band_h));
        return cv::Rect(left, t, band_w, band_h);
    };
    std::vector<cv::Rect> candidates = {band_at(y_bottom - band_h), band_at(y_below)};
    for (int k = 1; k < 8; ++k) candidates.push_back(band_at(y_below + k * band_h));
    cv::Rect band = candidates[0];
    if (taken) {
        for (const cv::Rect& c : candidates) {
            const bool free = std::none_of(taken->begin(), taken->end(),
                                           [&](const cv::Rect& t) { return (t & c).area() > 0; });
            if (free) {
                band = c;
                break;
            }
        }
        taken->push_back(band);
    }
    const cv::Rect inside = band & cv::Rect(0, 0, img.cols, img.rows);
    if (inside.area() > 0) {
        cv::Mat roi = img(inside);
        roi *= 0.35;  // darken behind the text
    }
    cv::putText(img, text, {band.x + pad, band.y + band_h - baseline - pad}, font, scale, colour,
                thickness, cv::LINE_AA);
}

}  // namespace

void annotate_frame(cv::Mat& img, const std::string& text) {
    label(img, text, 0, 0, 0, std::max(12.0, img.rows / 40.0), cv::Scalar(255, 255, 255), nullptr);
}

void annotate_face(cv::Mat& img, const face_drawing& d, std::vector<cv::Rect>* labels) {
    const box& b = d.where;
    const double size = std::max(b.right - b.left, b.bottom - b.top);
    const double frame_size = std::max(img.rows, img.cols);
    const int line = std::max(1, static_cast<int>(std::lround(size / 90)));
    const double radius = std::max(1.2, size / 110);

    cv::rectangle(img, sub(b.left, b.top), sub(b.right - 1, b.bottom - 1), detected_colour,
                  line, cv::LINE_AA, shift);
    const bool ok = d.fit && d.status == FACE_FIT_OK;
    if (d.detected) {
        for (int k = 0; k < 68; ++k) {
            const double x = d.detected[2 * k], y = d.detected[2 * k + 1];
            if (!finite(x, y)) continue;
            cv::circle(img, sub(x, y), static_cast<int>(std::lround(radius * 1.7 * unit)),
                       detected_colour, std::max(1, line / 2), cv::LINE_AA, shift);
        }
    }
    const double text_height = std::clamp(size / 9, std::max(10.0, frame_size / 60), std::max(10.0, frame_size / 25));
    if (!ok) {
        const std::string text = std::to_string(d.track) + ": " +
                                 face_fit_status_text(d.status);
        label(img, text, b.left, b.top - 2, b.bottom + 2, text_height, refused_colour, labels);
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

    // The axes from the fitted nose tip, 60 mm long, through the pinhole camera the fit used.
    face_fit_result pose = r;
    if (d.smoothed) {
        std::copy(d.smoothed->camera_rotation, d.smoothed->camera_rotation + 4, pose.camera_rotation);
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
        const double length = 60;
        const std::vector<cv::Point3d> points = {nose, nose + cv::Point3d(length, 0, 0),
                                                 nose + cv::Point3d(0, length, 0),
                                                 nose + cv::Point3d(0, 0, length)};
        std::vector<cv::Point2d> image_points;
        cv::projectPoints(points, cv::Vec3d(rvec), cv::Vec3d(tvec), k, cv::noArray(),
                          image_points);
        draw_axes(image_points);
    } else {
        // No camera-frame pose from the library: the line-of-sight rotation, orthographic.
        const float* q = d.smoothed ? d.smoothed->rotation : r.rotation;
        const auto axes = image_axes({q[0], q[1], q[2], q[3]});
        const double length = std::hypot(double(r.fitted[90]) - r.fitted[72],
                                         double(r.fitted[91]) - r.fitted[73]);
        std::vector<cv::Point2d> p = {{fitted[60], fitted[61]}};
        for (const auto& a : axes) p.emplace_back(fitted[60] + length * a[0], fitted[61] + length * a[1]);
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
    char text[160];
    if (camera) {
        std::snprintf(text, sizeof text, "%d: yaw %.1f pitch %.1f roll %.1f  %.0f cm%s", d.track,
                      yaw, pitch, roll, distance / 10, r.focal_assumed ? "*" : "");
    } else {
        const float* q = d.smoothed ? d.smoothed->rotation : r.rotation;
        const euler_angles a = euler_degrees({q[0], q[1], q[2], q[3]});
        std::snprintf(text, sizeof text, "%d: yaw %.1f pitch %.1f roll %.1f", d.track, a.yaw,
                      a.pitch, a.roll);
    }
    label(img, text, b.left, b.top - 2, b.bottom + 2, text_height, cv::Scalar(255, 255, 255), labels);
}

}  // namespace face_fit_tools
