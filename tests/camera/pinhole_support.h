#pragma once
// Pinhole frames with a known camera-frame pose, for the camera tests.

#include <Eigen/Geometry>
#include <cmath>

#include "camera/camera_pose.h"
#include "camera/pinhole_camera.h"
#include "camera/points.h"

namespace face_fit::testing {

/// A head in front of the camera: its rotation in the line-of-sight axes (R = Ry(yaw)
/// Rx(pitch) Rz(roll), x right, y up, z towards the viewer) and where its model origin is:
/// `distance` along the ray `off_x_deg` right and `off_y_deg` down of the optical axis.
struct pinhole_case {
    double yaw_deg, pitch_deg, roll_deg;
    double distance;  // model units
    double off_x_deg, off_y_deg;
};

inline Eigen::Matrix3d view_rotation(double yaw_deg, double pitch_deg, double roll_deg) {
    const double d = M_PI / 180.0;
    return (Eigen::AngleAxisd(yaw_deg * d, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(pitch_deg * d, Eigen::Vector3d::UnitX()) *
            Eigen::AngleAxisd(roll_deg * d, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();
}

/// D = diag(1, -1, -1): from y up, z towards the viewer to OpenCV's y down, z forward.
inline Eigen::Matrix3d opencv_flip() { return Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal(); }

/// The camera pose (OpenCV axes) of a case; the rotation is taken as given in the camera's
/// own axes, whatever the ray.
inline camera_pose pose_of(const pinhole_case& c) {
    const double d = M_PI / 180.0;
    const Eigen::Vector3d ray =
        Eigen::Vector3d(std::tan(c.off_x_deg * d), std::tan(c.off_y_deg * d), 1.0).normalized();
    return {opencv_flip() * view_rotation(c.yaw_deg, c.pitch_deg, c.roll_deg), c.distance * ray};
}

/// Projects the points under the pose, in double, rounded once to float pixels (y down).
inline point2_list project(const camera_pose& pose, const pinhole_camera& cam,
                           const model_point_list& points) {
    point2_list out;
    for (const model_point& x : points) {
        const Eigen::Vector3d p = pose.rotation * x.head<3>().cast<double>() + pose.translation;
        out.emplace_back(static_cast<float>(cam.focal_length * p.x() / p.z() + cam.cx),
                         static_cast<float>(cam.focal_length * p.y() / p.z() + cam.cy));
    }
    return out;
}

/// Angle of a^T b in degrees, from the Frobenius distance (well conditioned near 0).
inline double angle_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    const double dist = (a - b).norm();
    return 2.0 * std::asin(std::min(1.0, dist / (2.0 * std::sqrt(2.0)))) * 180.0 / M_PI;
}

}  // namespace face_fit::testing
