#include "full_fit/report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "camera/camera_frame_pose.h"
#include "camera/euler_angles.h"
#include "camera/pinhole_camera.h"
#include "camera/project_points.h"
#include "face_fit/checked_fit.h"
#include "face_fit/pose_determinable.h"
#include "face_fit/refresh_shape.h"
#include "full_fit/camera_frame_fit.h"
#include "full_fit/fit_quality.h"

namespace face_fit {
namespace {

// Model units are micrometres: the mean face is about 146000 units (146 mm) wide.
constexpr float millimetres_per_unit = 0.001f;

float rms(const std::vector<float>& c) {
    double s = 0.0;
    for (const float x : c) s += double(x) * x;
    return c.empty() ? 0.0f : float(std::sqrt(s / double(c.size())));
}

// The camera-frame fields: the pose of the fitted shape (identity and expression of this
// frame) under the pinhole camera of the options, refined from the final orthographic camera
// on the landmarks in use with their final weights.
// Returns the RMS reprojection residual of the landmarks in use under that pose (pixels), or
// a negative value when a point of the reported shape is at or behind the camera (no pinhole
// image: a focal length far too short for the face's size in the image).
float camera_frame_fields(const fit_face68& f, fit_workspace& ws, const fit_options& o,
                          const frame_model& m, const frame_weights& w, const frame_camera& c,
                          int width, int height, fit_report& r) {
    r.focal_assumed = !(o.focal_length > 0.0f);
    r.focal_length = o.focal_length > 0.0f ? o.focal_length : float(width);
    if (o.has_principal_point) {
        r.principal_point = {o.principal_point[0], o.principal_point[1]};
    } else {
        r.principal_point = {0.5f * float(width), 0.5f * float(height)};
    }
    const pinhole_camera pinhole{r.focal_length, r.principal_point[0], r.principal_point[1]};
    const camera_frame_pose pose = camera_frame_fit(f, ws, w.b.combined, c.camera, height, pinhole,
                                                    2, m.identity, m.expression_weight);
    r.camera_rotation = {pose.rotation.w, pose.rotation.x, pose.rotation.y, pose.rotation.z};
    const euler_angles a = euler_angles_of(pose.rotation);
    r.camera_yaw = a.yaw;
    r.camera_pitch = a.pitch;
    r.camera_roll = a.roll;
    for (int i = 0; i < 3; ++i) r.translation[std::size_t(i)] = pose.translation[i];
    r.distance = pose.distance;

    // The pose back in OpenCV axes and model units: p = R x + t.
    Eigen::Matrix3d rotation = rotation_matrix_of(pose.rotation);
    rotation.row(1) = -rotation.row(1);
    rotation.row(2) = -rotation.row(2);
    const Eigen::Vector3d t = pose.translation.cast<double>() * model_units_per_millimetre;
    for (Eigen::Index v = 0; v < f.current_shape.size() / 3; ++v) {
        const Eigen::Vector3d p = rotation * f.current_shape.segment<3>(3 * v).cast<double>() + t;
        if (!(p.z() > 0.0)) return -1.0f;
    }
    const model_point_list& points = ws.camera_frame.points;
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d p = rotation * points[i].head<3>().cast<double>() + t;
        const double du = pinhole.focal_length * p.x() / p.z() + pinhole.cx - f.image_points[i].x();
        const double dv = pinhole.focal_length * p.y() / p.z() + pinhole.cy - f.image_points[i].y();
        sum += du * du + dv * dv;
    }
    return points.empty() ? 0.0f : float(std::sqrt(sum / double(points.size())));
}

}  // namespace

