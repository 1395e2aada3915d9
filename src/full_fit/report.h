#pragma once
// What a full-fit frame reports, built from the fitter after its steps, and its copy into
// the caller's face_fit_result.

#include <array>
#include <cstdint>

#include "camera/camera_frame_pose.h"
#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_workspace.h"
#include "full_fit/frame_landmarks.h"
#include "full_fit/options.h"
#include "full_fit/robust_camera.h"

namespace face_fit {

/// The fields of face_fit_result, less struct_size and status (see face_fit.h for each).
struct fit_report {
    std::array<float, 4> rotation;
    float yaw, pitch, roll;
    float scale;
    std::array<float, 2> image_translation;
    float error, residual, quality;
    std::int32_t landmark_set, used_count;
    std::array<std::uint8_t, landmark_count> used;
    std::array<float, landmark_count> weights;
    std::array<float, 2 * landmark_count> fitted, frontal;
    std::array<float, 3 * landmark_count> shape3d;
    std::array<float, 29> expression;
    std::array<float, 60> identity;
    std::array<float, 4> camera_rotation;
    float camera_yaw, camera_pitch, camera_roll;
    std::array<float, 3> translation;
    float distance;
    float focal_length;
    std::array<float, 2> principal_point;
    bool focal_assumed;
    std::array<float, FACE_FIT_SHAPE_MODES> shape, shape_sd;
    float shape_frames;
    bool shape_learned;
    bool has_neutral;
    std::array<float, 4> neutral_rotation, relative_rotation;
    float relative_yaw, relative_pitch, relative_roll;
    std::array<float, FACE_FIT_BLENDSHAPE_COUNT> blendshapes;
};

/// The shape the frame's steps fitted over: the identity (with the learned shape when one is
/// in use) and the expression's regularisation weight.
struct frame_model {
    const Eigen::VectorXf& identity;
    float expression_weight;
};

/// The report of the frame `f` has just fitted under camera `c` with weights `w` (final
/// factors combined), `input` the caller's landmarks with their weights `base`: the pose,
/// all 68 points through the final view and frontally, fit's error, the residual and quality,
/// and the camera-frame pose under the pinhole camera of `o` (its expression refit over `m`).
/// The shape and neutral-pose fields are the caller's to fill. false when that pose puts a
/// point of the fitted shape at or behind the camera (the report is then not to be used).
bool make_report(const fit_face68& f, fit_workspace& ws, const fit_options& o, const frame_model& m,
                 const frame_set& set, const std::array<bool, landmark_count>& used,
                 const frame_weights& w, const frame_camera& c, const float* input,
                 const std::array<float, landmark_count>& base, int width, int height,
                 fit_report& r);

/// Whether everything the report holds and the fitter's state are finite.
bool report_sound(const fit_report& r, const fit_face68& f);

/// The report into *out with status FACE_FIT_OK: only the first out->struct_size bytes are
/// written (a caller built against an older, shorter struct has no more), struct_size kept.
void write_result(const fit_report& r, face_fit_result* out);

}  // namespace face_fit
