#include "camera/rodrigues.h"

#include <cmath>

namespace face_fit {

Eigen::Vector3d rvec_from_rotation(const Eigen::Matrix3d& r) {
    // Quaternion (w, v) of r from the best conditioned of its four components.
    const double tr = r.trace();
    double w;
    Eigen::Vector3d v;
    if (tr >= r(0, 0) && tr >= r(1, 1) && tr >= r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + tr);
        w = 0.25 * s;
        v << (r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) >= r(1, 1) && r(0, 0) >= r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2));
        w = (r(2, 1) - r(1, 2)) / s;
        v << 0.25 * s, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) >= r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2));
        w = (r(0, 2) - r(2, 0)) / s;
        v << (r(0, 1) + r(1, 0)) / s, 0.25 * s, (r(1, 2) + r(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1));
        w = (r(1, 0) - r(0, 1)) / s;
        v << (r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, 0.25 * s;
    }
    if (w < 0.0) {  // the angle in [0, pi]
        w = -w;
        v = -v;
    }
    const double n = v.norm();
    if (n < 1e-300) return 2.0 * v;  // no rotation (w = 1): the first-order term
    return (2.0 * std::atan2(n, w) / n) * v;
}

Eigen::Matrix3d rotation_from_rvec(const Eigen::Vector3d& rvec) {
    const double theta = rvec.norm();
    Eigen::Matrix3d k;
    k << 0.0, -rvec.z(), rvec.y(), rvec.z(), 0.0, -rvec.x(), -rvec.y(), rvec.x(), 0.0;
    if (theta < 1e-12) return Eigen::Matrix3d::Identity() + k;
    return Eigen::Matrix3d::Identity() + (std::sin(theta) / theta) * k +
           ((1.0 - std::cos(theta)) / (theta * theta)) * k * k;
}

}  // namespace face_fit
