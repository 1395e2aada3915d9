#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace face_fit_tools {

namespace {

// Outlines of the 68-point scheme: first and last landmark, and whether the line closes.
struct outline {
    int first, last;
    bool closed;
};
constexpr outline outlines[] = {{0, 16, false},  {17, 21, false}, {22, 26, false},
                                {27, 30, false}, {31, 35, false}, {36, 41, true},
                                {42, 47, true},  {48, 59, true},  {60, 67, true}};

std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

bool has_point(const std::array<float, 136>& p, int k) {
    return std::isfinite(p[2 * k]) && std::isfinite(p[2 * k + 1]);
}

// Line segments between consecutive used landmarks of each outline (segments rather than
// polylines or paths, which some renderers close).
std::string outlines_svg(const std::array<float, 136>& p, const std::vector<int>& used,
                         const char* colour, double width) {
    std::string out = "<g stroke=\"" + std::string(colour) + "\" stroke-width=\"" + num(width) +
                      "\" stroke-opacity=\"0.6\">\n";
    for (const outline& o : outlines) {
        std::vector<int> ids;
        for (int k = o.first; k <= o.last; ++k) {
            if (std::binary_search(used.begin(), used.end(), k) && has_point(p, k)) ids.push_back(k);
        }
        if (ids.size() < 2) continue;
        if (o.closed && ids.size() > 2) ids.push_back(ids.front());
        for (std::size_t i = 1; i < ids.size(); ++i) {
            out += "<line x1=\"" + num(p[2 * ids[i - 1]]) + "\" y1=\"" + num(p[2 * ids[i - 1] + 1]) +
                   "\" x2=\"" + num(p[2 * ids[i]]) + "\" y2=\"" + num(p[2 * ids[i] + 1]) + "\"/>\n";
        }
    }
    return out + "</g>\n";
}

std::string escape_xml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

}  // namespace

