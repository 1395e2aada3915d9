#include "methods.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <opencv2/calib3d.hpp>

#include "baselines.h"

namespace face_fit::eval {

std::vector<method> all_methods() {
    auto full_fit = [](std::string name, int set, bool robust, std::string description) {
        return method{name, method_kind::fit_frame,
                      [set, robust](face_fit_options& o) {
                          o.landmark_set = set;
                          o.robust = robust ? 1 : 0;
                      },
                      description};
    };
    const struct {
        const char* name;
        int set;
    } sets[] = {{"auto", FACE_FIT_LANDMARKS_AUTO},
                {"visible-half", FACE_FIT_LANDMARKS_VISIBLE_HALF},
                {"all", FACE_FIT_LANDMARKS_ALL},
                {"inner", FACE_FIT_LANDMARKS_INNER}};
    std::vector<method> m;
    m.push_back({"fit", method_kind::fit, nullptr, "fit: 3 iterations, visible half"});
    for (const auto& s : sets) {
        m.push_back(full_fit(std::string(s.name) + "+r", s.set, true,
                             std::string("the full fit, landmark set ") + s.name + ", robust" +
                                 (s.set == FACE_FIT_LANDMARKS_AUTO
                                      ? " (the defaults: learned shape, fading far contour)"
                                      : "")));
        m.push_back(full_fit(s.name, s.set, false,
                             std::string("the full fit, landmark set ") + s.name + ", robust off"));
    }
    // Version 0.2's full fit (the switching set, no learned shape, fit's expression weight)
    // and each change of the present default (auto+r) alone on top of it.
    auto variant_of = [](std::string name, int set, bool learn, float stiffness,
                         std::string description) {
        return method{name, method_kind::fit_frame,
                      [set, learn, stiffness](face_fit_options& o) {
                          o.landmark_set = set;
                          o.robust = 1;
                          o.learn_shape = learn ? 1 : 0;
                          o.expression_stiffness = stiffness;
                      },
                      description};
    };
    m.push_back(variant_of("0.2 default", FACE_FIT_LANDMARKS_SWITCH, false, 1.0f,
                           "version 0.2's full fit: switching set, robust, no learning, "
                           "expression weight x1"));
    m.push_back(variant_of("learn only", FACE_FIT_LANDMARKS_SWITCH, true, 1.0f,
                           "0.2 default with the learned shape"));
    m.push_back(variant_of("fade only", FACE_FIT_LANDMARKS_AUTO, false, 1.0f,
                           "0.2 default with the fading far contour (the new auto)"));
    m.push_back(variant_of("stiff only", FACE_FIT_LANDMARKS_SWITCH, false, 10.0f,
                           "0.2 default with expression weight x10"));
    // The present default with one stage changed, to find what adds frame-to-frame error
    // (the landmark set all = no fading contour, robust off = auto, are rows above).
    auto default_with = [](std::string name, std::function<void(face_fit_options&)> change,
                           std::string description) {
        return method{name, method_kind::fit_frame, std::move(change), description};
    };
    m.push_back(default_with(
        "no learning", [](face_fit_options& o) { o.learn_shape = 0; },
        "the default without the learned shape"));
    m.push_back(default_with(
        "forgetting 1", [](face_fit_options& o) { o.shape_forgetting = 1.0f; },
        "the default, the learned shape forgetting nothing (it moves less late in a sequence)"));
    m.push_back(default_with(
        "stiff x10", [](face_fit_options& o) { o.expression_stiffness = 10.0f; },
        "the default with expression weight x10"));
    m.push_back(default_with(
        "no expression", [](face_fit_options& o) { o.expression_stiffness = 1e4f; },
        "the default with expression weight x10^4 (the expression held at the mean)"));
    m.push_back({"LS mean", method_kind::least_squares_mean, nullptr,
                 "least-squares scaled orthographic fit of the embedded mean face, all 68"});
    m.push_back({"LS true", method_kind::least_squares_truth, nullptr,
                 "the same with the face that made the frame, without expression (the floor)"});
    m.push_back({"LS span", method_kind::least_squares_span, nullptr,
                 "the same with the nearest face to it that the mean and the shape modes make "
                 "(what learning the modes can reach)"});
    m.push_back({"SQPNP", method_kind::pnp_sqpnp, nullptr,
                 "cv::solvePnP SQPNP with the mean face in mm, f given (pinhole only)"});
    m.push_back({"ITERATIVE", method_kind::pnp_iterative, nullptr,
                 "cv::solvePnP ITERATIVE with the mean face in mm, f given (pinhole only)"});
    return m;
}

namespace {

int jaw_of(const std::uint8_t* used) {
    bool left = false, right = false;
    for (int k = 0; k < 8; ++k) left |= used[k] != 0;
    for (int k = 9; k <= 16; ++k) right |= used[k] != 0;
    return left && right ? 2 : left ? 0 : right ? 1 : 3;
}

}  // namespace

std::vector<estimate> run_sequence(face_fit_fitter* handle, const method& m, const sequence& seq,
                                   variant v, const Eigen::VectorXd& mean_face_units) {
    std::vector<estimate> out(seq.frames.size());
    const Eigen::VectorXd span_face = m.kind == method_kind::least_squares_span
                                          ? split_by_modes(seq.neutral, mean_face_units).in_span
                                          : Eigen::VectorXd();
    const bool pinhole = seq.spec.camera == camera_kind::pinhole;
    if (m.kind == method_kind::fit || m.kind == method_kind::fit_frame) {
        face_fit_clear(handle);
    }
    for (std::size_t k = 0; k < seq.frames.size(); ++k) {
        const truth_frame& f = seq.frames[k];
        const std::array<float, 136>& points = v == variant::outliers  ? f.with_outliers
                                               : v == variant::missing ? f.with_missing
                                               : v == variant::outline ? f.outline
                                                                       : f.landmarks;
        std::array<std::uint8_t, 68> use{};
        for (int i = 0; i < 68; ++i) use[i] = v != variant::missing || f.missing_weights[i] > 0;
        estimate& e = out[k];
        switch (m.kind) {
            case method_kind::fit: {
                if (v == variant::missing) break;  // fit has no way to leave landmarks out
                std::array<float, 136> io = points, frontal{};
                float q[4], error = 0;
                e.status = face_fit_fit(handle, q, frontal.data(), &error, seq.width, seq.height,
                                        io.data(), 3, 0);
                if (e.status != 0) break;
                e.ok = e.has_sight = true;
                e.sight = rotation_of_quaternion(q);
                e.yaw = yaw_pitch_roll(e.sight).x();
                // The jaw half fit used is the one whose landmarks it moved.
                bool left = false, right = false;
                for (int i = 0; i < 8; ++i) left |= io[2 * i] != points[2 * i];
                for (int i = 9; i <= 16; ++i) right |= io[2 * i] != points[2 * i];
                e.jaw = left ? 0 : right ? 1 : 3;
                break;
            }
            case method_kind::fit_frame: {
                face_fit_options o;
                face_fit_default_options(&o, sizeof o);
                if (m.configure) m.configure(o);
                o.weights = v == variant::missing ? f.missing_weights.data() : nullptr;
                o.focal_length = pinhole ? float(seq.focal_px) : 0.0f;
                face_fit_result r;
                r.struct_size = sizeof r;
                e.status = face_fit_fit_frame(handle, &o, points.data(), seq.width, seq.height, &r);
                if (e.status != FACE_FIT_OK) break;
                e.ok = e.has_sight = true;
                e.sight = rotation_of_quaternion(r.rotation);
                e.yaw = r.yaw;
                e.jaw = jaw_of(r.used);
                e.quality = r.quality;
                std::copy_n(r.shape, FACE_FIT_SHAPE_MODES, e.shape.begin());
                const double qn = std::sqrt(double(r.camera_rotation[0]) * r.camera_rotation[0] +
                                            double(r.camera_rotation[1]) * r.camera_rotation[1] +
                                            double(r.camera_rotation[2]) * r.camera_rotation[2] +
                                            double(r.camera_rotation[3]) * r.camera_rotation[3]);
                if (pinhole && std::abs(qn - 1.0) < 1e-3) {
                    e.has_camera = true;
                    e.camera = rotation_of_quaternion(r.camera_rotation);
                    e.translation_mm =
                        Eigen::Vector3d(r.translation[0], r.translation[1], r.translation[2]);
                    e.has_translation = r.distance > 0 && e.translation_mm.allFinite();
                }
                break;
            }
            case method_kind::least_squares_mean:
            case method_kind::least_squares_truth:
            case method_kind::least_squares_span: {
                const rigid_estimate s = least_squares_orthographic(
                    m.kind == method_kind::least_squares_mean    ? mean_face_units
                    : m.kind == method_kind::least_squares_truth ? seq.neutral
                                                                 : span_face,
                    points, use);
                if (!s.ok) break;
                e.ok = e.has_sight = true;
                e.sight = s.rotation;
                e.yaw = yaw_pitch_roll(e.sight).x();
                break;
            }
            case method_kind::pnp_sqpnp:
            case method_kind::pnp_iterative: {
                if (!pinhole) break;
                const rigid_estimate s = solve_pnp(
                    mean_face_units / 1000.0, points, use, seq.focal_px, 0.5 * seq.width,
                    0.5 * seq.height,
                    m.kind == method_kind::pnp_sqpnp ? cv::SOLVEPNP_SQPNP : cv::SOLVEPNP_ITERATIVE);
                if (!s.ok) break;
                e.ok = e.has_camera = e.has_translation = true;
                e.camera = s.rotation;
                e.translation_mm = s.translation_mm;
                break;
            }
        }
    }
    return out;
}

}  // namespace face_fit::eval
