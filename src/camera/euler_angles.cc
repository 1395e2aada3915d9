#include "camera/euler_angles.h"

#include <algorithm>
#include <cmath>

namespace face_fit {
namespace {

euler_angles angles(const Eigen::Matrix3d& r) {
    const double deg = 180.0 / 3.14159265358979323846;
    return {static_cast<float>(std::atan2(r(0, 2), r(2, 2)) * deg),
            static_cast<float>(std::asin(std::clamp(-r(1, 2), -1.0, 1.0)) * deg),
            static_cast<float>(std::atan2(r(1, 0), r(1, 1)) * deg)};
}

}  // namespace

euler_angles euler_angles_of(const Eigen::Matrix3f& r) { return angles(r.cast<double>()); }

euler_angles euler_angles_of(const quaternion& q) { return angles(rotation_matrix_of(q)); }

}  // namespace face_fit