std::string svg_picture(const record_context& context, const fit_result& r) {
    // Frame the picture on every point drawn, with a margin for the axes and the text.
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const auto* set : {&r.input, &r.fitted, &r.frontal}) {
        for (int k = 0; k < 68; ++k) {
            if (!has_point(*set, k)) continue;
            x0 = std::min(x0, double((*set)[2 * k]));
            x1 = std::max(x1, double((*set)[2 * k]));
            y0 = std::min(y0, double((*set)[2 * k + 1]));
            y1 = std::max(y1, double((*set)[2 * k + 1]));
        }
    }
    const double size = std::max({x1 - x0, y1 - y0, 1.0});
    const double margin = 0.45 * size;
    const double text_height = 0.06 * (size + 2 * margin);
    x0 -= margin;
    x1 = x0 + size + 2 * margin;
    y0 -= margin + 4.5 * text_height;
    y1 += margin;
    const double view_w = x1 - x0, view_h = y1 - y0;
    const double dot = 0.008 * view_w;

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"" +
           num(600 * view_h / view_w) + "\" viewBox=\"" + num(x0) + " " + num(y0) + " " +
           num(view_w) + " " + num(view_h) + "\">\n";
    out += "<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" + num(view_w) +
           "\" height=\"" + num(view_h) + "\" fill=\"white\"/>\n";
    // The image's border where it falls inside the picture.
    out += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(context.width) + "\" height=\"" +
           std::to_string(context.height) + "\" fill=\"#f4f4f4\" stroke=\"#bbb\" stroke-width=\"" +
           num(dot / 2) + "\"/>\n";

    out += outlines_svg(r.frontal, r.used, "#ff7f0e", dot / 2);
    out += outlines_svg(r.fitted, r.used, "#1f77b4", dot / 2);
    for (int k = 0; k < 68; ++k) {
        out += "<circle cx=\"" + num(r.input[2 * k]) + "\" cy=\"" + num(r.input[2 * k + 1]) +
               "\" r=\"" + num(1.4 * dot) + "\" fill=\"none\" stroke=\"black\" stroke-width=\"" +
               num(dot / 3) + "\"/>\n";
    }
    for (const int k : r.used) {
        if (has_point(r.frontal, k)) {
            out += "<circle cx=\"" + num(r.frontal[2 * k]) + "\" cy=\"" +
                   num(r.frontal[2 * k + 1]) + "\" r=\"" + num(0.8 * dot) +
                   "\" fill=\"#ff7f0e\"/>\n";
        }
        out += "<circle cx=\"" + num(r.fitted[2 * k]) + "\" cy=\"" + num(r.fitted[2 * k + 1]) +
               "\" r=\"" + num(0.8 * dot) + "\" fill=\"#1f77b4\"/>\n";
    }

    // Head axes from the fitted nose tip, one eye-corner distance long.
    const double eye = std::hypot(double(r.input[90]) - r.input[72],
                                  double(r.input[91]) - r.input[73]);
    const double length = std::isfinite(eye) && eye > 0 ? eye : 0.3 * size;
    const double nx = r.fitted[60], ny = r.fitted[61];
    const auto axes = image_axes(r.rotation);
    const char* colours[3] = {"#d62728", "#2ca02c", "#9467bd"};
    const char* names[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        const double ex = nx + length * axes[a][0], ey = ny + length * axes[a][1];
        out += "<line x1=\"" + num(nx) + "\" y1=\"" + num(ny) + "\" x2=\"" + num(ex) +
               "\" y2=\"" + num(ey) + "\" stroke=\"" + colours[a] + "\" stroke-width=\"" +
               num(dot * 0.9) + "\" stroke-linecap=\"round\"/>\n";
        out += "<text x=\"" + num(ex) + "\" y=\"" + num(ey) + "\" font-family=\"sans-serif\" "
               "font-size=\"" + num(0.7 * text_height) + "\" fill=\"" + colours[a] + "\">" +
               names[a] + "</text>\n";
    }

    char line1[160], line2[160];
    std::snprintf(line1, sizeof line1, "yaw %.1f  pitch %.1f  roll %.1f deg", r.angles.yaw,
                  r.angles.pitch, r.angles.roll);
    std::snprintf(line2, sizeof line2, "error %.3g px\xC2\xB2  residual %.3g  (%zu landmarks)",
                  double(r.error), r.residual, r.used.size());
    const auto slash = context.source.find_last_of('/');
    const std::string name =
        slash == std::string::npos ? context.source : context.source.substr(slash + 1);
    const std::string lines[3] = {escape_xml(name) + " #" + std::to_string(context.frame),
                                  line1, line2};
    const auto text_at = [&](double x, double y, const std::string& text, const char* colour) {
        return "<text x=\"" + num(x) + "\" y=\"" + num(y) +
               "\" font-family=\"sans-serif\" font-size=\"" + num(0.75 * text_height) +
               "\" fill=\"" + colour + "\">" + text + "</text>\n";
    };
    for (int k = 0; k < 3; ++k) {
        out += text_at(x0 + 0.5 * text_height, y0 + (k + 1.1) * text_height, lines[k], "#222");
    }
    // The legend, one text per entry so that no renderer runs them together.
    const char* legend[3][2] = {{"input", "black"}, {"fitted", "#1f77b4"}, {"frontal", "#ff7f0e"}};
    for (int k = 0; k < 3; ++k) {
        const double x = x0 + (0.5 + 4.0 * k) * text_height, y = y0 + 4.1 * text_height;
        out += "<circle cx=\"" + num(x + 0.3 * text_height) + "\" cy=\"" +
               num(y - 0.25 * text_height) + "\" r=\"" + num(0.22 * text_height) + "\" fill=\"" +
               (k ? legend[k][1] : "none") + "\" stroke=\"" + legend[k][1] +
               "\" stroke-width=\"" + num(0.06 * text_height) + "\"/>\n";
        out += text_at(x + 0.7 * text_height, y, legend[k][0], legend[k][1]);
    }
    out += "</svg>\n";
    return out;
}

std::string numbered_path(const std::string& path, int index, int count) {
    if (count <= 1) return path;
    char number[16];
    std::snprintf(number, sizeof number, "_%04d", index);
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return path + number;
    }
    return path.substr(0, dot) + number + path.substr(dot);
}

}  // namespace face_fit_tools
