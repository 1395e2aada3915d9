#include "face_fit/checked_fit.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_with_workspace.h"
#include "face_fit/frame_state.h"
#include "face_fit/pose_determinable.h"
#include "face_fit/select_landmarks.h"

namespace face_fit {

bool all_finite(const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

bool point_finite(const float* landmarks, int k) {
    return std::isfinite(landmarks[2 * k]) && std::isfinite(landmarks[2 * k + 1]);
}

namespace {

// The finiteness of one per-frame member.
struct member_finite {
    bool& ok;
    void operator()(const std::vector<float>& v, const std::vector<float>&) const {
        ok = ok && all_finite(v.data(), v.size());
    }
    void operator()(const Eigen::VectorXf& v, const Eigen::VectorXf&) const {
        ok = ok && all_finite(v.data(), std::size_t(v.size()));
    }
    template <typename P>
    void operator()(const std::vector<P>& points, const std::vector<P>&) const {
        for (const P& p : points) ok = ok && all_finite(p.data(), std::size_t(p.size()));
    }
    void operator()(const std::vector<int>&, const std::vector<int>&) const {}
};

}  // namespace

bool state_finite(const fit_face68& f) {
    bool ok = true;
    for_each_frame_member(f, f, member_finite{ok});
    return ok;
}

namespace {

// Committing a new fitter or workspace must not fail half way.
static_assert(std::is_nothrow_move_assignable<fit_face68>::value, "");
static_assert(std::is_nothrow_move_assignable<fit_workspace>::value, "");

// The landmarks that fit reads (the set the pipeline will choose) must be finite and able to
// determine a pose. A non-finite point on the jaw half that is left out is fine: that half
// is not read. `spread` receives their spread.
bool input_sound(const float* landmarks, std::uint8_t use_all_landmarks, int width, int height,
                 point_spread& spread) {
    const landmark_set set = choose_landmarks(landmarks, use_all_landmarks);
    for (const int k : set) {
        if (!point_finite(landmarks, k)) return false;
    }
    if (!pose_determinable(landmarks, set.ids, set.count, width, height)) return false;
    spread = spread_of(landmarks, set.ids, set.count);
    return true;
}

}  // namespace

void fitter_snapshot::take(const fit_face68& f) {
    for_each_frame_member(*this, f, [](auto& to, const auto& from) { to = from; });
}

void fitter_snapshot::restore(fit_face68& f) const {
    for_each_frame_member(f, *this, [](auto& to, const auto& from) { to = from; });
}

int checked_initial(fit_face68& fitter, fitter_storage& storage, void* reserved) noexcept {
    try {
        // Built aside and moved into place once everything is allocated. A rebuild keeps the
        // coefficients and the image points, as fit_initial on the fitter itself does.
        fit_face68 built;
        built.shape_coeffs = fitter.shape_coeffs;
        built.expression_coeffs = fitter.expression_coeffs;
        built.image_points = fitter.image_points;
        if (fit_initial(built, reserved) != 0) {
            fitter.ready = false;
            return 1;
        }
        fit_workspace workspace;
        workspace.prepare(built);
        fitter_snapshot snapshot = storage.snapshot;
        snapshot.take(built);
        // Room for the largest landmark set, so that no later snapshot grows.
        snapshot.landmark_ids.reserve(68);
        snapshot.model_points.reserve(68);
        snapshot.image_points.reserve(68);
        fitter = std::move(built);
        storage.workspace = std::move(workspace);
        storage.snapshot = std::move(snapshot);
        return 0;
    } catch (...) {
        return 1;
    }
}

int checked_fit(fit_face68& fitter, fitter_storage& storage, float* rotation_out,
                float* frontal_points_out, float* error_out, int width, int height,
                float* landmarks, int iterations, std::uint8_t use_all_landmarks) noexcept {
    if (!fitter.ready) return 1;
    if (!rotation_out || !frontal_points_out || !error_out || !landmarks) return 1;
    if (width <= 0 || height <= 0) return 1;
    if (width > FACE_FIT_MAX_IMAGE_SIZE || height > FACE_FIT_MAX_IMAGE_SIZE) return 1;
    point_spread spread;
    if (!input_sound(landmarks, use_all_landmarks, width, height, spread)) return 1;

    try {
        if (!storage.workspace.prepared) storage.workspace.prepare(fitter);
        storage.snapshot.take(fitter);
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
        sound =
            fit_with_workspace(fitter, storage.workspace, rotation.data(), frontal.data(), &error,
                               width, height, fitted.data(), iterations, use_all_landmarks) == 0 &&
            std::isfinite(error) && all_finite(rotation.data(), 4) && state_finite(fitter) &&
            residual_plausible(error, spread);
        // Only the landmarks in use are written: the others keep the caller's values, which
        // may be non-finite on the jaw half that is left out.
        if (sound) {
            for (const int d : fitter.landmark_ids) {
                sound = sound && point_finite(fitted.data(), d) && point_finite(frontal.data(), d);
            }
        }
    } catch (...) {
        sound = false;
    }
    if (!sound) {
        try {
            storage.snapshot.restore(fitter);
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

int checked_clear(fit_face68& fitter, fitter_storage& storage) noexcept {
    if (!fitter.ready) return 1;
    try {
        storage.snapshot.take(fitter);
    } catch (...) {
        return 1;
    }
    try {
        return fit_clear(fitter);
    } catch (...) {
        try {
            storage.snapshot.restore(fitter);
        } catch (...) {
        }
        return 1;
    }
}

}  // namespace face_fit
