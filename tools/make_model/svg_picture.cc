#include "svg_picture.h"

#include <cmath>
#include <cstdio>

namespace make_model {
namespace {

constexpr int vertices = 68;
constexpr int expression_count = 29;
constexpr int shown_components = 12;

struct polyline {
    int first, last;
    bool closed;
};
constexpr polyline outline[] = {{0, 16, false},  {17, 21, false}, {22, 26, false},
                                {27, 30, false}, {31, 35, false}, {36, 41, true},
                                {42, 47, true},  {48, 59, true},  {60, 67, true}};

// Draws the shape s (204 floats) in one panel: horizontal axis coordinate h (0 = x,
// 2 = z), vertical axis y, scaled by 'scale' pixels per model unit around (cx, cy).
void draw(std::FILE* f, const std::vector<double>& s, int h, double cx, double cy, double scale,
          const char* colour, double width) {
    auto px = [&](int v) { return cx + scale * s[3 * v + h]; };
    auto py = [&](int v) { return cy - scale * s[3 * v + 1]; };
    for (const polyline& p : outline) {
        std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\" points=\"",
                     colour, width);
        for (int v = p.first; v <= p.last; ++v) std::fprintf(f, "%.1f,%.1f ", px(v), py(v));
        if (p.closed) std::fprintf(f, "%.1f,%.1f", px(p.first), py(p.first));
        std::fprintf(f, "\"/>\n");
    }
    if (h == 0) {  // nose bridge to the base of the nose
        std::fprintf(f,
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                     "stroke-width=\"%.1f\"/>\n",
                     px(30), py(30), px(33), py(33), colour, width);
    }
    for (int v = 0; v < vertices; ++v)
        std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\"/>\n", px(v), py(v),
                     width, colour);
}

}  // namespace

bool write_svg_picture(const std::string& path, const std::vector<float>& shape_mean,
                       const std::vector<float>& expression_mean,
                       const std::vector<float>& expression_basis,
                       const std::vector<float>& expression_variance,
                       const std::vector<std::string>& names) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    // Each panel has a title band above its drawing, so that no title runs into a face
    // (a component at +-2 sd reaches beyond the mean face's outline).
    const int panel = 260, band = 22, row_height = panel + band, columns = 4;
    const int rows = 1 + (shown_components + columns - 1) / columns;
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n",
                 columns * panel, rows * row_height);
    std::fprintf(f, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");

    // Centre the mean face (without the expression translation) in its panels.
    std::vector<double> base(3 * vertices);
    double mx = 0.0, my = 0.0, mz = 0.0;
    for (int v = 0; v < vertices; ++v) {
        for (int c = 0; c < 3; ++c)
            base[3 * v + c] = double(shape_mean[3 * v + c]) + expression_mean[3 * v + c];
        mx += base[3 * v] / vertices;
        my += base[3 * v + 1] / vertices;
        mz += base[3 * v + 2] / vertices;
    }
    for (int v = 0; v < vertices; ++v) {
        base[3 * v] -= mx;
        base[3 * v + 1] -= my;
        base[3 * v + 2] -= mz;
    }
    const double scale = 0.0013;  // pixels per model unit: the face about 190 px wide
    const double mean_y = band + panel * 0.5;
    // Titles short enough for their panel (about 7 px per character).
    std::fprintf(f, "<text x=\"10\" y=\"16\">mean face, front (x right, y up)</text>\n");
    draw(f, base, 0, panel * 0.5, mean_y, scale, "black", 1.5);
    std::fprintf(f, "<text x=\"%d\" y=\"16\">mean face, side (z to the viewer)</text>\n",
                 panel + 10);
    draw(f, base, 2, panel * 1.5, mean_y, scale, "black", 1.5);
    std::fprintf(f, "<text x=\"%d\" y=\"16\">expression components: blue -2 sd, red +2 sd</text>\n",
                 2 * panel + 10);

    for (int k = 0; k < shown_components; ++k) {
        const double sd = std::sqrt(double(expression_variance[k]));
        std::vector<double> minus = base, plus = base;
        for (int r = 0; r < 3 * vertices; ++r) {
            const double d = 2.0 * sd * expression_basis[r * expression_count + k];
            minus[r] -= d;
            plus[r] += d;
        }
        const double top = row_height * (1 + k / columns);
        const double cx = panel * (k % columns + 0.5), cy = top + band + panel * 0.44;
        std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\">%d: %s</text>\n", cx - panel * 0.5 + 10,
                     top + 16, k, names[k].c_str());
        draw(f, base, 0, cx, cy, scale * 0.8, "#bbbbbb", 1.0);
        draw(f, minus, 0, cx, cy, scale * 0.8, "#1f5fbf", 1.0);
        draw(f, plus, 0, cx, cy, scale * 0.8, "#c8281e", 1.0);
    }
    std::fprintf(f, "</svg>\n");
    return std::fclose(f) == 0;
}

}  // namespace make_model
