#include "camera/opencv_pose.h"

#include <Eigen/Core>
#include <cmath>

#include "camera/rodrigues.h"

namespace face_fit {

void rvec_tvec_from_camera_frame(const quaternion& camera_rotation, const float translation_mm[3],
                                 double rvec_out[3], double tvec_out[3]) {
    // D R(q), D = diag(1, -1, -1): rows 1 and 2 of R(q) negated.
    Eigen::Matrix3d r = rotation_matrix_of(camera_rotation);
    r.row(1) = -r.row(1);
    r.row(2) = -r.row(2);
    const Eigen::Vector3d rvec = rvec_from_rotation(r);
    for (int i = 0; i < 3; ++i) {
        rvec_out[i] = rvec[i];
        tvec_out[i] = translation_mm[i];
    }
}

}  // namespace face_fit
