#include "annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <dlib/image_transforms/draw.h>
#include <dlib/matrix.h>

namespace face_fit_tools {

namespace {

using image = dlib::array2d<dlib::rgb_pixel>;

const dlib::rgb_pixel detected_colour(255, 214, 0);
const dlib::rgb_pixel fitted_colour(30, 144, 255);
const dlib::rgb_pixel axis_colours[3] = {{230, 40, 40}, {40, 200, 40}, {160, 90, 230}};

void dot(image& img, double x, double y, double radius, const dlib::rgb_pixel& colour) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    dlib::draw_solid_circle(img, dlib::dpoint(x, y), radius, colour);
}

void ring(image& img, double x, double y, double radius, const dlib::rgb_pixel& colour) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const int steps = std::max(12, static_cast<int>(radius * 8));
    for (int k = 0; k < steps; ++k) {
        const double a = 2 * 3.14159265358979 * k / steps;
        const long px = std::lround(x + radius * std::cos(a));
        const long py = std::lround(y + radius * std::sin(a));
        if (px >= 0 && py >= 0 && px < img.nc() && py < img.nr()) img[py][px] = colour;
    }
}

void thick_line(image& img, double x0, double y0, double x1, double y1, double width,
                const dlib::rgb_pixel& colour) {
    const double length = std::hypot(x1 - x0, y1 - y0);
    const int steps = std::max(1, static_cast<int>(length * 2));
    for (int k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        dot(img, x0 + t * (x1 - x0), y0 + t * (y1 - y0), width / 2, colour);
    }
}

// Text in dlib's built-in font, scaled up by an integer factor, on a dark band.
void label(image& img, long x, long y, const std::string& text, int scale) {
    unsigned long w = 0, h = 0;
    dlib::default_font::get_font()->compute_size(text, w, h);
    const long text_w = static_cast<long>(w) + 6, text_h = static_cast<long>(h) + 2;
    dlib::matrix<dlib::rgb_pixel> band(text_h, text_w);
    for (long r = 0; r < text_h; ++r) {
        for (long c = 0; c < text_w; ++c) band(r, c) = dlib::rgb_pixel(0, 0, 0);
    }
    dlib::draw_string(band, dlib::point(3, 1), text, dlib::rgb_pixel(255, 255, 255));
    x = std::clamp(x, 0L, std::max(0L, img.nc() - text_w * scale));
    y = std::clamp(y, 0L, std::max(0L, img.nr() - text_h * scale));
    for (long r = 0; r < text_h * scale && y + r < img.nr(); ++r) {
        for (long c = 0; c < text_w * scale && x + c < img.nc(); ++c) {
            const dlib::rgb_pixel p = band(r / scale, c / scale);
            dlib::rgb_pixel& q = img[y + r][x + c];
            if (p.red == 0) {  // darken the background so the text stands out
                q.red = static_cast<unsigned char>(q.red / 3);
                q.green = static_cast<unsigned char>(q.green / 3);
                q.blue = static_cast<unsigned char>(q.blue / 3);
            } else {
                q = p;
            }
        }
    }
}

}  // namespace

void annotate_face(image& img, const box& face, const fit_result& r) {
    const double size = std::max(face.right - face.left, face.bottom - face.top);
    const double point_radius = std::max(1.5, size / 110);
    const double line_width = std::max(2.0, size / 70);

    for (const double t : {0.0, 1.0}) {  // the detection box, thin
        thick_line(img, face.left, face.top + t * (face.bottom - face.top), face.right,
                   face.top + t * (face.bottom - face.top), 1, detected_colour);
        thick_line(img, face.left + t * (face.right - face.left), face.top,
                   face.left + t * (face.right - face.left), face.bottom, 1, detected_colour);
    }
    for (int k = 0; k < 68; ++k) {
        ring(img, r.input[2 * k], r.input[2 * k + 1], point_radius * 1.6, detected_colour);
    }
    for (const int k : r.used) dot(img, r.fitted[2 * k], r.fitted[2 * k + 1], point_radius, fitted_colour);

    const double eye = std::hypot(double(r.input[90]) - r.input[72],
                                  double(r.input[91]) - r.input[73]);
    const double length = eye > 0 ? eye : size / 3;
    const auto axes = image_axes(r.rotation);
    // z last, so the axis towards the viewer stays visible over the other two.
    for (int a = 0; a < 3; ++a) {
        thick_line(img, r.fitted[60], r.fitted[61], r.fitted[60] + length * axes[a][0],
                   r.fitted[61] + length * axes[a][1], line_width, axis_colours[a]);
    }

    char text[128];
    std::snprintf(text, sizeof text, "yaw %.1f  pitch %.1f  roll %.1f", r.angles.yaw,
                  r.angles.pitch, r.angles.roll);
    const int scale = std::max(1, static_cast<int>(std::lround(size / 180)));
    label(img, std::lround(face.left), std::lround(face.top) - 18 * scale - 2, text, scale);
}

}  // namespace face_fit_tools
