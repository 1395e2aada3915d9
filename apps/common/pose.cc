#include "pose.h"

#include <algorithm>
#include <cmath>

namespace face_fit_apps {

matrix3 rotation_matrix(const std::array<float, 4>& q) {
    double w = q[0], x = q[1], y = q[2], z = q[3];
    const double norm = std::sqrt(w * w + x * x + y * y + z * z);
    if (norm > 0) {
        w /= norm;
        x /= norm;
        y /= norm;
        z /= norm;
    }
    matrix3 r;
    r[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)};
    r[1] = {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)};
    r[2] = {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
    return r;
}

euler_angles euler_degrees(const std::array<float, 4>& q) {
    const matrix3 r = rotation_matrix(q);
    const double deg = 180.0 / 3.14159265358979323846;
    euler_angles a;
    a.yaw = std::atan2(r[0][2], r[2][2]) * deg;
    a.pitch = std::asin(std::clamp(-r[1][2], -1.0, 1.0)) * deg;
    a.roll = std::atan2(r[1][0], r[1][1]) * deg;
    return a;
}

std::array<std::array<double, 2>, 3> image_axes(const std::array<float, 4>& q) {
    const matrix3 r = rotation_matrix(q);
    std::array<std::array<double, 2>, 3> axes;
    for (int c = 0; c < 3; ++c) axes[c] = {r[0][c], -r[1][c]};
    return axes;
}

double normalised_residual(float error, const float* input_points) {
    const double dx = double(input_points[2 * 45]) - input_points[2 * 36];
    const double dy = double(input_points[2 * 45 + 1]) - input_points[2 * 36 + 1];
    return std::sqrt(2.0 * error) / std::hypot(dx, dy);
}

}  // namespace face_fit_apps
