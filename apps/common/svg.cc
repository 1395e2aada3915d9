#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "json.h"
#include "pose.h"
#include "tool_options.h"

namespace face_fit_apps {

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

bool has_point(const float* p, int k) {
    return std::isfinite(p[2 * k]) && std::isfinite(p[2 * k + 1]);
}

// Line segments between consecutive used landmarks of each outline (segments rather than
// polylines or paths, which some renderers close).
std::string outlines_svg(const float* p, const std::vector<int>& used,
                         const char* colour, double width) {
    std::string out = "<g stroke=\"" + std::string(colour) + "\" stroke-width=\"" + num(width) +
                      "\" stroke-opacity=\"0.6\">\n";
    for (const outline& o : outlines) {
        std::vector<int> ids;
        for (int k = o.first; k <= o.last; ++k) {
            if (std::binary_search(used.begin(), used.end(), k) && has_point(p, k))
                ids.push_back(k);
        }
        if (ids.size() < 2) continue;
        if (o.closed && ids.size() > 2) ids.push_back(ids.front());
        for (std::size_t i = 1; i < ids.size(); ++i) {
            out += "<line x1=\"" + num(p[2 * ids[i - 1]]) + "\" y1=\"" +
                   num(p[2 * ids[i - 1] + 1]) + "\" x2=\"" + num(p[2 * ids[i]]) + "\" y2=\"" +
                   num(p[2 * ids[i] + 1]) + "\"/>\n";
        }
    }
    return out + "</g>\n";
}

// Text for an XML text node: markup escaped, bytes that are not UTF-8 as U+FFFD.
std::string escape_xml(const std::string& raw) {
    std::string out;
    for (const char c : valid_utf8(raw)) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

}  // namespace

std::string svg_picture(const record_context& context, const fit_result& result) {
    const face_fit_result& r = result.full;
    const float* input = result.input.data();
    // Frame the picture on every point drawn, with a margin for the axes and the text.
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const float* set : {input, static_cast<const float*>(r.fitted),
                             static_cast<const float*>(r.frontal)}) {
        for (int k = 0; k < 68; ++k) {
            if (!has_point(set, k)) continue;
            x0 = std::min(x0, double(set[2 * k]));
            x1 = std::max(x1, double(set[2 * k]));
            y0 = std::min(y0, double(set[2 * k + 1]));
            y1 = std::max(y1, double(set[2 * k + 1]));
        }
    }
    const double size = std::max({x1 - x0, y1 - y0, 1.0});
    const double margin = 0.45 * size;
    const double view_w = size + 2 * margin;

    // The header: file and frame, pose, fit figures, then the legend. The font is sized so
    // that the longest line fits the picture's width with an average glyph of 0.62 em (wider
    // than a sans-serif font's digits and lower-case letters), so no renderer cuts it.
    char pose[160], figures[160], fit[160];
    std::snprintf(pose, sizeof pose, "yaw %.1f  pitch %.1f  roll %.1f deg", double(r.yaw),
                  double(r.pitch), double(r.roll));
    std::snprintf(figures, sizeof figures, "error %.3g px\xC2\xB2  residual %.3g", double(r.error),
                  double(r.residual));
    std::snprintf(fit, sizeof fit, "quality %.2f  %s, %zu landmarks", double(r.quality),
                  landmark_set_name(r.landmark_set), result.used.size());
    const auto slash = context.source.find_last_of('/');
    std::string name =
        valid_utf8(slash == std::string::npos ? context.source : context.source.substr(slash + 1));
    const auto glyphs = [](const std::string& text) {
        std::size_t n = 0;
        for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    };
    // A very long name keeps its end, where the number of a frame file usually is.
    constexpr std::size_t max_name = 48;
    if (glyphs(name) > max_name) {
        std::size_t cut = 0, kept = glyphs(name);
        while (kept > max_name - 1) {
            ++cut;
            while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
                ++cut;
            --kept;
        }
        name = "\xE2\x80\xA6" + name.substr(cut);  // an ellipsis
    }
    const std::vector<std::string> lines = {name + " #" + std::to_string(context.frame), pose,
                                            figures, fit};
    std::size_t longest = 24;  // the legend
    for (const auto& line : lines) longest = std::max(longest, glyphs(line));
    const double usable = 0.94 * view_w;
    const double font = std::min(0.045 * view_w, usable / (0.62 * double(longest)));
    const double line_height = 1.3 * font;
    const double header = (lines.size() + 1.6) * line_height;

