#include "camera/scaled_orthographic_camera.h"

#include <Eigen/Dense>
#include <stdexcept>
#include <string>

#include "camera/camera_from_affine_rows.h"

namespace face_fit {
namespace {

// Up to 68 correspondences the system lives in fixed-capacity storage (no heap); beyond that
// it is sized at run time.
constexpr int max_fixed_points = 68;
using fixed_system =
    Eigen::Matrix<float, Eigen::Dynamic, 8, Eigen::ColMajor, 2 * max_fixed_points, 8>;
using fixed_rhs = Eigen::Matrix<float, Eigen::Dynamic, 1, Eigen::ColMajor, 2 * max_fixed_points, 1>;

struct fixed_workspace {
    fixed_system a;
    fixed_rhs b;
    Eigen::ColPivHouseholderQR<fixed_system> qr;
};

template <typename System, typename Rhs, typename Qr>
scaled_orthographic_camera estimate(const point2_list& image_points,
                                    const model_point_list& model_points, bool flip, float height,
                                    System& a, Rhs& b, Qr& qr) {
    // Rows 0 and 1 of an affine camera, k = (row 0, row 1), by linear least squares. With
    // the flip the image y is measured up from the bottom edge.
    const Eigen::Index n = static_cast<Eigen::Index>(image_points.size());
    a.setZero(2 * n, 8);
    b.resize(2 * n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const model_point& x = model_points[static_cast<std::size_t>(i)];
        const point2& u = image_points[static_cast<std::size_t>(i)];
        a.template block<1, 4>(2 * i, 0) = x.transpose();
        a.template block<1, 4>(2 * i + 1, 4) = x.transpose();
        b(2 * i) = u.x();
        b(2 * i + 1) = flip ? height - u.y() : u.y();
    }
    qr.compute(a);
    const Eigen::Matrix<float, 8, 1> k = qr.solve(b);

    return camera_from_affine_rows(k);
}

}  // namespace

scaled_orthographic_camera estimate_scaled_orthographic_camera_in_place(
    const point2_list& image_points, const model_point_list& model_points,
    bool is_viewport_upsidedown, std::optional<int> viewport_height) {
    // The missing-height error is checked first, so that it is raised before anything else
    // happens whatever the sequences hold; the length check follows, before the system is
    // sized.
    if (is_viewport_upsidedown && !viewport_height) {
        throw std::runtime_error(
            "Error: If is_viewport_upsidedown is set to true, viewport_height needs to be given.");
    }
    if (image_points.size() != model_points.size()) {
        throw std::invalid_argument(
            "estimate_scaled_orthographic_camera: " + std::to_string(image_points.size()) +
            " image points but " + std::to_string(model_points.size()) + " model points");
    }
    const float height = is_viewport_upsidedown ? static_cast<float>(*viewport_height) : 0.0f;
    if (image_points.size() <= static_cast<std::size_t>(max_fixed_points)) {
        // Fixed capacity: on the stack, no heap.
        fixed_workspace ws;
        return estimate(image_points, model_points, is_viewport_upsidedown, height, ws.a, ws.b,
                        ws.qr);
    }
    Eigen::MatrixXf a;
    Eigen::VectorXf b;
    Eigen::ColPivHouseholderQR<Eigen::MatrixXf> qr;
    return estimate(image_points, model_points, is_viewport_upsidedown, height, a, b, qr);
}

scaled_orthographic_camera estimate_scaled_orthographic_camera(point2_list image_points,
                                                               model_point_list model_points,
                                                               bool is_viewport_upsidedown,
                                                               std::optional<int> viewport_height) {
    return estimate_scaled_orthographic_camera_in_place(image_points, model_points,
                                                        is_viewport_upsidedown, viewport_height);
}

}  // namespace face_fit
