#include "ground_truth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <Eigen/Geometry>

#include "model/blendshape_names.h"
#include "model/embedded_tables.h"
#include "support/synthetic_frame.h"

namespace face_fit::eval {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

using test_support::rng;

double uniform(rng& r, double lo, double hi) { return lo + (hi - lo) * r.uniform(); }

// Three distinct expression actions with slowly varying amplitudes.
struct expression_track {
    int action[3];
    double amplitude[3], cycles[3], phase[3];

    std::vector<float> at(double t, bool still) const {
        std::vector<float> c(29, 0.0f);
        for (int a = 0; a < 3; ++a) {
            const double s =
                still ? std::sin(phase[a]) : std::sin(2 * pi * cycles[a] * t + phase[a]);
            c[action[a]] = float(amplitude[a] * s);
        }
        return c;
    }
};

expression_track random_expression(rng& r) {
    expression_track e{};
    for (int a = 0; a < 3; ++a) {
        int k;
        do {
            k = std::min(28, int(r.uniform() * 29));
        } while ((a > 0 && k == e.action[0]) || (a > 1 && k == e.action[1]));
        e.action[a] = k;
        e.amplitude[a] = uniform(r, 0.3, 1.0) * (r.uniform() < 0.5 ? -1 : 1);
        e.cycles[a] = uniform(r, 0.5, 1.5);
        e.phase[a] = uniform(r, 0, 2 * pi);
    }
    return e;
}

// The neutral foreign face: the mean face with another jaw, nose and width.
Eigen::VectorXd foreign_neutral(const face_models& m, const Eigen::Vector3d& axis_scale) {
    Eigen::VectorXd s = m.mean_face().cast<double>();
    const double eye_plane_z = 0.5 * (s[3 * 39 + 2] + s[3 * 42 + 2]);
    for (int v = 0; v <= 16; ++v) s[3 * v + 2] += 20000.0;  // 20 mm towards the viewer
    for (int v = 27; v <= 35; ++v) {
        s[3 * v + 2] = eye_plane_z + 0.85 * (s[3 * v + 2] - eye_plane_z);
    }
    for (int v = 0; v < 68; ++v) {
        s[3 * v] *= 1.05 * axis_scale.x();
        s[3 * v + 1] *= axis_scale.y();
        s[3 * v + 2] *= axis_scale.z();
    }
    return s;
}

// The faces of their own beside the foreign one, as changes of the mean face (millimetres
// and ratios), each varied per sequence. Adult ranges they stay within (Farkas, Anthropometry
// of the Head and Face, 2nd ed., 1994, North American adults, mean +- sd, men / women):
// face width zy-zy 137 +- 5 / 130 +- 5 mm; face height n-gn 121 +- 6 / 112 +- 5; nose height
// n-sn 54 +- 3 / 50 +- 3; nose protrusion sn-prn 20 +- 2 / 18 +- 2. The mean face measures
// 146 mm from landmark 0 to 16 (nearer the ears than the cheekbones), 117 mm nasion to chin,
// 49 mm nose height and 17 mm nose protrusion.
struct face_shape {
    double jaw_forward_mm;  ///< contour 0-16 towards the viewer (negative: deeper jaw)
    bool graded;            ///< the jaw change fades to 0 at the chin (landmark 8)
    double nose_depth;      ///< nose 27-35 depth in front of the inner eye corners, ratio
    double nose_height;     ///< nose 28-35 below the nasion (27), ratio
    double lower_face;      ///< height of everything below the subnasale (33), ratio
    double jaw_width;       ///< x of the lower contour 3-13, ratio
    double width;           ///< x of every landmark, ratio
};

// deep: face height 120, nose height 54, protrusion 20.5, width 136 mm (a long face), the
// jaw contour 4 mm deeper than the mean's.
constexpr face_shape deep_face{-4.0, false, 1.2, 1.1, 1.05, 0.97, 0.93};
// shallow: face height 112, nose height 45, protrusion 14.5, width 153 mm (a short broad
// face), the jaw angles 14 mm forward of the mean's.
constexpr face_shape shallow_face{14.0, true, 0.85, 0.92, 0.93, 1.05, 1.05};

// One person of a face: every figure moved by a uniform draw within the given spread.
face_shape varied(const face_shape& f, rng& r) {
    face_shape p = f;
    p.jaw_forward_mm += uniform(r, -3, 3);
    p.nose_depth += uniform(r, -0.06, 0.06);
    p.nose_height += uniform(r, -0.05, 0.05);
    p.lower_face += uniform(r, -0.03, 0.03);
    p.jaw_width += uniform(r, -0.03, 0.03);
    p.width += uniform(r, -0.025, 0.025);
    return p;
}

Eigen::VectorXd reshaped(const face_models& m, const face_shape& f,
                         const Eigen::Vector3d& axis_scale) {
    Eigen::VectorXd s = m.mean_face().cast<double>();
    const double eye_plane_z = 0.5 * (s[3 * 39 + 2] + s[3 * 42 + 2]);
    const double nasion_y = s[3 * 27 + 1], subnasale_y = s[3 * 33 + 1];
    for (int v = 0; v <= 16; ++v) {
        const double w = f.graded ? std::abs(v - 8) / 8.0 : 1.0;
        s[3 * v + 2] += 1000.0 * f.jaw_forward_mm * w;
    }
    for (int v = 27; v <= 35; ++v) {
        s[3 * v + 2] = eye_plane_z + f.nose_depth * (s[3 * v + 2] - eye_plane_z);
        if (v > 27) s[3 * v + 1] = nasion_y + f.nose_height * (s[3 * v + 1] - nasion_y);
    }
    for (int v = 0; v < 68; ++v) {
        const bool lower = (v <= 16 || v >= 48) && s[3 * v + 1] < subnasale_y;
        if (lower) s[3 * v + 1] = subnasale_y + f.lower_face * (s[3 * v + 1] - subnasale_y);
        if (v >= 3 && v <= 13) s[3 * v] *= f.jaw_width;
        s[3 * v] *= f.width * axis_scale.x();
        s[3 * v + 1] *= axis_scale.y();
        s[3 * v + 2] *= axis_scale.z();
    }
    return s;
}

Eigen::Vector3d centroid(const Eigen::VectorXd& shape) {
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (int v = 0; v < 68; ++v) c += shape.segment<3>(3 * v);
    return c / 68.0;
}

}  // namespace

