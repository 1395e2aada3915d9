#pragma once
// Driving the full fit on an internal fitter, and the frames its tests and its measurement
// program share: a foreign face (not the model's mean), garbage landmark sets.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "face_fit/checked_fit.h"
#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "full_fit/full_fit.h"
#include "full_fit/options.h"
#include "support/synthetic_frame.h"

namespace face_fit::test_support {

/// A fitter with the full fit's per-handle state, as a handle holds them.
struct full_fitter {
    fit_face68 fitter;
    fitter_storage storage;
    full_fit_state state;

    full_fitter() { checked_initial(fitter, storage, nullptr); }

    face_fit_result fit(const std::array<float, 136>& landmarks, int width, int height,
                        const face_fit_options& options) {
        face_fit_result r;
        std::memset(&r, 0, sizeof r);
        r.struct_size = sizeof r;
        full_fit(&fitter, storage, state, &options, landmarks.data(), width, height, &r);
        return r;
    }
    void clear() {
        fit_clear(fitter);
        state.clear();
    }
};

inline face_fit_options options_for(int set, bool robust, int iterations = 3) {
    face_fit_options o = default_options();
    o.landmark_set = set;
    o.robust = robust;
    o.iterations = iterations;
    return o;
}

/// The landmark that mirrors k across the face's mid-plane (0 <-> 16, 36 <-> 45, ...).
inline int mirror_landmark(int k) {
    static const int m[68] = {16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
                              26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 27, 28, 29, 30, 35, 34, 33,
                              32, 31, 45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40, 54, 53, 52,
                              51, 50, 49, 48, 59, 58, 57, 56, 55, 64, 63, 62, 61, 60, 67, 66, 65};
    return m[k];
}

/// A face unlike the model's mean: the jaw contour 0-16 20 mm nearer the viewer, the nose
/// 15 % shallower, the face 5 % wider, then scaled by up to +-5 % along each axis.
inline Eigen::VectorXf foreign_face(const Eigen::VectorXf& mean, rng& random) {
    Eigen::VectorXf s = mean;
    const float eyes_z =
        0.25f * (mean[3 * 36 + 2] + mean[3 * 39 + 2] + mean[3 * 42 + 2] + mean[3 * 45 + 2]);
    float mid_x = 0.0f;
    for (int v = 0; v < 68; ++v) mid_x += mean[3 * v] / 68.0f;
    for (int v = 0; v < 17; ++v) s[3 * v + 2] += 20000.0f;
    for (int v = 27; v <= 35; ++v) s[3 * v + 2] = eyes_z + 0.85f * (s[3 * v + 2] - eyes_z);
    float axis[3];
    for (float& a : axis) a = 1.0f + 0.1f * float(random.uniform() - 0.5);
    for (int v = 0; v < 68; ++v) {
        s[3 * v] = mid_x + 1.05f * (s[3 * v] - mid_x);
        for (int c = 0; c < 3; ++c) s[3 * v + c] *= axis[c];
    }
    return s;
}

inline float eye_distance(const std::array<float, 136>& l) {
    return std::hypot(l[2 * 45] - l[2 * 36], l[2 * 45 + 1] - l[2 * 36 + 1]);
}

/// The kinds of landmark sets that are no face: the quality must put them below the
/// threshold.
enum class garbage { random_in_box, five_moved, mirrored_labels, near_line, facing_away };

inline const char* garbage_name(garbage g) {
    switch (g) {
        case garbage::random_in_box:
            return "random points in the face box";
        case garbage::five_moved:
            return "five points moved by an eye distance";
        case garbage::mirrored_labels:
            return "left/right swapped labels";
        case garbage::near_line:
            return "points near a line (0.3 eye distance off it)";
        case garbage::facing_away:
            return "a face turned away (yaw 160)";
    }
    return "";
}

/// Spoils a real set of landmarks into garbage of kind g. facing_away needs the model's
/// shape and draws a face turned away from the camera at the set's position and size.
inline std::array<float, 136> make_garbage(garbage g, const std::array<float, 136>& real,
                                           const Eigen::VectorXf& shape, rng& random) {
    std::array<float, 136> l = real;
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    for (int k = 0; k < 68; ++k) {
        x0 = std::min(x0, real[2 * k]);
        x1 = std::max(x1, real[2 * k]);
        y0 = std::min(y0, real[2 * k + 1]);
        y1 = std::max(y1, real[2 * k + 1]);
    }
    const float eye = eye_distance(real);
    switch (g) {
        case garbage::random_in_box:
            for (int k = 0; k < 68; ++k) {
                l[2 * k] = x0 + float(random.uniform()) * (x1 - x0);
                l[2 * k + 1] = y0 + float(random.uniform()) * (y1 - y0);
            }
            break;
        case garbage::five_moved:
            for (int i = 0, moved[5]; i < 5; ++i) {
                const int k = moved[i] = int(random.uniform() * 68);
                if (std::find(moved, moved + i, k) != moved + i) {
                    --i;
                    continue;
                }
                const double a = 6.283185307179586 * random.uniform();
                l[2 * k] += eye * float(std::cos(a));
                l[2 * k + 1] += eye * float(std::sin(a));
            }
            break;
        case garbage::mirrored_labels:
            for (int k = 0; k < 68; ++k) {
                l[2 * k] = real[2 * mirror_landmark(k)];
                l[2 * k + 1] = real[2 * mirror_landmark(k) + 1];
            }
            break;
        case garbage::near_line:
            for (int k = 0; k < 68; ++k) {
                const float t = float(random.uniform());
                const float n = 0.3f * eye * float(random.normal());
                l[2 * k] = x0 + t * (x1 - x0) + n * 0.6f;
                l[2 * k + 1] = y0 + t * (y1 - y0) - n * 0.8f;
            }
            break;
        case garbage::facing_away: {
            const float s = eye / (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();
            const Eigen::Matrix3f r = rotation_of({160.0f, 5.0f, 0.0f});
            for (int v = 0; v < 68; ++v) {
                const Eigen::Vector3f x = r * shape.segment<3>(3 * v);
                l[2 * v] = 0.5f * (x0 + x1) + s * x.x();
                l[2 * v + 1] = 0.5f * (y0 + y1) - s * x.y();
            }
            break;
        }
    }
    return l;
}

}  // namespace face_fit::test_support