    x0 -= margin;
    x1 = x0 + view_w;
    y0 -= margin + header;
    y1 += margin;
    const double view_h = y1 - y0;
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

    out += outlines_svg(r.frontal, result.used, "#ff7f0e", dot / 2);
    out += outlines_svg(r.fitted, result.used, "#1f77b4", dot / 2);
    for (int k = 0; k < 68; ++k) {
        out += "<circle cx=\"" + num(input[2 * k]) + "\" cy=\"" + num(input[2 * k + 1]) +
               "\" r=\"" + num(1.4 * dot) + "\" fill=\"none\" stroke=\"black\" stroke-width=\"" +
               num(dot / 3) + "\"/>\n";
    }
    for (const int k : result.used) {
        if (has_point(r.frontal, k)) {
            out += "<circle cx=\"" + num(r.frontal[2 * k]) + "\" cy=\"" +
                   num(r.frontal[2 * k + 1]) + "\" r=\"" + num(0.8 * dot) +
                   "\" fill=\"#ff7f0e\"/>\n";
        }
        out += "<circle cx=\"" + num(r.fitted[2 * k]) + "\" cy=\"" + num(r.fitted[2 * k + 1]) +
               "\" r=\"" + num(0.8 * dot) + "\" fill=\"#1f77b4\"/>\n";
    }

    // Head axes from the fitted nose tip, one eye-corner distance long.
    const double eye =
        std::hypot(double(input[90]) - input[72], double(input[91]) - input[73]);
    const double length = std::isfinite(eye) && eye > 0 ? eye : 0.3 * size;
    const double nx = r.fitted[60], ny = r.fitted[61];
    const auto axes = image_axes({r.rotation[0], r.rotation[1], r.rotation[2], r.rotation[3]});
    const char* colours[3] = {"#d62728", "#2ca02c", "#9467bd"};
    const char* names[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        const double ex = nx + length * axes[a][0], ey = ny + length * axes[a][1];
        out += "<line x1=\"" + num(nx) + "\" y1=\"" + num(ny) + "\" x2=\"" + num(ex) + "\" y2=\"" +
               num(ey) + "\" stroke=\"" + colours[a] + "\" stroke-width=\"" + num(dot * 0.9) +
               "\" stroke-linecap=\"round\"/>\n";
        out += "<text x=\"" + num(ex) + "\" y=\"" + num(ey) +
               "\" font-family=\"sans-serif\" "
               "font-size=\"" +
               num(std::max(font, 2.5 * dot)) + "\" fill=\"" + colours[a] + "\">" + names[a] +
               "</text>\n";
    }

    const double left = x0 + 0.03 * view_w;
    const auto text_at = [&](double x, double y, const std::string& text, const char* colour) {
        return "<text x=\"" + num(x) + "\" y=\"" + num(y) +
               "\" font-family=\"sans-serif\" font-size=\"" + num(font) + "\" fill=\"" + colour +
               "\">" + text + "</text>\n";
    };
    for (std::size_t k = 0; k < lines.size(); ++k) {
        out += text_at(left, y0 + (k + 1.1) * line_height, escape_xml(lines[k]), "#222");
    }
    // The legend, one text per entry so that no renderer runs them together.
    const char* legend[3][2] = {{"input", "black"}, {"fitted", "#1f77b4"}, {"frontal", "#ff7f0e"}};
    for (int k = 0; k < 3; ++k) {
        const double x = left + 8.0 * k * 0.62 * font, y = y0 + (lines.size() + 1.2) * line_height;
        out += "<circle cx=\"" + num(x + 0.35 * font) + "\" cy=\"" + num(y - 0.33 * font) +
               "\" r=\"" + num(0.3 * font) + "\" fill=\"" + (k ? legend[k][1] : "none") +
               "\" stroke=\"" + legend[k][1] + "\" stroke-width=\"" + num(0.08 * font) + "\"/>\n";
        out += text_at(x + 0.9 * font, y, legend[k][0], legend[k][1]);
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

}  // namespace face_fit_apps
