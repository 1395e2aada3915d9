#pragma once
// The generator's facial actions: displacement fields over the 68 landmarks, written
// landmark by landmark, and the jaw geometry they share. The expression model derives its
// components from them; the action-shape table scales them to their full extent.

#include <Eigen/Dense>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "mean_face.h"

namespace make_model {

// A displacement field over the 68 landmarks, millimetres, x, y, z per row.
struct action {
    std::string name;
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(vertex_count, 3);

    // Moves v by (dx, dy, dz).
    action& at(int v, double dx, double dy, double dz) {
        d(v, 0) += dx;
        d(v, 1) += dy;
        d(v, 2) += dz;
        return *this;
    }
    action& at(std::initializer_list<int> vs, double dx, double dy, double dz) {
        for (int v : vs) at(v, dx, dy, dz);
        return *this;
    }
    // Moves v by (dx, dy, dz) and its mirror landmark by (-dx, dy, dz); midline points once.
    action& sym(int v, double dx, double dy, double dz) {
        at(v, dx, dy, dz);
        if (mirror_landmark(v) != v) at(mirror_landmark(v), -dx, dy, dz);
        return *this;
    }
    action& sym(std::initializer_list<int> vs, double dx, double dy, double dz) {
        for (int v : vs) sym(v, dx, dy, dz);
        return *this;
    }
};

// The same action on the other side of the face.
inline action mirrored(const action& a, std::string name) {
    action m;
    m.name = std::move(name);
    for (int v = 0; v < vertex_count; ++v) {
        const int w = mirror_landmark(v);
        m.d(w, 0) = -a.d(v, 0);
        m.d(w, 1) = a.d(v, 1);
        m.d(w, 2) = a.d(v, 2);
    }
    return m;
}

// How much of each landmark the mandible carries: the jaw contour from the ear-level ends
// (not at all) to the chin (fully), the lower lip almost fully, the lip corners half.
inline double mandible_weight(int v) {
    static const double contour[9] = {0.0, 0.05, 0.2, 0.45, 0.7, 0.88, 0.97, 1.0, 1.0};
    if (v <= 16) return contour[v <= 8 ? v : 16 - v];
    switch (v) {
        case 55:
        case 56:
        case 57:
        case 58:
        case 59:
        case 65:
        case 66:
        case 67:
            return 0.9;
        case 48:
        case 54:
        case 60:
        case 64:
            return 0.45;
        default:
            return 0.0;
    }
}

// Jaw opening: rotation of the mandible about the hinge axis (x direction, through the
// temporomandibular joints about 7 mm below and 12 mm behind the ear-level jaw landmarks)
// by angle theta, plus the forward glide of the condyles.
inline action jaw_rotation(const Eigen::MatrixXd& mean_mm, double theta, std::string name) {
    action a;
    a.name = std::move(name);
    const double hinge_y = mean_mm(0, 1) - 7.0, hinge_z = mean_mm(0, 2) - 12.0;
    for (int v = 0; v < vertex_count; ++v) {
        const double w = mandible_weight(v);
        if (w == 0.0) continue;
        const double dy = mean_mm(v, 1) - hinge_y, dz = mean_mm(v, 2) - hinge_z;
        const double ny = dy * std::cos(theta) - dz * std::sin(theta);
        const double nz = dy * std::sin(theta) + dz * std::cos(theta);
        a.at(v, 0.0, w * (ny - dy - 1.5 * theta / 0.15), w * (nz - dz + 2.0 * theta / 0.15));
    }
    return a;
}

// The 29 actions of the expression model, in its component order (mean_mm: the mean face).
std::vector<action> facial_actions(const Eigen::MatrixXd& mean_mm);

}  // namespace make_model