Eigen::Matrix3d rotation_from_ypr(double yaw, double pitch, double roll) {
    return (Eigen::AngleAxisd(yaw * deg, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(pitch * deg, Eigen::Vector3d::UnitX()) *
            Eigen::AngleAxisd(roll * deg, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

Eigen::Vector3d yaw_pitch_roll(const Eigen::Matrix3d& r) {
    const double pitch = std::asin(std::clamp(-r(1, 2), -1.0, 1.0));
    const double yaw = std::atan2(r(0, 2), r(2, 2));
    const double roll = std::atan2(r(1, 0), r(1, 1));
    return Eigen::Vector3d(yaw, pitch, roll) / deg;
}

double angle_between(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    const double c = std::clamp(((a.transpose() * b).trace() - 1.0) * 0.5, -1.0, 1.0);
    return std::acos(c) / deg;
}

Eigen::Matrix3d rotation_of_quaternion(const float* q) {
    // Eigen's constructor takes w first; its storage order is not used.
    return Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
}

Eigen::Matrix3d smallest_rotation(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
    return Eigen::Quaterniond::FromTwoVectors(from, to).toRotationMatrix();
}

Eigen::Vector3d contour_section::at(double th) const {
    return point + a * (std::cos(th) - 1.0) * normal +
           (th >= 0 ? front : back) * std::sin(th) * Eigen::Vector3d::UnitZ();
}

Eigen::Vector3d contour_section::surface_normal(double th) const {
    return (std::cos(th) / a * normal +
            std::sin(th) / (th >= 0 ? front : back) * Eigen::Vector3d::UnitZ())
        .normalized();
}

std::array<contour_section, 17> contour_sections(const Eigen::VectorXd& shape) {
    // The inner landmark whose depth the section's face side reaches.
    static const int front_of[17] = {36, 36, 31, 31, 48, 48, 59, 58, 57,
                                     56, 55, 54, 54, 35, 35, 45, 45};
    auto p = [&](int v) { return Eigen::Vector3d(shape.segment<3>(3 * v)); };
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (int v = 0; v < 68; ++v) centre += p(v);
    centre /= 68.0;
    std::array<contour_section, 17> out;
    for (int i = 0; i < 17; ++i) {
        contour_section& s = out[i];
        s.point = p(i);
        const Eigen::Vector3d t = p(std::min(16, i + 1)) - p(std::max(0, i - 1));
        Eigen::Vector3d n(t.y(), -t.x(), 0.0);
        n.normalize();
        if (n.dot(s.point - centre) < 0) n = -n;
        s.normal = n;
        const Eigen::Vector3d d = p(front_of[i]) - s.point;
        s.a = std::max(10000.0, -d.dot(n));
        s.front = std::max(10000.0, d.z());
        s.back = s.a;
    }
    return out;
}

double outline_angle(const contour_section& s, const Eigen::Vector3d& to_viewer) {
    constexpr double most = 80 * deg;
    const double vn = to_viewer.dot(s.normal), vz = to_viewer.z();
    if (vz <= 1e-9) return vn < 0 ? most : 0.0;
    return std::clamp(std::atan2(-s.front * vn, s.a * vz), 0.0, most);
}

Eigen::Vector3d outline_point(const contour_section& s, const Eigen::Vector3d& to_viewer) {
    return s.at(outline_angle(s, to_viewer));
}

sequence make_sequence(const face_models& m, const sequence_spec& spec) {
    rng r(spec.seed * 0x9E3779B97F4A7C15ull + 17);
    sequence seq;
    seq.spec = spec;
    const bool pinhole = spec.camera == camera_kind::pinhole;
    seq.focal_px = pinhole ? 1.2 * seq.width : 0.0;

    // The person.
    Eigen::VectorXd neutral;
    if (spec.face == face_kind::own) {
        const std::vector<float> id = test_support::random_coeffs(60, 1.0f, r);
        neutral = (m.identity.instance(id) + m.expression.mean).cast<double>();
    } else if (spec.face == face_kind::foreign) {
        const Eigen::Vector3d axis(uniform(r, 0.95, 1.05), uniform(r, 0.95, 1.05),
                                   uniform(r, 0.95, 1.05));
        neutral = foreign_neutral(m, axis);
    } else {
        const face_shape f = varied(spec.face == face_kind::deep ? deep_face : shallow_face, r);
        const Eigen::Vector3d axis(uniform(r, 0.97, 1.03), uniform(r, 0.97, 1.03),
                                   uniform(r, 0.97, 1.03));
        neutral = reshaped(m, f, axis);
    }
    seq.neutral = neutral;
    const expression_track expr = random_expression(r);
    // Played actions: (index, peak, cycles), up to two.
    int played[2] = {-1, -1};
    double peak[2] = {0, 0}, cycles[2] = {1, 1};
    if (spec.actions) {
        played[0] = spec.action >= 0 && spec.action < blendshape_count ? spec.action : -1;
        if (played[0] >= 0 && spec.seed % 2 == 1) {
            const std::string first = blendshape_name(played[0]);
            auto opposite = [&](const std::string& b) {
                auto swapped = [](std::string s, const char* a, const char* c) {
                    const std::size_t at = s.find(a);
                    return at == std::string::npos ? s : s.replace(at, std::strlen(a), c);
                };
                return b == swapped(first, "Left", "Right") || b == swapped(first, "Right", "Left") ||
                       b == swapped(first, "eyeBlink", "eyeWide") ||
                       b == swapped(first, "eyeWide", "eyeBlink");
            };
            do {
                played[1] = std::min(blendshape_count - 1, int(r.uniform() * blendshape_count));
            } while (played[1] == played[0] || opposite(blendshape_name(played[1])));
        }
        for (int a = 0; a < 2; ++a) {
            peak[a] = uniform(r, 0.4, 1.0);
            cycles[a] = uniform(r, 1.0, 2.0);
        }
    }

    // The path of the head.
    Eigen::Vector3d p0, p1;
    // Sweep: yaw amplitude, cycles, phase; pitch and roll centre, amplitude and phase.
    double sweep[9] = {};
    if (spec.still) {
        p0 = Eigen::Vector3d(uniform(r, -8, 8), uniform(r, -5, 5), uniform(r, -5, 5));
        p1 = p0;
    } else if (spec.sweep) {
        const bool long_sequence = spec.frames > 30;
        sweep[0] = uniform(r, 45, 65) * (r.uniform() < 0.5 ? -1 : 1);
        sweep[1] = long_sequence ? uniform(r, 1.5, 2.5) : 0.5;
        sweep[2] = long_sequence ? uniform(r, 0, 2 * pi) : -0.5 * pi;
        sweep[3] = uniform(r, -10, 10);
        sweep[4] = uniform(r, 0, 10);
        sweep[5] = uniform(r, 0, 2 * pi);
        sweep[6] = uniform(r, -8, 8);
        sweep[7] = uniform(r, 0, 7);
        sweep[8] = uniform(r, 0, 2 * pi);
        p0 = p1 = Eigen::Vector3d::Zero();
    } else if (spec.actions) {
        p0 = Eigen::Vector3d(uniform(r, -40, 40), uniform(r, -25, 25), uniform(r, -20, 20));
        p1 = Eigen::Vector3d(uniform(r, -40, 40), uniform(r, -25, 25), uniform(r, -20, 20));
    } else {
        p0 = Eigen::Vector3d(uniform(r, -60, 60), uniform(r, -30, 30), uniform(r, -40, 40));
        p1 = Eigen::Vector3d(uniform(r, -60, 60), uniform(r, -30, 30), uniform(r, -40, 40));
    }
    const double scale = uniform(r, 1.2e-3, 3.0e-3);
    const Eigen::Vector2d offset(uniform(r, -60, 60), uniform(r, -60, 60));
    const double d0 = uniform(r, 400, 1500), d1 = spec.still ? d0 : uniform(r, 400, 1500);
    const double a0 = uniform(r, 0, 12), a1 = spec.still ? a0 : uniform(r, 0, 12);
    const double z0 = uniform(r, 0, 2 * pi), z1 = spec.still ? z0 : z0 + uniform(r, -1, 1);

    const double cx = 0.5 * seq.width, cy = 0.5 * seq.height;
    for (int k = 0; k < spec.frames; ++k) {
        const double t = spec.frames > 1 ? double(k) / (spec.frames - 1) : 0.0;
        Eigen::Vector3d p = p0 + t * (p1 - p0);
        if (spec.sweep) {
            p = Eigen::Vector3d(sweep[0] * std::sin(2 * pi * sweep[1] * t + sweep[2]),
                                sweep[3] + sweep[4] * std::sin(pi * t + sweep[5]),
                                sweep[6] + sweep[7] * std::sin(pi * t + sweep[8]));
        }
        Eigen::VectorXd shape = neutral;
        truth_frame f;
        if (spec.actions) {
            for (int a = 0; a < 2; ++a) {
                if (played[a] < 0) continue;
                const double s = std::sin(pi * cycles[a] * t);
                const double value = peak[a] * s * s;
                f.actions[std::size_t(played[a])] = float(value);
                for (int i = 0; i < shape_vector_size; ++i)
                    shape[i] += 1000.0 * value * action_shapes_table[played[a] * shape_vector_size + i];
            }
        } else {
            const std::vector<float> e = expr.at(t, spec.still);
            shape += (m.expression.instance(e) - m.expression.mean).cast<double>();
        }

        const Eigen::Matrix3d rot = rotation_from_ypr(p.x(), p.y(), p.z());
        f.camera_rotation = rot;
        const double eye_units = (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();

        std::array<double, 136> clean{};
        std::array<double, 136> outline{};
        const std::array<contour_section, 17> sections = contour_sections(shape);
        if (!pinhole) {
            f.sight_rotation = rot;
            f.translation_mm.setZero();
            f.eye_px = scale * eye_units;
            for (int v = 0; v < 68; ++v) {
                const Eigen::Vector3d x = rot * shape.segment<3>(3 * v);
                clean[2 * v] = cx + offset.x() + scale * x.x();
                clean[2 * v + 1] = cy + offset.y() - scale * x.y();
            }
            const Eigen::Vector3d to_viewer = rot.transpose() * Eigen::Vector3d::UnitZ();
            for (int v = 0; v < 17; ++v) {
                const Eigen::Vector3d x = rot * outline_point(sections[v], to_viewer);
                outline[2 * v] = cx + offset.x() + scale * x.x();
                outline[2 * v + 1] = cy + offset.y() - scale * x.y();
            }
        } else {
            // The landmark centroid on the ray at angle a off the axis, distance d.
            const double d = d0 + t * (d1 - d0), a = (a0 + t * (a1 - a0)) * deg;
            const double az = z0 + t * (z1 - z0);
            // Direction from the camera to the face, viewer axes (the face at z < 0).
            const Eigen::Vector3d ray(std::sin(a) * std::cos(az), std::sin(a) * std::sin(az),
                                      -std::cos(a));
            const Eigen::Vector3d c_model = centroid(shape);
            const Eigen::Vector3d t_view = 1000.0 * d * ray - rot * c_model;  // units
            f.translation_mm = Eigen::Vector3d(t_view.x(), -t_view.y(), -t_view.z()) / 1000.0;
            f.distance_mm = f.translation_mm.norm();
            f.off_axis_deg = a / deg;
            // Line of sight: seen from the camera, looking along the ray.
            const Eigen::Matrix3d q = smallest_rotation(Eigen::Vector3d::UnitZ(), -ray);
            f.sight_rotation = q.transpose() * rot;
            f.eye_px = seq.focal_px * eye_units / (1000.0 * d);
            for (int v = 0; v < 68; ++v) {
                const Eigen::Vector3d x = rot * shape.segment<3>(3 * v) + t_view;
                clean[2 * v] = cx + seq.focal_px * x.x() / -x.z();
                clean[2 * v + 1] = cy - seq.focal_px * x.y() / -x.z();
            }
            const Eigen::Vector3d camera_model = rot.transpose() * -t_view;
            for (int v = 0; v < 17; ++v) {
                const Eigen::Vector3d to_viewer = (camera_model - sections[v].point).normalized();
                const Eigen::Vector3d x = rot * outline_point(sections[v], to_viewer) + t_view;
                outline[2 * v] = cx + seq.focal_px * x.x() / -x.z();
                outline[2 * v + 1] = cy - seq.focal_px * x.y() / -x.z();
            }
        }
        const Eigen::Vector3d ypr = yaw_pitch_roll(f.sight_rotation);
        f.yaw_deg = ypr.x();
        f.pitch_deg = ypr.y();
        f.roll_deg = ypr.z();

        const double sigma = spec.noise * f.eye_px;
        for (int i = 0; i < 136; ++i) f.landmarks[i] = float(clean[i] + sigma * r.normal());
        f.outline = f.landmarks;
        for (int i = 0; i < 34; ++i) f.outline[i] = float(outline[i] + (f.landmarks[i] - clean[i]));

        // 2-4 landmarks displaced by 0.2-0.5 eye distances in a random direction.
        f.with_outliers = f.landmarks;
        const int n_out = 2 + std::min(2, int(r.uniform() * 3));
        for (int o = 0; o < n_out;) {
            const int v = std::min(67, int(r.uniform() * 68));
            if (f.outlier[v]) continue;
            f.outlier[v] = 1;
            const double len = uniform(r, 0.2, 0.5) * f.eye_px, dir = uniform(r, 0, 2 * pi);
            f.with_outliers[2 * v] += float(len * std::cos(dir));
            f.with_outliers[2 * v + 1] += float(len * std::sin(dir));
            ++o;
        }

        // 20 landmarks missing: weight 0 and NaN coordinates.
        f.with_missing = f.landmarks;
        f.missing_weights.fill(1.0f);
        for (int n = 0; n < 20;) {
            const int v = std::min(67, int(r.uniform() * 68));
            if (f.missing_weights[v] == 0.0f) continue;
            f.missing_weights[v] = 0.0f;
            f.with_missing[2 * v] = f.with_missing[2 * v + 1] =
                std::numeric_limits<float>::quiet_NaN();
            ++n;
        }
        seq.frames.push_back(f);
    }
    return seq;
}

}  // namespace face_fit::eval
