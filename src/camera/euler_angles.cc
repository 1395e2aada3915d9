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

Eigen::Matrix3d rotation_matrix_of(const quaternion& q) {
    double w = q.w, x = q.x, y = q.y, z = q.z;
    const double norm = std::sqrt(w * w + x * x + y * y + z * z);
    if (!(norm > 0.0)) return Eigen::Matrix3d::Identity();
    w /= norm;
    x /= norm;
    y /= norm;
    z /= norm;
    Eigen::Matrix3d r;
    r << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
        1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
        1 - 2 * (x * x + y * y);
    return r;
}

euler_angles euler_angles_of(const Eigen::Matrix3f& r) { return angles(r.cast<double>()); }

euler_angles euler_angles_of(const quaternion& q) { return angles(rotation_matrix_of(q)); }

}  // namespace face_fit
