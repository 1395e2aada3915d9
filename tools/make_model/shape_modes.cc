#include "shape_modes.h"

#include <cmath>

#include "mean_face.h"

namespace make_model {
namespace {

// Standard deviation of a measurement over adults of both sexes, from the mean and SD of
// two equal-sized groups (men, women): the within-group variance plus that of the
// difference between the group means.
double pooled_sd(double mean_a, double sd_a, double mean_b, double sd_b) {
    const double half_gap = (mean_a - mean_b) / 2.0;
    return std::sqrt((sd_a * sd_a + sd_b * sd_b) / 2.0 + half_gap * half_gap);
}

// Sources of the standard deviations.
//
// [T9] Adult facial anthropometry, table 9 of Maxillofacial Plastic and Reconstructive
//      Surgery 41 (2019), doi:10.1186/s40902-019-0191-7: mean and SD in mm of two adult
//      groups (men first) for the classic caliper measurements. Its two "nasion to menton"
//      means (101.8 and 117.1) do not agree with its own n-sn + sn-me (127.4 and 117.1), so
//      for face height only the within-group SDs are used.
// [F94] L. G. Farkas (ed.), Anthropometry of the Head and Face, 2nd ed., Raven Press, 1994:
//      adult norms of nasal tip protrusion sn-prn (SD about 2 mm) and of the lower facial
//      depth tragion-gnathion (SD about 5 mm).
// [LB80] H. L. Legan and C. J. Burstone, Soft tissue cephalometric analysis for orthognathic
//      surgery, J Oral Surg 38 (1980): soft-tissue chin (pogonion) ahead of the
//      glabella-subnasale vertical, 0 +- 4 mm.
// [C13] A. A. Celebi, E. Tan, I. E. Gelgor, T. Colak and E. Ayyildiz, Comparison of soft
//      tissue cephalometric norms between Turkish and European-American adults, The
//      Scientific World Journal 2013, 806203, doi:10.1155/2013/806203, table 2 (the same
//      analysis on 96 adults aged 20-27): mandibular prognathism -1.9 +- 7.6 mm (48 men)
//      and -3.5 +- 6.9 mm (48 women), a pooled SD of 7.3 mm. Kept at [LB80]'s 4 mm: the
//      evaluation was run with it and [C13] is one sample of one population; a wider prior
//      lets the chin take up more of what a frame leaves unexplained.
//      [F94]'s two figures are as quoted from it; its tables were not at hand to check.
struct mode_figure {
    const char* name;
    double sd_mm;
};

mode_figure figure(int k) {
    switch (k) {
        case 0:  // bizygomatic width zy-zy [T9]: 133.8 +- 4.6, 130.1 +- 3.5
            return {"face_width", pooled_sd(133.8, 4.6, 130.1, 3.5)};
        case 1:  // bigonial width go-go [T9]: 106.6 +- 5.9, 96.8 +- 2.9
            return {"jaw_width", pooled_sd(106.6, 5.9, 96.8, 2.9)};
        case 2:  // depth of the jaw angle behind the chin: lower facial depth t-gn [F94]
            return {"jaw_depth", 5.0};
        case 3:  // face height n-gn (n-me) [T9]: SDs 3.6 and 5.4, see above
            return {"face_height", std::sqrt((3.6 * 3.6 + 5.4 * 5.4) / 2.0)};
        case 4:  // lower face height sn-gn (sn-me) [T9]: 76.4 +- 3.6, 69.5 +- 4.8
            return {"lower_face_height", pooled_sd(76.4, 3.6, 69.5, 4.8)};
        case 5:  // nasal tip protrusion sn-prn [F94]
            return {"nose_depth", 2.0};
        case 6:  // nasal height n-sn [T9]: 51.0 +- 1.9, 47.6 +- 3.1
            return {"nose_height", pooled_sd(51.0, 1.9, 47.6, 3.1)};
        case 7:  // intercanthal width en-en [T9]: 32.2 +- 1.9, 32.1 +- 1.4
            return {"eye_spacing", pooled_sd(32.2, 1.9, 32.1, 1.4)};
        case 8:  // mouth width ch-ch [T9]: 55.9 +- 3.3, 52.0 +- 4.0
            return {"mouth_width", pooled_sd(55.9, 3.3, 52.0, 4.0)};
        default:  // soft-tissue chin ahead of the subnasal vertical [LB80]
            return {"chin_protrusion", 4.0};
    }
}

// The landmarks that stand for each measurement's points on the 68-landmark face:
// zygion ~ 0/16 (the contour at eye level), gonion ~ 4/12, nasion ~ 27, subnasale 33,
// pronasale 30, gnathion 8, endocanthion 39/42, cheilion 48/54.

// A symmetric displacement field: (dx, dy, dz) at v and (-dx, dy, dz) at its mirror.
struct field {
    Eigen::VectorXd d = Eigen::VectorXd::Zero(3 * vertex_count);
    field& sym(int v, double dx, double dy, double dz) {
        add(v, dx, dy, dz);
        if (mirror_landmark(v) != v) add(mirror_landmark(v), -dx, dy, dz);
        return *this;
    }
    void add(int v, double dx, double dy, double dz) {
        d[3 * v] += dx;
        d[3 * v + 1] += dy;
        d[3 * v + 2] += dz;
    }
};

// The raw field of mode k (before rigid motion and scale are taken out), about 1 mm of the
// measurement. Only the region the measurement describes moves, fading towards its edges.
Eigen::VectorXd raw_field(const Eigen::MatrixXd& m, int k) {
    field f;
    auto y = [&](int v) { return m(v, 1); };
    switch (k) {
        case 0: {  // the upper contour outwards, most at the ends 0/16
            const double w[5] = {0.5, 0.5, 0.42, 0.3, 0.15};
            for (int v = 0; v < 5; ++v) f.sym(v, -w[v], 0, 0);
            break;
        }
        case 1: {  // the contour around the jaw angle outwards, most at 4/12
            const double w[9] = {0.05, 0.15, 0.3, 0.45, 0.5, 0.42, 0.25, 0.1, 0.0};
            for (int v = 0; v < 9; ++v) f.sym(v, -w[v], 0, 0);
            break;
        }
        case 2: {  // the contour around the jaw angle backwards, the chin fixed
            const double w[9] = {0.15, 0.3, 0.55, 0.85, 1.0, 0.8, 0.45, 0.15, 0.0};
            for (int v = 0; v < 9; ++v) f.sym(v, 0, 0, -w[v]);
            break;
        }
        case 3:    // everything below the nasion down, in proportion to its distance from it
        case 4: {  // everything below subnasale down, in proportion
            const int top = k == 3 ? 27 : 33;
            for (int v = 0; v < vertex_count; ++v)
                if (y(v) < y(top)) f.add(v, 0, -(y(top) - y(v)) / (y(top) - y(8)), 0);
            break;
        }
        case 5:  // the tip forwards with the lower dorsum, subnasale fixed
            f.sym(30, 0, 0, 1.0).sym(29, 0, 0, 0.6).sym(28, 0, 0, 0.3).sym(27, 0, 0, 0.1);
            f.sym(32, 0, 0, 0.15);
            break;
        case 6:  // the nose below the nasion down, in proportion; the mouth stays
            for (int v = 28; v <= 35; ++v) f.add(v, 0, -(y(27) - y(v)) / (y(27) - y(33)), 0);
            break;
        case 7:  // each eye outwards as a whole
            for (int v = 36; v <= 41; ++v) f.sym(v, -0.5, 0, 0);
            break;
        case 8:  // the lip corners outwards, the lips stretched along with them
            f.sym(48, -0.5, 0, 0).sym(60, -0.45, 0, 0).sym(49, -0.3, 0, 0).sym(59, -0.3, 0, 0);
            f.sym(61, -0.12, 0, 0).sym(67, -0.12, 0, 0).sym(50, -0.1, 0, 0).sym(58, -0.1, 0, 0);
            break;
        default:  // the chin forwards with the lower lip, the upper face fixed
            f.sym(8, 0, 0, 1.0).sym(7, 0, 0, 0.85).sym(6, 0, 0, 0.5).sym(5, 0, 0, 0.2);
            f.sym(57, 0, 0, 0.35).sym(58, 0, 0, 0.3).sym(66, 0, 0, 0.1);
            break;
    }
    return f.d;
}

// The seven motions that change no shape: translations, infinitesimal rotations about the
// centroid, and scale about it; orthonormalised (Gram-Schmidt, plain loops).
Eigen::MatrixXd rigid_and_scale(const Eigen::MatrixXd& m) {
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (int v = 0; v < vertex_count; ++v) c += m.row(v).transpose();
    c /= vertex_count;
    Eigen::MatrixXd q = Eigen::MatrixXd::Zero(3 * vertex_count, 7);
    for (int v = 0; v < vertex_count; ++v) {
        const double x = m(v, 0) - c.x(), y = m(v, 1) - c.y(), z = m(v, 2) - c.z();
        for (int a = 0; a < 3; ++a) q(3 * v + a, a) = 1.0;
        q(3 * v + 1, 3) = -z, q(3 * v + 2, 3) = y;  // about x
        q(3 * v, 4) = z, q(3 * v + 2, 4) = -x;      // about y
        q(3 * v, 5) = -y, q(3 * v + 1, 5) = x;      // about z
        q(3 * v, 6) = x, q(3 * v + 1, 6) = y, q(3 * v + 2, 6) = z;
    }
    for (int j = 0; j < 7; ++j) {
        for (int i = 0; i < j; ++i) {
            double s = 0.0;
            for (int r = 0; r < q.rows(); ++r) s += q(r, i) * q(r, j);
            for (int r = 0; r < q.rows(); ++r) q(r, j) -= s * q(r, i);
        }
        double n = 0.0;
        for (int r = 0; r < q.rows(); ++r) n += q(r, j) * q(r, j);
        n = std::sqrt(n);
        for (int r = 0; r < q.rows(); ++r) q(r, j) /= n;
    }
    return q;
}

}  // namespace

double measurement_change(int k, const Eigen::VectorXd& d) {
    // Coordinate `axis` of landmark `to` minus the mean of that of `from_a` and `from_b`.
    struct measurement {
        int to, from_a, from_b, axis;
    };
    static constexpr measurement measurements[shape_mode_count] = {
        {16, 0, 0, 0},    // face width: 0 to 16 in x
        {12, 4, 4, 0},    // jaw width: 4 to 12 in x
        {8, 4, 12, 2},    // jaw depth: the chin ahead of the jaw angles 4/12
        {27, 8, 8, 1},    // face height: chin up to the nasion
        {33, 8, 8, 1},    // lower face height: chin up to subnasale
        {30, 33, 33, 2},  // nose depth: the tip ahead of subnasale
        {27, 33, 33, 1},  // nose height: subnasale up to the nasion
        {42, 39, 39, 0},  // eye spacing: 39 to 42 in x
        {54, 48, 48, 0},  // mouth width: 48 to 54 in x
        {8, 33, 33, 2},   // chin protrusion: the chin ahead of subnasale
    };
    const measurement& m = measurements[k];
    return d[3 * m.to + m.axis] - (d[3 * m.from_a + m.axis] + d[3 * m.from_b + m.axis]) / 2.0;
}

shape_modes_model make_shape_modes(const Eigen::MatrixXd& mean_mm) {
    const Eigen::MatrixXd q = rigid_and_scale(mean_mm);
    shape_modes_model model;
    model.basis.resize(3 * vertex_count, shape_mode_count);
    model.sd.resize(shape_mode_count);
    for (int k = 0; k < shape_mode_count; ++k) {
        Eigen::VectorXd d = raw_field(mean_mm, k);
        for (int j = 0; j < 7; ++j) {
            double s = 0.0;
            for (int r = 0; r < d.size(); ++r) s += q(r, j) * d[r];
            for (int r = 0; r < d.size(); ++r) d[r] -= s * q(r, j);
        }
        // What is left changes the measurement by less than the raw field did (the scale
        // part took some of it); rescale so that one unit is 1 mm of the measurement again.
        const double per_unit = measurement_change(k, d);
        for (int r = 0; r < d.size(); ++r) model.basis(r, k) = d[r] / per_unit;
        const mode_figure f = figure(k);
        model.sd[k] = f.sd_mm;
        model.names.push_back(f.name);
    }
    return model;
}

}  // namespace make_model
