#include "ground_truth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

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
    } else {
        const Eigen::Vector3d axis(uniform(r, 0.95, 1.05), uniform(r, 0.95, 1.05),
                                   uniform(r, 0.95, 1.05));
        neutral = foreign_neutral(m, axis);
    }
    const expression_track expr = random_expression(r);

    // The path of the head.
    Eigen::Vector3d p0, p1;
    if (spec.still) {
        p0 = Eigen::Vector3d(uniform(r, -8, 8), uniform(r, -5, 5), uniform(r, -5, 5));
        p1 = p0;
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
        const Eigen::Vector3d p = p0 + t * (p1 - p0);
        Eigen::VectorXd shape = neutral;
        const std::vector<float> e = expr.at(t, spec.still);
        Eigen::VectorXd delta = (m.expression.instance(e) - m.expression.mean).cast<double>();
        shape += delta;

        truth_frame f;
        const Eigen::Matrix3d rot = rotation_from_ypr(p.x(), p.y(), p.z());
        f.camera_rotation = rot;
        const double eye_units = (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();

        std::array<double, 136> clean{};
        if (!pinhole) {
            f.sight_rotation = rot;
            f.translation_mm.setZero();
            f.eye_px = scale * eye_units;
            for (int v = 0; v < 68; ++v) {
                const Eigen::Vector3d x = rot * shape.segment<3>(3 * v);
                clean[2 * v] = cx + offset.x() + scale * x.x();
                clean[2 * v + 1] = cy + offset.y() - scale * x.y();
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
        }
        const Eigen::Vector3d ypr = yaw_pitch_roll(f.sight_rotation);
        f.yaw_deg = ypr.x();
        f.pitch_deg = ypr.y();
        f.roll_deg = ypr.z();

        const double sigma = spec.noise * f.eye_px;
        for (int i = 0; i < 136; ++i) f.landmarks[i] = float(clean[i] + sigma * r.normal());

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
