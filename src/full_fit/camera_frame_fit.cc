#include "full_fit/camera_frame_fit.h"

#include "camera/affine_camera_from_pinhole_pose.h"
#include "camera/pinhole_pose_from_orthographic.h"
#include "camera/refine_pinhole_pose.h"
#include "face_fit/fit_face68.h"
#include "face_fit/fit_workspace.h"
#include "face_fit/refresh_shape.h"
#include "fitting/fitting_steps.h"

namespace face_fit {
namespace {

// Pose and expression are coupled (a small turn and a little expression move the same
// landmarks), so alternating between them converges slowly; each round moves the
// expression this many times the way to its refit (over-relaxation; below 2, it converges
// whenever the plain alternation does).
constexpr float relaxation = 1.5f;

}  // namespace

camera_frame_pose camera_frame_fit(const fit_face68& f, fit_workspace& ws,
                                   const std::vector<float>& weights,
                                   const scaled_orthographic_camera& orthographic, int height,
                                   const pinhole_camera& pinhole, float prior_factor,
                                   int rounds) {
    return camera_frame_fit(f, ws, weights, orthographic, height, pinhole, rounds, f.identity_shape,
                            expression_reg_weight * prior_factor);
}

camera_frame_pose camera_frame_fit(const fit_face68& f, fit_workspace& ws,
                                   const std::vector<float>& weights,
                                   const scaled_orthographic_camera& orthographic, int height,
                                   const pinhole_camera& pinhole, int rounds,
                                   const Eigen::VectorXf& identity_shape, float expression_weight) {
    // Working copies in the fitter's storage, so that a frame allocates nothing.
    model_point_list& points = ws.camera_frame.points;
    point2_list& corrected = ws.camera_frame.corrected;
    std::vector<float>& coeffs = ws.camera_frame.coeffs;
    Eigen::VectorXf& offset = ws.camera_frame.offset;
    Eigen::VectorXf& refit = ws.camera_frame.refit;
    Eigen::VectorXf& shape = ws.camera_frame.shape;
    points = f.model_points;
    offset = f.expression_offset;
    corrected.resize(points.size());

    camera_pose pose =
        pinhole_pose_from_orthographic(orthographic, height, points, weights, pinhole);
    pose =
        refine_pinhole_pose(ws.camera_frame.refine, f.image_points, points, weights, pinhole, pose)
            .pose;

    for (int round = 0; round < rounds; ++round) {
        Eigen::Vector3d centre = Eigen::Vector3d::Zero();
        double total = 0.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double w = weights.empty() ? 1.0 : double(weights[i]);
            centre += w * points[i].head<3>().cast<double>();
            total += w;
        }
        centre /= total;
        const affine_camera affine = affine_camera_from_pinhole_pose(pose, pinhole, centre);

        // The landmarks less the perspective part of the current shape's image: an affine fit
        // to them is a pinhole fit to the landmarks, to first order in the change of shape.
        // A point at or behind the camera (a focal length far too short for the face) has no
        // image: the pose stays as it is.
        bool in_front = true;
        for (std::size_t i = 0; i < points.size() && in_front; ++i) {
            const Eigen::Vector3d p =
                pose.rotation * points[i].head<3>().cast<double>() + pose.translation;
            in_front = p.z() > 0.0;
            const Eigen::Vector2d pin(pinhole.focal_length * p.x() / p.z() + pinhole.cx,
                                      pinhole.focal_length * p.y() / p.z() + pinhole.cy);
            const Eigen::Vector2d aff = (affine.topRows<2>() * points[i]).cast<double>();
            corrected[i] = (f.image_points[i].cast<double>() - (pin - aff)).cast<float>();
        }
        if (!in_front) break;

        refit_coeffs(ws.expression_solve, ws.expression_sums, corrected, f.landmark_ids, affine,
                     identity_shape, f.expression_model, expression_weight, coeffs, refit, weights);
        offset += relaxation * (refit - offset);  // the offset is linear in the coefficients
        refresh_shape(identity_shape, offset, f.landmark_ids, shape, points);
        pose = refine_pinhole_pose(ws.camera_frame.refine, f.image_points, points, weights, pinhole,
                                   pose)
                   .pose;
    }
    return camera_frame_from_pose(pose);
}

}  // namespace face_fit
