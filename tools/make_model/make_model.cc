// make_model: writes the six tables of the embedded morphable model, the two of the shape
// modes (a small identity model in millimetres for learning a person) and the action shapes
// (one displacement field per blendshape name, millimetres, at the action's full extent).
//
//   make_model OUTPUT_DIR [--svg FILE]
//
// Everything is computed in double precision from fixed seeds and rounded to float once,
// at the end; the exact figures that identify the layout are then set and every range
// figure is checked again on the rounded tables. The output is byte-for-byte the same on
// every run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "action_shapes.h"
#include "expression_model.h"
#include "identity_model.h"
#include "mean_face.h"
#include "shape_modes.h"
#include "model/blendshape_names.h"
#include "svg_picture.h"

namespace {

using namespace make_model;

constexpr int rows = 3 * vertex_count;

struct tables {
    std::vector<float> shape_mean, shape_basis, shape_variance;
    std::vector<float> expression_mean, expression_basis, expression_variance;
    std::vector<float> shape_modes_basis, shape_modes_sd;
    std::vector<float> action_shapes;  // blendshape_count x 204, row k is shape k
};

bool write_floats(const std::string& path, const std::vector<float>& values) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t u;
        std::memcpy(&u, &values[i], 4);
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int failures = 0;

void check(bool ok, const char* what, double value) {
    std::printf("  %-58s %14.7g %s\n", what, value, ok ? "" : "  <-- FAILED");
    if (!ok) ++failures;
}

double column_norm(const std::vector<float>& basis, int cols, int c) {
    double s = 0.0;
    for (int r = 0; r < rows; ++r) s += double(basis[r * cols + c]) * basis[r * cols + c];
    return std::sqrt(s);
}

double column_dot(const std::vector<float>& basis, int cols, int a, int b) {
    double s = 0.0;
    for (int r = 0; r < rows; ++r) s += double(basis[r * cols + a]) * basis[r * cols + b];
    return s;
}

// The figures the tables must show, checked on the float values.
void check_figures(const tables& t) {
    const auto& m = t.shape_mean;
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0, max_z = 0;
    for (int v = 0; v < vertex_count; ++v) {
        if (m[3 * v] < m[3 * min_x]) min_x = v;
        if (m[3 * v] > m[3 * max_x]) max_x = v;
        if (m[3 * v + 1] < m[3 * min_y + 1]) min_y = v;
        if (m[3 * v + 1] > m[3 * max_y + 1]) max_y = v;
        if (m[3 * v + 2] > m[3 * max_z + 2]) max_z = v;
    }
    bool jaw_ends_deepest = true;
    for (int v = 1; v < 16; ++v) jaw_ends_deepest &= m[3 * v + 2] > std::max(m[2], m[50]);
    std::printf("mean shape\n");
    check(min_x == 0 && max_x == 16, "vertex 0 smallest x, vertex 16 largest", m[48]);
    check(min_y == 8 && max_y == 24, "vertex 8 lowest y, vertex 24 highest", m[73]);
    check(max_z == 30, "vertex 30 largest z", m[92]);
    check(jaw_ends_deepest, "vertices 0 and 16 smallest z (z of 16)", m[50]);
    check(std::fabs(m[50] - 17099.0) < 50.0, "z of vertex 16 about 17099", m[50]);

    std::printf("identity\n");
    bool descending = true;
    for (int k = 1; k < identity_components; ++k)
        descending &= t.shape_variance[k] < t.shape_variance[k - 1];
    check(descending, "variances strictly descending", t.shape_variance[1]);
    double cmin = 1e30, cmax = 0.0, rmin = 1e30, rmax = 0.0, cosmax = 0.0;
    for (int k = 0; k < identity_components; ++k) {
        const double c = column_norm(t.shape_basis, identity_components, k);
        cmin = std::min(cmin, c);
        cmax = std::max(cmax, c);
        if (k < 60) {
            const double r =
                c * std::sqrt(double(t.shape_variance[k])) / std::sqrt(double(vertex_count));
            rmin = std::min(rmin, r);
            rmax = std::max(rmax, r);
        }
        if (k + 1 < identity_components) {
            const double cs = column_dot(t.shape_basis, identity_components, k, k + 1) /
                              (c * column_norm(t.shape_basis, identity_components, k + 1));
            cosmax = std::max(cosmax, std::fabs(cs));
        }
    }
    check(cmin >= 0.0196, "shortest column >= 0.0196", cmin);
    check(cmax <= 0.0590, "longest column <= 0.0590", cmax);
    check(rmin >= 0.76, "smallest rms move of 1 sd (first 60) >= 0.76", rmin);
    check(rmax <= 2.98, "largest rms move of 1 sd (first 60) <= 2.98", rmax);
    check(cosmax > 0.38 && cosmax < 0.48, "largest neighbour cosine about 0.43", cosmax);

    std::printf("expression\n");
    descending = true;
    for (int k = 1; k < expression_components; ++k)
        descending &= t.expression_variance[k] < t.expression_variance[k - 1];
    check(descending, "variances strictly descending", t.expression_variance[1]);
    cmin = 1e30, cmax = 0.0, rmin = 1e30, rmax = 0.0;
    for (int k = 0; k < expression_components; ++k) {
        const double c = column_norm(t.expression_basis, expression_components, k);
        const double r =
            c * std::sqrt(double(t.expression_variance[k])) / std::sqrt(double(vertex_count));
        cmin = std::min(cmin, c);
        cmax = std::max(cmax, c);
        rmin = std::min(rmin, r);
        rmax = std::max(rmax, r);
    }
    check(std::fabs(cmin - 7118.0) < 2.0, "shortest column about 7118", cmin);
    check(std::fabs(cmax - 18898.0) < 2.0, "longest column about 18898", cmax);
    check(std::fabs(rmin - 2817.0) < 2.0, "smallest rms move of 1 sd about 2817", rmin);
    check(std::fabs(rmax - 17244.0) < 2.0, "largest rms move of 1 sd about 17244", rmax);
    const double low[3] = {-238.0, -8436.0, 629.0}, high[3] = {72.0, -7508.0, 1208.0};
    for (int c = 0; c < 3; ++c) {
        float lo = 1e30f, hi = -1e30f;
        for (int v = 0; v < vertex_count; ++v) {
            lo = std::min(lo, t.expression_mean[3 * v + c]);
            hi = std::max(hi, t.expression_mean[3 * v + c]);
        }
        check(std::fabs(lo - low[c]) < 1.0, "mean range, low end", lo);
        check(std::fabs(hi - high[c]) < 1.0, "mean range, high end", hi);
    }
}

// The shape modes, checked on the float values against the float mean: each changes its
// own measurement by 1 mm per unit, moves no landmark rigidly and does not scale the face.
void check_shape_modes(const tables& t, const std::vector<std::string>& names) {
    std::printf("shape modes\n");
    Eigen::MatrixXd mean(vertex_count, 3);
    for (int v = 0; v < vertex_count; ++v)
        for (int c = 0; c < 3; ++c) mean(v, c) = t.shape_mean[3 * v + c] / 1000.0;
    Eigen::Vector3d centroid = mean.colwise().mean().transpose();
    for (int k = 0; k < shape_mode_count; ++k) {
        Eigen::VectorXd d(rows);
        for (int r = 0; r < rows; ++r) d[r] = t.shape_modes_basis[r * shape_mode_count + k];
        // Largest share of the column along a translation, a rotation or the scale.
        Eigen::Vector3d move = Eigen::Vector3d::Zero(), turn = Eigen::Vector3d::Zero();
        double grow = 0.0, spread = 0.0;
        for (int v = 0; v < vertex_count; ++v) {
            const Eigen::Vector3d p = mean.row(v).transpose() - centroid;
            const Eigen::Vector3d dv(d[3 * v], d[3 * v + 1], d[3 * v + 2]);
            move += dv;
            turn += p.cross(dv);
            grow += p.dot(dv);
            spread += p.squaredNorm();
        }
        const double leak = std::max({move.norm() / (std::sqrt(double(vertex_count)) * d.norm()),
                                      turn.norm() / (std::sqrt(spread) * d.norm()),
                                      std::fabs(grow) / (std::sqrt(spread) * d.norm())});
        const std::string what = names[k] + ": 1 mm per unit";
        check(std::fabs(measurement_change(k, d) - 1.0) < 1e-4, what.c_str(),
              measurement_change(k, d));
        const std::string leak_what = names[k] + ": rigid and scale share < 1e-5";
        check(leak < 1e-5, leak_what.c_str(), leak);
        const std::string sd_what = names[k] + ": sd in mm";
        check(t.shape_modes_sd[k] > 1.0f && t.shape_modes_sd[k] < 8.0f, sd_what.c_str(),
              t.shape_modes_sd[k]);
    }
}

// Each action shape reaches its full extent and moves no landmark implausibly far.
void check_action_shapes(const std::vector<action_shape>& shapes) {
    std::printf("action shapes (full extent, mm)\n");
    for (const action_shape& a : shapes) {
        const std::string what = a.name + ": " + a.measure;
        check(std::fabs(a.measured_mm - a.extent_mm) < 1e-6, what.c_str(), a.measured_mm);
        double largest = 0.0;
        for (int v = 0; v < vertex_count; ++v) largest = std::max(largest, a.d.row(v).norm());
        check(largest > 0.5 && largest < 80.0, "  largest landmark move", largest);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--svg") == 0)) {
        std::fprintf(stderr, "usage: make_model OUTPUT_DIR [--svg FILE]\n");
        return 2;
    }
    const std::string out = argv[1];

    const Eigen::MatrixXd mean_mm = make_mean_face_mm();
    const identity_model identity = make_identity_model(mean_mm, 0x5eed1dull);
    const expression_model expression = make_expression_model(mean_mm);

    tables t;
    for (int v = 0; v < vertex_count; ++v)
        for (int c = 0; c < 3; ++c)
            t.shape_mean.push_back(static_cast<float>(1000.0 * mean_mm(v, c)));
    // Identity components: the sign of each is free; take the one that makes the entry of
    // row 0 match the published sign for components 0 and 1, and the largest entry positive
    // for the others.
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < identity_components; ++k) t.shape_basis.push_back(0.0f);
    for (int k = 0; k < identity_components; ++k) {
        double sign = 1.0;
        if (k < 2) {
            const double wanted = k == 0 ? -1.0 : 1.0;
            sign = identity.basis(0, k) * wanted >= 0.0 ? 1.0 : -1.0;
        } else {
            int big = 0;
            for (int r = 1; r < rows; ++r)
                if (std::fabs(identity.basis(r, k)) > std::fabs(identity.basis(big, k))) big = r;
            sign = identity.basis(big, k) >= 0.0 ? 1.0 : -1.0;
        }
        for (int r = 0; r < rows; ++r)
            t.shape_basis[r * identity_components + k] =
                static_cast<float>(sign * identity.basis(r, k));
        t.shape_variance.push_back(static_cast<float>(identity.variances[k]));
    }
    for (int i = 0; i < rows; ++i)
        t.expression_mean.push_back(static_cast<float>(expression.mean[i]));
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < expression_components; ++k)
            t.expression_basis.push_back(static_cast<float>(expression.basis(r, k)));
    for (int k = 0; k < expression_components; ++k)
        t.expression_variance.push_back(static_cast<float>(expression.variances[k]));

    // The exact figures.
    t.shape_mean[0] = -73476.297f;
    t.shape_mean[1] = 26338.525f;
    t.shape_mean[2] = 16946.793f;
    t.shape_mean[48] = 72671.234f;
    t.shape_mean[49] = 26338.525f;  // the jaw ends at the same height
    t.shape_mean[50] = 17099.246f;
    t.shape_mean[3 * 8 + 1] = -77982.617f;
    t.shape_mean[3 * 24 + 1] = 56829.469f;
    t.shape_mean[3 * 19 + 1] = 56829.469f - 150.0f;  // keeps vertex 24 the single highest
    t.shape_mean[3 * 30 + 2] = 131227.41f;
    t.shape_basis[0] = -0.0033326992f;
    t.shape_basis[1] = 0.0014021131f;
    t.shape_variance[0] = 884336.25f;
    t.shape_variance[59] = 25960.096f;
    t.shape_variance[198] = 3750.6396f;
    t.expression_mean[0] = -110.90606f;
    t.expression_mean[1] = -7804.3057f;
    t.expression_mean[2] = 814.50043f;
    t.expression_basis[0] = -0.12471011f;
    t.expression_basis[1] = -0.16303639f;
    t.expression_variance[0] = 99.557091f;
    t.expression_variance[28] = 5.1940207f;

    // The shape modes are made on the mean as embedded (the float table, exact figures set).
    Eigen::MatrixXd embedded_mean_mm(vertex_count, 3);
    for (int v = 0; v < vertex_count; ++v)
        for (int c = 0; c < 3; ++c) embedded_mean_mm(v, c) = t.shape_mean[3 * v + c] / 1000.0;
    const shape_modes_model modes = make_shape_modes(embedded_mean_mm);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < shape_mode_count; ++k)
            t.shape_modes_basis.push_back(static_cast<float>(modes.basis(r, k)));
    for (int k = 0; k < shape_mode_count; ++k)
        t.shape_modes_sd.push_back(static_cast<float>(modes.sd[k]));

    std::vector<std::string> blendshape_names;
    for (int k = 0; k < face_fit::blendshape_count; ++k)
        blendshape_names.push_back(face_fit::blendshape_name(k));
    const std::vector<action_shape> shapes = make_action_shapes(mean_mm, blendshape_names);
    for (const action_shape& a : shapes)
        for (int v = 0; v < vertex_count; ++v)
            for (int c = 0; c < 3; ++c) t.action_shapes.push_back(static_cast<float>(a.d(v, c)));

    check_figures(t);
    check_shape_modes(t, modes.names);
    check_action_shapes(shapes);
    if (failures) {
        std::fprintf(stderr, "make_model: %d figure(s) out of range, nothing written\n", failures);
        return 1;
    }
    const bool ok = write_floats(out + "/shape_mean.f32", t.shape_mean) &&
                    write_floats(out + "/shape_basis.f32", t.shape_basis) &&
                    write_floats(out + "/shape_variance.f32", t.shape_variance) &&
                    write_floats(out + "/expression_mean.f32", t.expression_mean) &&
                    write_floats(out + "/expression_basis.f32", t.expression_basis) &&
                    write_floats(out + "/expression_variance.f32", t.expression_variance) &&
                    write_floats(out + "/shape_modes_basis.f32", t.shape_modes_basis) &&
                    write_floats(out + "/shape_modes_sd.f32", t.shape_modes_sd) &&
                    write_floats(out + "/action_shapes.f32", t.action_shapes);
    if (!ok) {
        std::fprintf(stderr, "make_model: cannot write the tables to %s\n", out.c_str());
        return 1;
    }
    if (argc == 4) {
        std::vector<std::string> names = expression.names;
        if (!write_svg_picture(argv[3], t.shape_mean, t.expression_mean, t.expression_basis,
                               t.expression_variance, names)) {
            std::fprintf(stderr, "make_model: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
