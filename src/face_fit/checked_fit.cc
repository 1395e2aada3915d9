#include "face_fit/checked_fit.h"

#include <array>
#include <cmath>
#include <cstring>

#include "face_fit/fit_face68.h"
#include "face_fit/select_landmarks.h"

namespace face_fit {
namespace {

bool finite(float v) { return std::isfinite(v); }

bool all_finite(const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!finite(v[i])) return false;
    }
    return true;
}

bool all_finite(const std::vector<float>& v) { return all_finite(v.data(), v.size()); }
bool all_finite(const Eigen::VectorXf& v) { return all_finite(v.data(), std::size_t(v.size())); }

bool point_finite(const float* landmarks, int k) {
    return finite(landmarks[2 * k]) && finite(landmarks[2 * k + 1]);
}

// The landmarks that fit reads must be finite: all 68, or 27, 39 and 42 for the jaw choice
// and then the inner landmarks and the jaw half it takes. A non-finite point on the other
// jaw half is fine: that half is not used. The landmarks in use must not all lie at one
// point either: no pose can be read from them, and the fit would report an arbitrary
// rotation at a vanishing scale as a success.
bool input_sound(const float* landmarks, std::uint8_t use_all_landmarks) {
    int first_jaw = 0;
    int last_jaw = 16;
    if (!use_all_landmarks) {
        if (!point_finite(landmarks, 27) || !point_finite(landmarks, 39) ||
            !point_finite(landmarks, 42)) {
            return false;
        }
        first_jaw = takes_jaw_half_0_to_8(landmarks) ? 0 : 8;  // the pipeline's choice
        last_jaw = first_jaw + 8;
    }
    bool all_at_one_point = true;
    for (int k = first_jaw; k < 68; ++k) {
        if (k > last_jaw && k < 17) continue;
        if (!point_finite(landmarks, k)) return false;
        all_at_one_point = all_at_one_point && landmarks[2 * k] == landmarks[2 * first_jaw] &&
                           landmarks[2 * k + 1] == landmarks[2 * first_jaw + 1];
    }
    return !all_at_one_point;
}

bool state_finite(const fit_face68& f) {
    return all_finite(f.shape_coeffs) && all_finite(f.expression_coeffs) &&
           all_finite(f.identity_shape) && all_finite(f.expression_offset) &&
           all_finite(f.current_shape);
}

}  // namespace

void fitter_snapshot::take(const fit_face68& f) {
    shape_coeffs = f.shape_coeffs;
    expression_coeffs = f.expression_coeffs;
    identity_shape = f.identity_shape;
    expression_offset = f.expression_offset;
    current_shape = f.current_shape;
    model_points = f.model_points;
    landmark_ids = f.landmark_ids;
    image_points = f.image_points;
}

void fitter_snapshot::restore(fit_face68& f) const {
    f.shape_coeffs = shape_coeffs;
    f.expression_coeffs = expression_coeffs;
    f.identity_shape = identity_shape;
    f.expression_offset = expression_offset;
    f.current_shape = current_shape;
    f.model_points = model_points;
    f.landmark_ids = landmark_ids;
    f.image_points = image_points;
}

int checked_fit(fit_face68& fitter, fitter_snapshot& snapshot, float* rotation_out,
                float* frontal_points_out, float* error_out, int width, int height,
                float* landmarks, int iterations, std::uint8_t use_all_landmarks) noexcept {
    if (!fitter.ready) return 1;
    if (!rotation_out || !frontal_points_out || !error_out || !landmarks) return 1;
    if (width <= 0 || height <= 0) return 1;
    if (!input_sound(landmarks, use_all_landmarks)) return 1;

    try {
        snapshot.take(fitter);
    } catch (...) {
        return 1;  // nothing has changed yet
    }

    // The pipeline writes into copies; the caller's buffers see only a sound result.
    std::array<float, 4> rotation;
    std::array<float, 136> fitted;
    std::array<float, 136> frontal;
    std::memcpy(fitted.data(), landmarks, sizeof fitted);
    std::memcpy(frontal.data(), frontal_points_out, sizeof frontal);
    float error = 0.0f;

    bool sound = false;
    try {
        sound = fitter.fit(rotation.data(), frontal.data(), &error, width, height,
                           fitted.data(), iterations, use_all_landmarks) == 0 &&
                finite(error) && all_finite(rotation.data(), 4) && state_finite(fitter);
        // Only the landmarks in use are written: the others keep the caller's values, which
        // may be non-finite on the jaw half that is left out.
        if (sound) {
            for (const int d : fitter.landmark_ids) {
                sound = sound && point_finite(fitted.data(), d) &&
                        point_finite(frontal.data(), d);
            }
        }
    } catch (...) {
        sound = false;
    }
    if (!sound) {
        try {
            snapshot.restore(fitter);
        } catch (...) {
            // Restoring reuses storage of the sizes the snapshot holds, so it does not
            // allocate in practice; should it fail, the frame is refused all the same.
        }
        return 1;
    }

    std::memcpy(rotation_out, rotation.data(), sizeof rotation);
    std::memcpy(frontal_points_out, frontal.data(), sizeof frontal);
    std::memcpy(landmarks, fitted.data(), sizeof fitted);
    *error_out = error;
    return 0;
}

int checked_clear(fit_face68& fitter, fitter_snapshot& snapshot) noexcept {
    if (!fitter.ready) return 1;
    try {
        snapshot.take(fitter);
    } catch (...) {
        return 1;
    }
    try {
        return fitter.fit_clear();
    } catch (...) {
        try {
            snapshot.restore(fitter);
        } catch (...) {
        }
        return 1;
    }
}

}  // namespace face_fit
