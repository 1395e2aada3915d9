#include "camera/view_matrices.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/quaternion.h"

namespace face_fit {
namespace {

float float_from_bits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// -(far + near) / (far - near) and -(2 far near) / (far - near) for near 0.1, far 1000,
// as evaluated in single precision (in double the first would round to 0xBF80068E).
const float perspective_depth_scale = float_from_bits(0xBF80068Du);   // -1.0001999
const float perspective_depth_offset = float_from_bits(0xBE4CD20Bu);  // -0.20002

}  // namespace

Eigen::Matrix4f modelview_matrix(const view_params& view) {
    if (view.camera_type == camera_type::orthographic) {
        Eigen::Matrix4f m = rotation_from_quaternion(view.orientation);
        m(0, 3) = view.tx;
        m(1, 3) = view.ty;
        return m;
    }
    Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
    t(0, 3) = view.tx;
    t(1, 3) = view.ty;
    t(2, 3) = view.tz.value();
    return t * rotation_from_quaternion(view.orientation);
}

Eigen::Matrix4f projection_matrix(const view_params& view) {
    Eigen::Matrix4f p = Eigen::Matrix4f::Zero();
    if (view.camera_type == camera_type::orthographic) {
        const float l = view.frustum.left, r = view.frustum.right;
        const float b = view.frustum.bottom, t = view.frustum.top;
        // No near and far planes: depth is only negated.
        p(0, 0) = 2.0f / (r - l);
        p(1, 1) = 2.0f / (t - b);
        p(2, 2) = -1.0f;
        p(0, 3) = -(r + l) / (r - l);
        p(1, 3) = -(t + b) / (t - b);
        p(3, 3) = 1.0f;
        return p;
    }
    const float fovy = view.fovy.value();
    const float aspect = static_cast<float>(static_cast<double>(view.image_width) /
                                            static_cast<double>(view.image_height));
    const float f = std::tan(fovy * 0.5f);
    p(0, 0) = 1.0f / (aspect * f);
    p(1, 1) = 1.0f / f;
    p(2, 2) = perspective_depth_scale;
    p(2, 3) = perspective_depth_offset;
    p(3, 2) = -1.0f;
    return p;
}

Eigen::Matrix4f viewport_matrix(int width, int height) {
    const float w = static_cast<float>(width);
    const float hn = static_cast<float>(-height);  // negate the integer, then convert
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    m(0, 0) = w * 0.5f;
    m(0, 3) = w * 0.5f + 0.0f;
    m(1, 1) = hn * 0.5f;
    m(1, 3) = hn * 0.5f + static_cast<float>(height);
    return m;
}

}  // namespace face_fit
