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

// Text on a dark band, kept inside the frame. height: the text height in pixels.
void label(cv::Mat& img, const std::string& text, double x, double y_bottom, double height,
           const cv::Scalar& colour) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = std::max(0.35, height / 22.0);
    const int thickness = std::max(1, static_cast<int>(std::lround(scale * 1.6)));
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
    const int pad = std::max(2, size.height / 4);
    int left = static_cast<int>(std::lround(x));
    int bottom = static_cast<int>(std::lround(y_bottom));
    left = std::clamp(left, 0, std::max(0, img.cols - size.width - 2 * pad));
    bottom = std::clamp(bottom, size.height + baseline + 2 * pad, std::max(size.height + baseline + 2 * pad, img.rows));
    const cv::Rect band(left, bottom - size.height - baseline - 2 * pad, size.width + 2 * pad,
                        size.height + baseline + 2 * pad);
    const cv::Rect inside = band & cv::Rect(0, 0, img.cols, img.rows);
    if (inside.area() > 0) {
        cv::Mat roi = img(inside);
        roi *= 0.35;  // darken behind the text
    }
    cv::putText(img, text, {left + pad, bottom - baseline - pad}, font, scale, colour, thickness,
                cv::LINE_AA);
}

}  // namespace

void annotate_frame(cv::Mat& img, const std::string& text) {
    label(img, text, 0, 0, std::max(12.0, img.rows / 40.0), cv::Scalar(255, 255, 255));
}

void annotate_face(cv::Mat& img, const face_drawing& d) {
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
        const std::string text = "track " + std::to_string(d.track) + ": " +
                                 face_fit_status_text(d.status);
        label(img, text, b.left, b.top - 2, text_height, refused_colour);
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
    double rvec[3], tvec[3];
    if (face_fit_result_rvec_tvec(&pose, rvec, tvec) == FACE_FIT_OK && r.focal_length > 0) {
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
        const int axis_width = std::max(2, static_cast<int>(std::lround(size / 60)));
        for (const int a : {0, 1, 2}) {  // z last: the axis towards the viewer stays on top
            const cv::Point2d& from = image_points[0];
            const cv::Point2d& to = image_points[a + 1];
            if (!finite(from.x, from.y) || !finite(to.x, to.y)) continue;
            cv::line(img, sub(from.x, from.y), sub(to.x, to.y), axis_colours[a], axis_width,
                     cv::LINE_AA, shift);
        }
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
    std::snprintf(text, sizeof text, "yaw %.1f pitch %.1f roll %.1f  %.0f cm%s", yaw, pitch, roll,
                  distance / 10, r.focal_assumed ? "*" : "");
    label(img, text, b.left, b.top - 2, text_height, cv::Scalar(255, 255, 255));
}

}  // namespace face_fit_tools
