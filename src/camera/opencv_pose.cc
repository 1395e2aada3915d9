#include "camera/opencv_pose.h"

#include <Eigen/Core>
#include <cmath>

#include "camera/rodrigues.h"

namespace face_fit {

void rvec_tvec_from_camera_frame(const quaternion& camera_rotation, const float translation_mm[3],
                                 double rvec_out[3], double tvec_out[3]) {
    double w = camera_rotation.w, x = camera_rotation.x, y = camera_rotation.y,
           z = camera_rotation.z;
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n;
    x /= n;
    y /= n;
    z /= n;
    // D R(q), D = diag(1, -1, -1): rows 1 and 2 of R(q) negated.
    Eigen::Matrix3d r;
    r << 1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z), 2.0 * (x * z + w * y),
        -2.0 * (x * y + w * z), -(1.0 - 2.0 * (x * x + z * z)), -2.0 * (y * z - w * x),
        -2.0 * (x * z - w * y), -2.0 * (y * z + w * x), -(1.0 - 2.0 * (x * x + y * y));
    const Eigen::Vector3d rvec = rvec_from_rotation(r);
    for (int i = 0; i < 3; ++i) {
        rvec_out[i] = rvec[i];
        tvec_out[i] = translation_mm[i];
    }
}

}  // namespace face_fit
