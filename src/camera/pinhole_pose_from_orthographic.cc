#include "camera/pinhole_pose_from_orthographic.h"

#include <cmath>

namespace face_fit {

Eigen::Matrix3d rotation_onto_ray(const Eigen::Vector3d& ray) {
    const Eigen::Vector3d d = ray.normalized();
    // R = I + [v]x + [v]x^2 / (1 + c), v = z x d, c = z . d; well defined for c > -1.
    const Eigen::Vector3d v(-d.y(), d.x(), 0.0);
    const double c = d.z();
    Eigen::Matrix3d vx;
    vx << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return Eigen::Matrix3d::Identity() + vx + vx * vx / (1.0 + c);
}

camera_pose pinhole_pose_from_orthographic(const scaled_orthographic_camera& camera, int height,
                                           const model_point_list& model_points,
                                           const std::vector<float>& weights,
                                           const pinhole_camera& pinhole) {
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    double total = 0.0;
    for (std::size_t i = 0; i < model_points.size(); ++i) {
        const double w = weights.empty() ? 1.0 : double(weights[i]);
        c += w * model_points[i].head<3>().cast<double>();
        total += w;
    }
    c /= total;

    const Eigen::Matrix3d r = camera.rotation.cast<double>();
    const double s = camera.scale;
    const double u = s * (r.row(0).dot(c) + camera.tx);
    const double v = double(height) - s * (r.row(1).dot(c) + camera.ty);

    const double f = pinhole.focal_length;
    const double z = f / s;
    const Eigen::Vector3d centre((u - pinhole.cx) * z / f, (v - pinhole.cy) * z / f, z);

    const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
    camera_pose pose;
    pose.rotation = rotation_onto_ray(centre) * flip * r;
    pose.translation = centre - pose.rotation * c;
    return pose;
}

}  // namespace face_fit
