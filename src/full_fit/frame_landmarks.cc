#include "full_fit/frame_landmarks.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "camera/euler_angles.h"
#include "face_fit/checked_fit.h"
#include "face_fit/pose_determinable.h"
#include "face_fit/refresh_shape.h"
#include "face_fit/select_landmarks.h"

namespace face_fit {

bool enough_landmarks(const std::array<float, landmark_count>& w) {
    auto count = [&](std::initializer_list<std::pair<int, int>> ranges) {
        int n = 0;
        for (const auto& r : ranges) {
            for (int k = r.first; k <= r.second; ++k) n += w[std::size_t(k)] > 0.0f;
        }
        return n;
    };
    if (count({{0, 67}}) >= landmark_count - max_guaranteed_missing) return true;
    return count({{17, 67}}) >= min_inner_landmarks &&
           count({{17, 21}, {36, 41}}) >= min_region_landmarks &&
           count({{22, 26}, {42, 47}}) >= min_region_landmarks &&
           count({{27, 35}}) >= min_region_landmarks && count({{48, 67}}) >= min_region_landmarks;
}

namespace {

// Yaw of a first camera estimate of this frame on the inner landmarks present (17..67), with
// the shape as the previous frames left it; it chooses the landmark set. The jaw contour is
// left out because it is what the choice is about: on a face whose jaw differs from the
// model's, or whose far half a detector draws on the silhouette, it pulls the yaw towards
// frontal by several degrees.
float preliminary_yaw(const fit_face68& f, fit_workspace& ws, const float* landmarks,
                      const std::array<float, landmark_count>& base, bool robust, int width,
                      int height) {
    frame_weights w(ws.preliminary_weights);
    w.robust = robust;
    std::vector<int>& ids = ws.preliminary_ids;
    point2_list& image_points = ws.preliminary_points;
    ids.clear();
    image_points.clear();
    for (int k = 17; k < landmark_count; ++k) {
        if (base[std::size_t(k)] > 0.0f) {
            ids.push_back(k);
            image_points.emplace_back(landmarks[2 * k], landmarks[2 * k + 1]);
            w.b.base.push_back(base[std::size_t(k)]);
        }
    }
    model_point_list& model_points = ws.preliminary_model_points;
    gather_model_points(f.current_shape, ids, model_points);
    w.start();
    frame_camera c;
    estimate_frame_camera(width, height, image_points, model_points, f.current_shape, w, c);
    return euler_angles_of(c.camera.rotation).yaw;
}

}  // namespace

std::int32_t choose_frame_set(const fit_face68& f, fit_workspace& ws, const float* landmarks,
                              const std::array<float, landmark_count>& base, int requested,
                              bool robust, int width, int height, const landmark_set_state& state,
                              landmark_set_state& next, frame_set& out) {
    const bool fit_rule = requested == FACE_FIT_LANDMARKS_VISIBLE_HALF && base[27] > 0.0f &&
                          base[39] > 0.0f && base[42] > 0.0f;
    if (requested == FACE_FIT_LANDMARKS_AUTO || requested == FACE_FIT_LANDMARKS_SWITCH ||
        (requested == FACE_FIT_LANDMARKS_VISIBLE_HALF && !fit_rule)) {
        for (int k = 17; k < landmark_count; ++k) {
            if (base[std::size_t(k)] > 0.0f && !point_finite(landmarks, k)) {
                return FACE_FIT_NON_FINITE_LANDMARK;
            }
        }
        const float yaw = preliminary_yaw(f, ws, landmarks, base, robust, width, height);
        if (!std::isfinite(yaw)) return FACE_FIT_DEGENERATE_LANDMARKS;
        out.jaw_0_to_8 = jaw_half_0_to_8_for_yaw(yaw);
        if (requested == FACE_FIT_LANDMARKS_AUTO) {
            out.kind = landmark_set_kind::all;
            out.fade = true;
            out.fade_yaw = yaw;
        } else if (requested == FACE_FIT_LANDMARKS_SWITCH) {
            // The choice follows the smoothed yaw of the sequence, so that one noisy frame
            // near a threshold does not flip the set.
            const float a = auto_yaw_smoothing;
            next.auto_yaw = state.auto_has_yaw ? a * state.auto_yaw + (1.0f - a) * yaw : yaw;
            next.auto_has_yaw = true;
            next.auto_in_half = auto_uses_half(state.auto_in_half, next.auto_yaw);
            out.kind = next.auto_in_half ? landmark_set_kind::visible_half : landmark_set_kind::all;
        } else {
            out.kind = landmark_set_kind::visible_half;
        }
    } else if (requested == FACE_FIT_LANDMARKS_VISIBLE_HALF) {
        for (const int k : {27, 39, 42}) {
            if (!point_finite(landmarks, k)) return FACE_FIT_NON_FINITE_LANDMARK;
        }
        out.kind = landmark_set_kind::visible_half;
        out.jaw_0_to_8 = takes_jaw_half_0_to_8(landmarks);
    } else {
        out.kind =
            requested == FACE_FIT_LANDMARKS_ALL ? landmark_set_kind::all : landmark_set_kind::inner;
    }
    return FACE_FIT_OK;
}

std::int32_t take_frame_landmarks(fit_face68& f, const frame_set& set, const float* landmarks,
                                  const std::array<float, landmark_count>& base, int width,
                                  int height, frame_weights& w,
                                  std::array<bool, landmark_count>& used) {
    f.landmark_ids.clear();
    f.image_points.clear();
    bool all_one = true;
    for (int k = 0; k < landmark_count; ++k) {
        const std::size_t sk = std::size_t(k);
        const float weight = set.fade && on_far_contour(set.fade_yaw, k)
                                 ? base[sk] * far_contour_weight(set.fade_yaw)
                                 : base[sk];
        used[sk] = in_landmark_set(set.kind, set.jaw_0_to_8, k) && weight > 0.0f;
        if (!used[sk]) continue;
        if (!point_finite(landmarks, k)) return FACE_FIT_NON_FINITE_LANDMARK;
        f.landmark_ids.push_back(k);
        f.image_points.emplace_back(landmarks[2 * k], landmarks[2 * k + 1]);
        w.b.base.push_back(weight);
        all_one = all_one && weight == 1.0f;
    }
    // The same test as fit's: the points in use must spread in two dimensions.
    if (!pose_determinable(landmarks, f.landmark_ids.data(), int(f.landmark_ids.size()), width,
                           height)) {
        return FACE_FIT_DEGENERATE_LANDMARKS;
    }
    w.uniform = all_one && !w.robust;
    w.start();
    gather_model_points(f.current_shape, f.landmark_ids, f.model_points);
    return FACE_FIT_OK;
}

}  // namespace face_fit
