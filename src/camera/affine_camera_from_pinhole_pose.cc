#include "camera/affine_camera_from_pinhole_pose.h"

namespace face_fit {

affine_camera affine_camera_from_pinhole_pose(const camera_pose& pose,
                                              const pinhole_camera& pinhole,
                                              const Eigen::Vector3d& centre) {
    const Eigen::Vector3d p = pose.rotation * centre + pose.translation;
    const double f = pinhole.focal_length;
    const double iz = 1.0 / p.z();
    Eigen::Matrix<double, 2, 3> j;
    j << f * iz, 0.0, -f * p.x() * iz * iz, 0.0, f * iz, -f * p.y() * iz * iz;
    const Eigen::Matrix<double, 2, 3> m = j * pose.rotation;
    const Eigen::Vector2d at(f * p.x() * iz + pinhole.cx, f * p.y() * iz + pinhole.cy);
    affine_camera a;
    a.topLeftCorner<2, 3>() = m.cast<float>();
    a.block<2, 1>(0, 3) = (at - m * centre).cast<float>();
    a.row(2) << 0.0f, 0.0f, 0.0f, 1.0f;
    return a;
}

}  // namespace face_fit
