#include "camera/camera_frame_pose.h"

namespace face_fit {

camera_frame_pose camera_frame_from_pose(const camera_pose& pose, double units_per_millimetre) {
    Eigen::Matrix3d r = pose.rotation;
    r.row(1) = -r.row(1);  // D r, D = diag(1, -1, -1): OpenCV axes -> y up, z to the viewer
    r.row(2) = -r.row(2);
    const Eigen::Vector3d t = pose.translation / units_per_millimetre;
    camera_frame_pose out;
    out.rotation = quaternion_from_rotation(r.cast<float>());
    out.translation = t.cast<float>();
    out.distance = static_cast<float>(t.norm());
    return out;
}

}  // namespace face_fit
