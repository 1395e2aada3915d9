#include "face_fit/full_fit.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include <Eigen/Dense>

#include "camera/affine_camera_from_view.h"
#include "camera/estimate_view.h"
#include "camera/estimate_view_weighted.h"
#include "camera/euler_angles.h"
#include "camera/project_points.h"
#include "camera/view_params.h"
#include "face_fit/camera_frame_fit.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_quality.h"
#include "face_fit/full_fit_options.h"
#include "face_fit/landmark_set.h"
#include "face_fit/pose_determinable.h"
#include "face_fit/refresh_shape.h"
#include "face_fit/select_landmarks.h"
#include "fitting/fitting_steps.h"
#include "fitting/robust_weights.h"
#include "fitting/weighted_fitting_steps.h"

namespace face_fit {
namespace {

constexpr int landmark_count = 68;
// Model units are micrometres: the mean face is about 146000 units (146 mm) wide.
constexpr float millimetres_per_unit = 0.001f;
// Reweighting rounds of each robust camera estimate.
constexpr int robust_rounds = 3;

bool point_finite(const float* l, int k) {
    return std::isfinite(l[2 * k]) && std::isfinite(l[2 * k + 1]);
}

// Up to max_guaranteed_missing missing landmarks a frame always has enough (whether its
// points determine a pose is pose_determinable's to say); beyond that, the inner landmarks
// and each region that fixes the pose need min_inner_landmarks and min_region_landmarks.
bool enough_landmarks(const std::array<float, landmark_count>& w) {
    auto count = [&](std::initializer_list<std::pair<int, int>> ranges) {
        int n = 0;
        for (const auto& r : ranges) {
            for (int k = r.first; k <= r.second; ++k) n += w[k] > 0.0f;
        }
        return n;
    };
    if (count({{0, 67}}) >= landmark_count - max_guaranteed_missing) return true;
    return count({{17, 67}}) >= min_inner_landmarks &&
           count({{17, 21}, {36, 41}}) >= min_region_landmarks &&
           count({{22, 26}, {42, 47}}) >= min_region_landmarks &&
           count({{27, 35}}) >= min_region_landmarks && count({{48, 67}}) >= min_region_landmarks;
}

// Everything one frame works with beside the fitter; the weight vectors and solve storage
// are the fitter's workspace, so a frame allocates nothing.
struct frame_work {
    frame_work(fit_workspace& ws_, fit_workspace::weight_buffers& b)
        : ws(ws_),
          base_weights(b.base),
          robust_factor(b.robust),
          weights(b.combined),
          residuals(b.residuals),
          scratch(b.scratch) {
        base_weights.clear();
        robust_factor.clear();
        weights.clear();
    }
    fit_workspace& ws;
    int width = 0, height = 0;
    bool robust = false;
    bool unweighted = true;             // every weight 1 and not robust: the exact steps of fit
    std::vector<float>& base_weights;   // per used landmark, the caller's weight
    std::vector<float>& robust_factor;  // per used landmark
    std::vector<float>& weights;        // base * robust
    std::vector<float>& residuals;      // per used landmark, in eye distances
    std::vector<float>& scratch;        // the residuals reordered for their median
    scaled_orthographic_camera camera{};
    view_params view;
    affine_camera affine;
};

void combine_weights(frame_work& w) {
    for (std::size_t i = 0; i < w.weights.size(); ++i) {
        w.weights[i] = w.base_weights[i] * w.robust_factor[i];
    }
}

// Eye distance of the current shape in pixels under the camera: the scale of the residuals.
float eye_distance_px(const Eigen::VectorXf& shape, float scale) {
    return scale * (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();
}

// Camera estimate of the frame. Robust: reweighting rounds, each weighting landmark i by
// the Cauchy weight of its residual under the previous camera, in eye distances, at the
// scale cauchy_scale gives for the frame's residuals.
void estimate(const point2_list& image_points, const model_point_list& model_points,
              const Eigen::VectorXf& shape, frame_work& w) {
    if (w.unweighted) {
        estimate_view(w.width, w.height, image_points, model_points, w.camera, w.view, w.affine);
        return;
    }
    const int rounds = w.robust ? robust_rounds : 0;
    w.residuals.resize(image_points.size());
    for (int round = 0;; ++round) {
        combine_weights(w);
        w.camera = estimate_scaled_orthographic_camera_weighted(image_points, model_points,
                                                                w.weights, w.height);
        if (round == rounds) break;
        const float eye = eye_distance_px(shape, w.camera.scale);
        const Eigen::Matrix<float, 2, 3> r = w.camera.rotation.topRows<2>();
        for (std::size_t i = 0; i < image_points.size(); ++i) {
            const Eigen::Vector2f x = r * model_points[i].head<3>();
            const float u = w.camera.scale * (x.x() + w.camera.tx);
            const float v = w.camera.scale * (x.y() + w.camera.ty);
            const float du = u - image_points[i].x();
            const float dv = v - (float(w.height) - image_points[i].y());
            w.residuals[i] = std::sqrt(du * du + dv * dv) / eye;
        }
        const float c = cauchy_scale(w.residuals, w.scratch);
        for (std::size_t i = 0; i < image_points.size(); ++i) {
            const float e = w.residuals[i];
            w.robust_factor[i] = std::isfinite(e) ? cauchy_weight(e, c) : 1.0f;
        }
    }
    w.view = view_params_from_camera(w.camera, w.width, w.height);
    w.affine = affine_camera_from_view(w.view, w.width, w.height);
}

void expression_step(fit_face68& f, const frame_work& w) {
    if (w.unweighted) {
        refit_coeffs(w.ws.expression_solve, w.ws.expression_sums, f.image_points, f.landmark_ids,
                     w.affine, f.identity_shape, f.expression_model, expression_reg_weight,
                     f.expression_coeffs, f.expression_offset);
    } else {
        fit_expression_step_weighted(w.ws.weighted_expression_solve, f.image_points, f.landmark_ids,
                                     w.weights, w.affine, f.identity_shape, f.expression_model,
                                     f.expression_coeffs, f.expression_offset);
    }
}

void identity_step(fit_face68& f, const frame_work& w) {
    if (w.unweighted) {
        refit_coeffs(w.ws.identity_solve, w.ws.identity_sums, f.image_points, f.landmark_ids,
                     w.affine, f.expression_offset, f.shape_model, identity_reg_weight,
                     f.shape_coeffs, f.identity_shape);
    } else {
        fit_identity_step_weighted(w.ws.weighted_identity_solve, f.image_points, f.landmark_ids,
                                   w.weights, w.affine, f.expression_offset, f.shape_model,
                                   f.shape_coeffs, f.identity_shape);
    }
}

// Yaw of a first camera estimate of this frame on the inner landmarks present (17..67), with
// the shape as the previous frames left it; it chooses the landmark set. The jaw contour is
// left out because it is what the choice is about: on a face whose jaw differs from the
// model's, or whose far half a detector draws on the silhouette, it pulls the yaw towards
// frontal by several degrees.
float preliminary_yaw(const fit_face68& f, fit_workspace& ws, const float* landmarks,
                      const std::array<float, landmark_count>& base, bool robust, int width,
                      int height) {
    frame_work w(ws, ws.preliminary_weights);
    w.width = width;
    w.height = height;
    w.robust = robust;
    w.unweighted = false;
    std::vector<int>& ids = ws.preliminary_ids;
    point2_list& image_points = ws.preliminary_points;
    ids.clear();
    image_points.clear();
    for (int k = 17; k < landmark_count; ++k) {
        if (base[k] > 0.0f) {
            ids.push_back(k);
            image_points.emplace_back(landmarks[2 * k], landmarks[2 * k + 1]);
            w.base_weights.push_back(base[k]);
        }
    }
    model_point_list& model_points = ws.preliminary_model_points;
    gather_model_points(f.current_shape, ids, model_points);
    w.robust_factor.assign(w.base_weights.size(), 1.0f);
    w.weights.resize(w.base_weights.size());
    estimate(image_points, model_points, f.current_shape, w);
    return euler_angles_of(w.camera.rotation).yaw;
}

bool all_finite(const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

bool state_finite(const fit_face68& f) {
    return all_finite(f.shape_coeffs.data(), f.shape_coeffs.size()) &&
           all_finite(f.expression_coeffs.data(), f.expression_coeffs.size()) &&
           all_finite(f.current_shape.data(), std::size_t(f.current_shape.size())) &&
           all_finite(f.identity_shape.data(), std::size_t(f.identity_shape.size())) &&
           all_finite(f.expression_offset.data(), std::size_t(f.expression_offset.size()));
}

float rms(const std::vector<float>& c) {
    double s = 0.0;
    for (const float x : c) s += double(x) * x;
    return c.empty() ? 0.0f : float(std::sqrt(s / double(c.size())));
}

// The camera-frame fields: the pose of the fitted shape (identity and expression of this
// frame) under the pinhole camera of the options, refined from the final orthographic camera
// on the landmarks in use with their final weights.
void fill_camera_fields(face_fit_result& r, const face_fit_options& o, int width, int height,
                        const fit_face68& f, const frame_work& w) {
    r.focal_assumed = o.focal_length > 0.0f ? 0 : 1;
    r.focal_length = o.focal_length > 0.0f ? o.focal_length : float(width);
    if (o.has_principal_point) {
        r.principal_point[0] = o.principal_point[0];
        r.principal_point[1] = o.principal_point[1];
    } else {
        r.principal_point[0] = 0.5f * float(width);
        r.principal_point[1] = 0.5f * float(height);
    }
    const pinhole_camera pinhole{r.focal_length, r.principal_point[0], r.principal_point[1]};
    const std::vector<float> unit_weights;  // empty: every weight 1
    const camera_frame_pose pose = camera_frame_fit(
        f, w.ws, w.unweighted ? unit_weights : w.weights, w.camera, height, pinhole);
    r.camera_rotation[0] = pose.rotation.w;
    r.camera_rotation[1] = pose.rotation.x;
    r.camera_rotation[2] = pose.rotation.y;
    r.camera_rotation[3] = pose.rotation.z;
    const euler_angles a = euler_angles_of(pose.rotation);
    r.camera_yaw = a.yaw;
    r.camera_pitch = a.pitch;
    r.camera_roll = a.roll;
    for (int i = 0; i < 3; ++i) r.translation[i] = pose.translation[i];
    r.distance = pose.distance;
}

}  // namespace

std::int32_t report_status(face_fit_result* result, std::int32_t status) noexcept {
    if (result && result->struct_size >= offsetof(face_fit_result, status) + sizeof(int32_t)) {
        result->status = status;
    }
    return status;
}

namespace {

// The frame itself, once the arguments have been checked; throws on allocation failure.
std::int32_t run(fit_face68& f, fit_workspace& ws, const full_fit_state& state,
                 const face_fit_options& o, const float* landmarks, int width, int height,
                 face_fit_result& r, full_fit_state& next) {
    std::array<float, landmark_count> base;
    for (int k = 0; k < landmark_count; ++k) base[k] = o.weights ? o.weights[k] : 1.0f;
    if (!enough_landmarks(base)) return FACE_FIT_TOO_FEW_LANDMARKS;

    // The set. visible-half takes fit's jaw choice when 27, 39 and 42 are present; auto and
    // visible-half without them decide from a first camera estimate on the inner landmarks.
    landmark_set_kind set = landmark_set_kind::all;
    bool jaw_0_to_8 = true;
    const int requested = o.landmark_set;
    const bool fit_rule = requested == FACE_FIT_LANDMARKS_VISIBLE_HALF && base[27] > 0.0f &&
                          base[39] > 0.0f && base[42] > 0.0f;
    if (requested == FACE_FIT_LANDMARKS_AUTO ||
        (requested == FACE_FIT_LANDMARKS_VISIBLE_HALF && !fit_rule)) {
        for (int k = 17; k < landmark_count; ++k) {
            if (base[k] > 0.0f && !point_finite(landmarks, k)) return FACE_FIT_NON_FINITE_LANDMARK;
        }
        const float yaw = preliminary_yaw(f, ws, landmarks, base, o.robust != 0, width, height);
        if (!std::isfinite(yaw)) return FACE_FIT_DEGENERATE_LANDMARKS;
        jaw_0_to_8 = jaw_half_0_to_8_for_yaw(yaw);
        if (requested == FACE_FIT_LANDMARKS_AUTO) {
            // The choice follows the smoothed yaw of the sequence, so that one noisy frame
            // near a threshold does not flip the set.
            const float a = auto_yaw_smoothing;
            next.auto_yaw = state.auto_has_yaw ? a * state.auto_yaw + (1.0f - a) * yaw : yaw;
            next.auto_has_yaw = true;
            next.auto_in_half = auto_uses_half(state.auto_in_half, next.auto_yaw);
            set = next.auto_in_half ? landmark_set_kind::visible_half : landmark_set_kind::all;
        } else {
            set = landmark_set_kind::visible_half;
        }
    } else if (requested == FACE_FIT_LANDMARKS_VISIBLE_HALF) {
        for (const int k : {27, 39, 42}) {
            if (!point_finite(landmarks, k)) return FACE_FIT_NON_FINITE_LANDMARK;
        }
        set = landmark_set_kind::visible_half;
        jaw_0_to_8 = takes_jaw_half_0_to_8(landmarks);
    } else {
        set =
            requested == FACE_FIT_LANDMARKS_ALL ? landmark_set_kind::all : landmark_set_kind::inner;
    }

    frame_work w(ws, ws.frame_weights);
    w.width = width;
    w.height = height;
    w.robust = o.robust != 0;
    std::array<bool, landmark_count> used{};
    f.landmark_ids.clear();
    f.image_points.clear();
    for (int k = 0; k < landmark_count; ++k) {
        used[k] = in_landmark_set(set, jaw_0_to_8, k) && base[k] > 0.0f;
        if (!used[k]) continue;
        if (!point_finite(landmarks, k)) return FACE_FIT_NON_FINITE_LANDMARK;
        f.landmark_ids.push_back(k);
        f.image_points.emplace_back(landmarks[2 * k], landmarks[2 * k + 1]);
        w.base_weights.push_back(base[k]);
        w.unweighted = w.unweighted && base[k] == 1.0f;
    }
    // The same test as fit's: the points in use must spread in two dimensions.
    if (!pose_determinable(landmarks, f.landmark_ids.data(), int(f.landmark_ids.size()), width,
                           height)) {
        return FACE_FIT_DEGENERATE_LANDMARKS;
    }
    w.unweighted = w.unweighted && !w.robust;
    w.robust_factor.assign(w.base_weights.size(), 1.0f);
    w.weights.assign(w.base_weights.begin(), w.base_weights.end());
    gather_model_points(f.current_shape, f.landmark_ids, f.model_points);

    // The steps of fit, in its order.
    estimate(f.image_points, f.model_points, f.current_shape, w);
    expression_step(f, w);
    refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids, f.current_shape,
                  f.model_points);
    for (int i = 0; i < o.iterations; ++i) {
        estimate(f.image_points, f.model_points, f.current_shape, w);
        identity_step(f, w);
        expression_step(f, w);
        refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids, f.current_shape,
                      f.model_points);
    }
    if (!w.unweighted) combine_weights(w);

    // All 68 points of the final shape, through the final view and frontally.
    model_point_list& all_points = ws.all_points;
    gather_model_points(f.current_shape, ws.all_ids, all_points);
    std::vector<float>& projected = ws.all_projected;
    std::vector<float>& frontal = ws.all_frontal;
    project_points(all_points, w.view, width, height, projected);
    project_frontal(all_points, w.camera, width, height, frontal);

    // The error as fit measures it: over the landmarks in use, in their order, unweighted.
    float e = 0.0f;
    for (std::size_t i = 0; i < f.image_points.size(); ++i) {
        const int d = f.landmark_ids[i];
        const float dx = f.image_points[i].x() - projected[2 * d];
        e += dx * dx;
        const float dy = f.image_points[i].y() - projected[2 * d + 1];
        e += dy * dy;
    }
    const float error = e / static_cast<float>(2 * f.image_points.size());

    r.rotation[0] = w.view.orientation.w;
    r.rotation[1] = w.view.orientation.x;
    r.rotation[2] = w.view.orientation.y;
    r.rotation[3] = w.view.orientation.z;
    const euler_angles a = euler_angles_of(w.view.orientation);
    r.yaw = a.yaw;
    r.pitch = a.pitch;
    r.roll = a.roll;
    r.scale = w.camera.scale;
    r.image_translation[0] = w.camera.scale * w.camera.tx;
    r.image_translation[1] = float(height) - w.camera.scale * w.camera.ty;
    r.error = error;
    // Outer eye distance of the input, or of the fit where a corner is missing.
    auto eye_distance = [](const float* p) {
        const float ex = p[2 * 45] - p[2 * 36];
        const float ey = p[2 * 45 + 1] - p[2 * 36 + 1];
        return std::sqrt(ex * ex + ey * ey);
    };
    float eyes = base[36] > 0.0f && base[45] > 0.0f ? eye_distance(landmarks) : 0.0f;
    if (!(eyes > 0.0f)) eyes = eye_distance(projected.data());
    r.residual = std::sqrt(2.0f * error) / eyes;
    r.landmark_set = static_cast<int32_t>(set);
    r.used_count = static_cast<int32_t>(f.landmark_ids.size());
    for (int k = 0; k < landmark_count; ++k) {
        r.used[k] = used[k] ? 1 : 0;
        r.weights[k] = 0.0f;
    }
    for (std::size_t i = 0; i < f.landmark_ids.size(); ++i) {
        r.weights[f.landmark_ids[i]] = w.unweighted ? 1.0f : w.weights[i];
    }
    std::memcpy(r.fitted, projected.data(), sizeof r.fitted);
    std::memcpy(r.frontal, frontal.data(), sizeof r.frontal);
    for (int i = 0; i < 3 * landmark_count; ++i) {
        r.shape3d[i] = f.current_shape[i] * millimetres_per_unit;
    }
    std::memcpy(r.expression, f.expression_coeffs.data(), sizeof r.expression);
    std::memcpy(r.identity, f.shape_coeffs.data(), sizeof r.identity);
    // The quality judges the residual against the size of the fitted face (its eye distance
    // seen frontally), which neither moved landmarks nor the pose change.
    const float face_eyes = eye_distance_px(f.current_shape, w.camera.scale);
    r.quality =
        fit_quality({std::sqrt(2.0f * error) / face_eyes, rotation_matrix_of(w.view.orientation),
                     rms(f.shape_coeffs), rms(f.expression_coeffs)});
    fill_camera_fields(r, o, width, height, f, w);

    const bool sound = std::isfinite(error) && std::isfinite(r.residual) && w.camera.scale > 0.0f &&
                       all_finite(r.rotation, 4) && all_finite(r.fitted, 136) &&
                       all_finite(r.frontal, 136) && all_finite(&r.scale, 3) && state_finite(f) &&
                       all_finite(r.camera_rotation, 4) && all_finite(r.translation, 3) &&
                       std::isfinite(r.distance);
    return sound ? FACE_FIT_OK : FACE_FIT_NUMERIC_FAILURE;
}

}  // namespace

std::int32_t full_fit(fit_face68* fitter, fitter_storage& storage, full_fit_state& state,
                      const face_fit_options* options, const float* landmarks, int width,
                      int height, face_fit_result* result) noexcept {
    if (!fitter || !fitter->ready) return report_status(result, FACE_FIT_NOT_READY);
    if (!landmarks || !result) return report_status(result, FACE_FIT_NULL_ARGUMENT);
    if (result->struct_size < result_min_size) {
        return report_status(result, FACE_FIT_BAD_STRUCT_SIZE);
    }
    face_fit_options o;
    const face_fit_status read = read_options(options, o);
    if (read != FACE_FIT_OK) return report_status(result, read);
    if (width <= 0 || height <= 0 || width > FACE_FIT_MAX_IMAGE_SIZE ||
        height > FACE_FIT_MAX_IMAGE_SIZE) {
        return report_status(result, FACE_FIT_BAD_SIZE);
    }

    fitter_snapshot& snapshot = storage.snapshot;
    try {
        if (!storage.workspace.prepared) storage.workspace.prepare(*fitter);
        snapshot.take(*fitter);
    } catch (...) {
        return report_status(result, FACE_FIT_OUT_OF_MEMORY);  // nothing has changed yet
    }
    std::int32_t status = FACE_FIT_NUMERIC_FAILURE;
    full_fit_state next = state;
    // The result is built aside and copied out only when the frame is sound.
    face_fit_result r;
    std::memset(&r, 0, sizeof r);
    try {
        status = run(*fitter, storage.workspace, state, o, landmarks, width, height, r, next);
    } catch (const std::bad_alloc&) {
        status = FACE_FIT_OUT_OF_MEMORY;
    } catch (...) {
        status = FACE_FIT_NUMERIC_FAILURE;
    }
    if (status != FACE_FIT_OK) {
        try {
            snapshot.restore(*fitter);
        } catch (...) {
            // Restoring reuses storage of the sizes the snapshot holds; see checked_fit.
        }
        return report_status(result, status);
    }
    state = next;
    r.struct_size = result->struct_size;
    r.status = FACE_FIT_OK;
    std::memcpy(result, &r, sizeof r);  // struct_size >= sizeof r: later fields untouched
    return FACE_FIT_OK;
}

}  // namespace face_fit
