#include "camera/quaternion.h"

#include <cmath>

namespace face_fit {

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

quaternion quaternion_from_rotation(const Eigen::Matrix3f& r) {
    const float m00 = r(0, 0), m01 = r(0, 1), m02 = r(0, 2);
    const float m10 = r(1, 0), m11 = r(1, 1), m12 = r(1, 2);
    const float m20 = r(2, 0), m21 = r(2, 1), m22 = r(2, 2);

    // Four times the square of each component minus one; the largest is the best
    // conditioned to divide by. Strict comparisons: a tie keeps the earlier candidate.
    const float candidates[4] = {m00 + m11 + m22, m00 - m11 - m22, m11 - m00 - m22,
                                 m22 - m00 - m11};
    int pick = 0;
    for (int i = 1; i < 4; ++i) {
        if (candidates[i] > candidates[pick]) pick = i;
    }
    const float big = std::sqrt(candidates[pick] + 1.0f) * 0.5f;
    const float mult = 0.25f / big;

    switch (pick) {
        case 0:
            return {big, (m21 - m12) * mult, (m02 - m20) * mult, (m10 - m01) * mult};
        case 1:
            return {(m21 - m12) * mult, big, (m01 + m10) * mult, (m02 + m20) * mult};
        case 2:
            return {(m02 - m20) * mult, (m01 + m10) * mult, big, (m12 + m21) * mult};
        default:
            return {(m10 - m01) * mult, (m02 + m20) * mult, (m12 + m21) * mult, big};
    }
}

Eigen::Matrix4f rotation_from_quaternion(const quaternion& q) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    m(0, 0) = 1.0f - 2.0f * (y * y + z * z);
    m(0, 1) = 2.0f * (x * y - w * z);
    m(0, 2) = 2.0f * (x * z + w * y);
    m(1, 0) = 2.0f * (x * y + w * z);
    m(1, 1) = 1.0f - 2.0f * (x * x + z * z);
    m(1, 2) = 2.0f * (y * z - w * x);
    m(2, 0) = 2.0f * (x * z - w * y);
    m(2, 1) = 2.0f * (y * z + w * x);
    m(2, 2) = 1.0f - 2.0f * (x * x + y * y);
    return m;
}

}  // namespace face_fit