bool make_report(const fit_face68& f, fit_workspace& ws, const fit_options& o, const frame_model& m,
                 const frame_set& set, const std::array<bool, landmark_count>& used,
                 const frame_weights& w, const frame_camera& c, const float* input,
                 const std::array<float, landmark_count>& base, int width, int height,
                 fit_report& r) {
    // All 68 points of the final shape, through the final view and frontally.
    model_point_list& all_points = ws.all_points;
    gather_model_points(f.current_shape, ws.all_ids, all_points);
    std::vector<float>& projected = ws.all_projected;
    std::vector<float>& frontal = ws.all_frontal;
    project_points(all_points, c.view, width, height, projected);
    project_frontal(all_points, c.camera, width, height, frontal);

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

    const quaternion& q = c.view.orientation;
    r.rotation = {q.w, q.x, q.y, q.z};
    const euler_angles a = euler_angles_of(q);
    r.yaw = a.yaw;
    r.pitch = a.pitch;
    r.roll = a.roll;
    r.scale = c.camera.scale;
    r.image_translation = {c.camera.scale * c.camera.tx,
                           float(height) - c.camera.scale * c.camera.ty};
    r.error = error;
    // Outer eye distance of the input, or of the fit where a corner is missing.
    auto eye_distance = [](const float* p) {
        const float ex = p[2 * 45] - p[2 * 36];
        const float ey = p[2 * 45 + 1] - p[2 * 36 + 1];
        return std::sqrt(ex * ex + ey * ey);
    };
    float eyes = base[36] > 0.0f && base[45] > 0.0f ? eye_distance(input) : 0.0f;
    if (!(eyes > 0.0f)) eyes = eye_distance(projected.data());
    r.residual = std::sqrt(2.0f * error) / eyes;
    r.landmark_set = static_cast<std::int32_t>(set.kind);
    r.used_count = static_cast<std::int32_t>(f.landmark_ids.size());
    for (std::size_t k = 0; k < std::size_t(landmark_count); ++k) r.used[k] = used[k] ? 1 : 0;
    r.weights.fill(0.0f);
    for (std::size_t i = 0; i < f.landmark_ids.size(); ++i) {
        r.weights[std::size_t(f.landmark_ids[i])] = w.b.combined[i];
    }
    std::copy_n(projected.begin(), r.fitted.size(), r.fitted.begin());
    std::copy_n(frontal.begin(), r.frontal.size(), r.frontal.begin());
    for (std::size_t i = 0; i < r.shape3d.size(); ++i) {
        r.shape3d[i] = f.current_shape[Eigen::Index(i)] * millimetres_per_unit;
    }
    std::copy_n(f.expression_coeffs.begin(), r.expression.size(), r.expression.begin());
    std::copy_n(f.shape_coeffs.begin(), r.identity.size(), r.identity.begin());
    const float camera_residual = camera_frame_fields(f, ws, o, m, w, c, width, height, r);
    if (camera_residual < 0.0f) return false;
    // The quality judges the residuals against the size of the fitted face (its eye distance
    // seen frontally), which neither moved landmarks nor the pose change.
    const float face_eyes = eye_distance_px(f.current_shape, c.camera.scale);
    r.quality = fit_quality({std::sqrt(2.0f * error) / face_eyes, camera_residual / face_eyes,
                             rotation_matrix_of(q), rms(f.shape_coeffs), rms(f.expression_coeffs)});
    // fit's own residual test: a fit it would refuse is no face, whatever the factors say.
    const point_spread spread = spread_of(input, f.landmark_ids.data(), int(f.landmark_ids.size()));
    if (!residual_plausible(error, spread)) r.quality = 0.0f;
    return true;
}

bool report_sound(const fit_report& r, const fit_face68& f) {
    auto finite = [](const auto& a) { return all_finite(a.data(), a.size()); };
    return std::isfinite(r.error) && std::isfinite(r.residual) && r.scale > 0.0f &&
           finite(r.rotation) && finite(r.fitted) && finite(r.frontal) && std::isfinite(r.scale) &&
           finite(r.image_translation) && state_finite(f) && finite(r.camera_rotation) &&
           finite(r.translation) && std::isfinite(r.distance) && finite(r.blendshapes);
}

void write_result(const fit_report& r, face_fit_result* out) {
    face_fit_result full;
    std::memset(&full, 0, sizeof full);
    full.struct_size = out->struct_size;
    full.status = FACE_FIT_OK;
    std::copy(r.rotation.begin(), r.rotation.end(), full.rotation);
    full.yaw = r.yaw;
    full.pitch = r.pitch;
    full.roll = r.roll;
    full.scale = r.scale;
    std::copy(r.image_translation.begin(), r.image_translation.end(), full.image_translation);
    full.error = r.error;
    full.residual = r.residual;
    full.quality = r.quality;
    full.landmark_set = r.landmark_set;
    full.used_count = r.used_count;
    std::copy(r.used.begin(), r.used.end(), full.used);
    std::copy(r.weights.begin(), r.weights.end(), full.weights);
    std::copy(r.fitted.begin(), r.fitted.end(), full.fitted);
    std::copy(r.frontal.begin(), r.frontal.end(), full.frontal);
    std::copy(r.shape3d.begin(), r.shape3d.end(), full.shape3d);
    std::copy(r.expression.begin(), r.expression.end(), full.expression);
    std::copy(r.identity.begin(), r.identity.end(), full.identity);
    std::copy(r.camera_rotation.begin(), r.camera_rotation.end(), full.camera_rotation);
    full.camera_yaw = r.camera_yaw;
    full.camera_pitch = r.camera_pitch;
    full.camera_roll = r.camera_roll;
    std::copy(r.translation.begin(), r.translation.end(), full.translation);
    full.distance = r.distance;
    full.focal_length = r.focal_length;
    std::copy(r.principal_point.begin(), r.principal_point.end(), full.principal_point);
    full.focal_assumed = r.focal_assumed ? 1 : 0;
    std::copy(r.shape.begin(), r.shape.end(), full.shape);
    std::copy(r.shape_sd.begin(), r.shape_sd.end(), full.shape_sd);
    full.shape_frames = r.shape_frames;
    full.shape_learned = r.shape_learned ? 1 : 0;
    full.has_neutral = r.has_neutral ? 1 : 0;
    std::copy(r.neutral_rotation.begin(), r.neutral_rotation.end(), full.neutral_rotation);
    std::copy(r.relative_rotation.begin(), r.relative_rotation.end(), full.relative_rotation);
    full.relative_yaw = r.relative_yaw;
    full.relative_pitch = r.relative_pitch;
    full.relative_roll = r.relative_roll;
    std::copy(r.blendshapes.begin(), r.blendshapes.end(), full.blendshapes);
    // Only what the caller's struct has: an older, shorter struct ends at its struct_size.
    std::memcpy(out, &full, std::min<std::size_t>(out->struct_size, sizeof full));
}

}  // namespace face_fit
