#include "full_fit/full_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <new>

#include "camera/euler_angles.h"
#include "camera/quaternion.h"
#include "face_fit/fit_face68.h"
#include "face_fit/refresh_shape.h"
#include "fitting/fitting_steps.h"
#include "full_fit/frame_activations.h"
#include "full_fit/frame_landmarks.h"
#include "full_fit/options.h"
#include "full_fit/report.h"
#include "full_fit/robust_camera.h"
#include "model/shape_modes.h"

namespace face_fit {

std::int32_t report_status(face_fit_result* result, std::int32_t status) noexcept {
    if (result && result->struct_size >= offsetof(face_fit_result, status) + sizeof(int32_t)) {
        result->status = status;
    }
    return status;
}

bool commits(const fit_report& r) noexcept { return r.quality >= FACE_FIT_QUALITY_THRESHOLD; }

namespace {

quaternion product(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    const double aw = a[0], ax = a[1], ay = a[2], az = a[3];
    const double bw = b[0], bx = b[1], by = b[2], bz = b[3];
    return {
        float(aw * bw - ax * bx - ay * by - az * bz), float(aw * bx + ax * bw + ay * bz - az * by),
        float(aw * by - ax * bz + ay * bw + az * bx), float(aw * bz + ax * by - ay * bx + az * bw)};
}

const shape_modes& modes() {
    static const shape_modes m = embedded_shape_modes();
    return m;
}

// The frame's learned-shape fields and what it teaches: its normal equations at its pose (the
// final camera of its steps, the landmarks in use with their final weights, the residuals
// of the shape fitted without the learned one) join the handle's sums, and the shape is
// solved again into `next`.
void learn_frame(const fit_face68& f, fit_workspace& ws, const fit_options& o,
                 const frame_weights& w, const frame_camera& c, const float* landmarks,
                 const full_fit_state& state, full_fit_state& next) {
    const shape_modes& m = modes();
    shape_camera camera;
    // The affine camera maps micrometres to pixels; the learner works in millimetres.
    camera.linear = 1000.0 * c.affine.topLeftCorner<2, 3>().cast<double>();
    camera.translation = c.affine.block<2, 1>(0, 3).cast<double>();
    camera.scale = camera.linear.row(0).norm();
    const int n = int(f.landmark_ids.size());
    std::array<double, landmark_count> weights;
    for (int i = 0; i < n; ++i) weights[std::size_t(i)] = double(w.b.combined[std::size_t(i)]);
    ws.unlearned_shape = f.identity_shape + f.expression_offset;
    shape_jacobian j;
    shape_residual r;
    shape_mode_jacobian(m, camera, f.landmark_ids.data(), weights.data(), n, j);
    mean_face_residual(ws.unlearned_shape.data(), camera, landmarks, f.landmark_ids.data(),
                       weights.data(), n, r);
    // Each frame teaches only what its own pose cannot absorb.
    project_out_pose(ws.unlearned_shape.data(), camera, f.landmark_ids.data(), weights.data(), n,
                     j, r);
    // A near face's perspective is error the learner's affine camera does not hold: with the
    // focal length given, the frame counts less as that error (the first-order pattern at
    // the frame's distance, RMS per landmark, times a factor) grows against the landmark
    // noise.
    double frame_weight = 1.0;
    if (o.focal_length > 0.0f) {
        shape_residual d;
        perspective_pattern(ws.unlearned_shape.data(), camera, f.landmark_ids.data(),
                            weights.data(), n, d);
        const double distance_mm = 0.001 * double(o.focal_length) / double(c.camera.scale);
        const double e = learner_perspective_factor * d.norm() / std::sqrt(double(n)) /
                         distance_mm / learner_landmark_sd_mm;
        if (std::isfinite(e)) frame_weight = 1.0 / (1.0 + e * e);
    }
    shape_learner learner(m.sd.cast<double>(), learner_landmark_sd_mm, o.shape_forgetting);
    learner.restore(state.shape_sums);
    if (!learner.add_frame(j, r, frame_weight)) return;  // a non-finite frame teaches nothing
    const shape_learner::solution s = learner.solve();
    if (!s.ok) return;
    next.shape_sums = learner.snapshot();
    next.shape_mm = s.value_mm;
    next.shape_sd_mm = s.sd_mm;
    next.has_shape = true;
    Eigen::Map<Eigen::VectorXf> learned(next.learned_um.data(),
                                        Eigen::Index(next.learned_um.size()));
    learned.noalias() = m.basis * (1000.0 * s.value_mm).cast<float>();
}

// The result's shape fields: the shape a frame learning it holds (0 otherwise) and its
// standard deviations (the prior's until a frame has taught it).
void shape_fields(const full_fit_state& s, bool learning, fit_report& r) {
    const shape_modes& m = modes();
    for (int k = 0; k < FACE_FIT_SHAPE_MODES; ++k) {
        const bool learned = learning && s.has_shape;
        r.shape[std::size_t(k)] = learned ? float(s.shape_mm[k]) : 0.0f;
        r.shape_sd[std::size_t(k)] = learned ? float(s.shape_sd_mm[k]) : m.sd[k];
    }
    r.shape_frames = float(s.shape_sums.weight);
    r.shape_learned = learning;
}

// The rotation relative to the neutral pose: rotation * inverse(neutral), the identity's
// angles when none is set.
void neutral_fields(const full_fit_state& s, fit_report& r) {
    r.has_neutral = s.has_neutral;
    r.neutral_rotation = s.neutral;
    const std::array<float, 4> inverse = {s.neutral[0], -s.neutral[1], -s.neutral[2],
                                          -s.neutral[3]};
    const quaternion q = product(r.rotation, inverse);
    r.relative_rotation = {q.w, q.x, q.y, q.z};
    const euler_angles a = euler_angles_of(q);
    r.relative_yaw = a.yaw;
    r.relative_pitch = a.pitch;
    r.relative_roll = a.roll;
}

// The frame itself, once the arguments have been checked: landmarks, the steps of fit in
// its order, the shape learned over the sequence, the report. Throws on allocation failure.
std::int32_t run(fit_face68& f, fit_workspace& ws, const full_fit_state& state,
                 const fit_options& o, const float* landmarks, int width, int height, fit_report& r,
                 full_fit_state& next) {
    const std::array<float, landmark_count>& base = o.weights;
    if (!enough_landmarks(base)) return FACE_FIT_TOO_FEW_LANDMARKS;
    // fit's own path (visible-half or all, robust off, no weights) runs fit's steps exactly:
    // no learned shape, fit's expression weight.
    bool all_one = true;
    for (const float x : base) all_one = all_one && x == 1.0f;
    const bool fit_path = !o.robust && all_one &&
                          (o.landmark_set == FACE_FIT_LANDMARKS_VISIBLE_HALF ||
                           o.landmark_set == FACE_FIT_LANDMARKS_ALL);
    const bool learning = o.learn_shape && !fit_path;

    // The learned shape rides on the identity of every step (and so on the fitted shape).
    const float* learned_um = learning && state.has_shape ? state.learned_um.data() : nullptr;
    const Eigen::Index size = f.identity_shape.size();
    auto with_learned = [&](const Eigen::VectorXf& v,
                            Eigen::VectorXf& out) -> const Eigen::VectorXf& {
        if (!learned_um) return v;
        out = v + Eigen::Map<const Eigen::VectorXf>(learned_um, size);
        return out;
    };
    auto identity = [&]() -> const Eigen::VectorXf& {
        return with_learned(f.identity_shape, ws.learned_identity);
    };
    if (learned_um) f.current_shape = f.expression_offset + identity();

    frame_set set;
    std::int32_t status = choose_frame_set(f, ws, landmarks, base, o.landmark_set, o.robust, width,
                                           height, state.sets, next.sets, set);
    if (status != FACE_FIT_OK) return status;
    frame_weights w(ws.frame_weights);
    w.robust = o.robust;
    std::array<bool, landmark_count> used{};
    status = take_frame_landmarks(f, set, landmarks, base, width, height, w, used);
    if (status != FACE_FIT_OK) return status;
    w.fit_priors = w.uniform && (o.landmark_set == FACE_FIT_LANDMARKS_VISIBLE_HALF ||
                                 o.landmark_set == FACE_FIT_LANDMARKS_ALL);

    frame_camera c;
    // Fit's expression weight, times the stiffness, times the factor that makes the priors
    // follow the face's pixel scale (1 and 1 on fit's path).
    auto expression_weight = [&] {
        const float stiffness = fit_path ? 1.0f : o.expression_stiffness;
        return expression_reg_weight * stiffness * prior_factor(w, c.camera.scale);
    };
    auto estimate = [&] {
        estimate_frame_camera(width, height, f.image_points, f.model_points, f.current_shape, w, c);
    };
    auto expression_step = [&] {
        refit_coeffs(ws.expression_solve, ws.expression_sums, f.image_points, f.landmark_ids,
                     c.affine, identity(), f.expression_model, expression_weight(),
                     f.expression_coeffs, f.expression_offset, w.for_steps());
    };
    auto identity_step = [&] {
        refit_coeffs(ws.identity_solve, ws.identity_sums, f.image_points, f.landmark_ids, c.affine,
                     with_learned(f.expression_offset, ws.learned_expression), f.shape_model,
                     identity_reg_weight * prior_factor(w, c.camera.scale), f.shape_coeffs,
                     f.identity_shape, w.for_steps());
    };
    auto refresh = [&] {
        refresh_shape(identity(), f.expression_offset, f.landmark_ids, f.current_shape,
                      f.model_points);
    };
    estimate();
    expression_step();
    refresh();
    for (int i = 0; i < o.iterations; ++i) {
        estimate();
        identity_step();
        expression_step();
        refresh();
    }
    if (learning) {
        // What this frame teaches, then its pose again with the shape that includes it.
        learn_frame(f, ws, o, w, c, landmarks, state, next);
        if (next.has_shape) {
            learned_um = next.learned_um.data();
            refresh();
            estimate();
        }
    }

    if (!make_report(f, ws, o, frame_model{identity(), expression_weight()}, set, used, w, c,
                     landmarks, base, width, height, r)) {
        return FACE_FIT_BEHIND_CAMERA;
    }
    frame_activations(f, identity(), c, w, height, r.quality, state.activations,
                      next.activations, r.blendshapes);
    if (learned_um) {
        // The fitter's own shape stays identity + expression; the learned shape is the state's.
        refresh_shape(f.identity_shape, f.expression_offset, f.landmark_ids, f.current_shape,
                      f.model_points);
    }
    if (!report_sound(r, f)) return FACE_FIT_NUMERIC_FAILURE;
    // A frame below the quality threshold does not commit (full_fit keeps the state as it
    // was): it teaches the shape nothing and is not the last rotation set_neutral takes.
    next.has_rotation = true;
    next.rotation = r.rotation;
    shape_fields(next, learning, r);
    neutral_fields(next, r);
    return FACE_FIT_OK;
}

}  // namespace

std::int32_t full_fit(fit_face68* fitter, fitter_storage& storage, full_fit_state& state,
                      const face_fit_options* options, const float* landmarks, int width,
                      int height, face_fit_result* result) noexcept {
    // Validate.
    if (!fitter || !fitter->ready) return report_status(result, FACE_FIT_NOT_READY);
    if (!landmarks || !result) return report_status(result, FACE_FIT_NULL_ARGUMENT);
    if (result->struct_size < result_min_size) {
        return report_status(result, FACE_FIT_BAD_STRUCT_SIZE);
    }
    fit_options o;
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
    // Fit and report: the report is built aside and copied out only when the frame is sound.
    std::int32_t status = FACE_FIT_NUMERIC_FAILURE;
    full_fit_state next = state;
    fit_report r;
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
    // Commit: only a frame plausible as a face changes the fitter. An implausible one (a
    // false detection, labels in the wrong order) is reported with its quality, and the
    // fitter, its landmark-set state and everything it has learned stay as before it, so that
    // it cannot pull the frames after it off.
    if (commits(r)) {
        state = next;
    } else {
        try {
            snapshot.restore(*fitter);
        } catch (...) {
            // As above: restoring reuses storage of the sizes the snapshot holds.
        }
    }
    write_result(r, result);
    return FACE_FIT_OK;
}

}  // namespace face_fit

namespace face_fit {

std::int32_t set_neutral(full_fit_state& state, const float* rotation) noexcept {
    std::array<float, 4> q = state.rotation;
    if (rotation) {
        std::copy_n(rotation, 4, q.begin());
    } else if (!state.has_rotation) {
        return FACE_FIT_NOT_READY;
    }
    double n = 0.0;
    for (const float x : q) n += double(x) * x;
    if (!(std::isfinite(n) && n > 0.0)) return FACE_FIT_BAD_OPTION;
    const double inv = 1.0 / std::sqrt(n);
    for (float& x : q) x = float(x * inv);
    state.neutral = q;
    state.has_neutral = true;
    return FACE_FIT_OK;
}

}  // namespace face_fit
