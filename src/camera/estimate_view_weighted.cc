#include "camera/estimate_view_weighted.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <Eigen/Dense>

#include "camera/affine_camera_from_view.h"

namespace face_fit {
namespace {

constexpr int max_points = 68;
using system = Eigen::Matrix<float, Eigen::Dynamic, 8, Eigen::ColMajor, 2 * max_points, 8>;
using rhs = Eigen::Matrix<float, Eigen::Dynamic, 1, Eigen::ColMajor, 2 * max_points, 1>;

}  // namespace

scaled_orthographic_camera estimate_scaled_orthographic_camera_weighted(
    const point2_list& image_points, const model_point_list& model_points,
    const std::vector<float>& weights, int viewport_height) {
    const std::size_t n = image_points.size();
    if (model_points.size() != n || weights.size() != n || n > std::size_t(max_points)) {
        throw std::invalid_argument("estimate_scaled_orthographic_camera_weighted: sizes");
    }
    // Each landmark's two equations are scaled by sqrt(w): least squares then minimises the
    // weighted sum of squared residuals.
    const float height = static_cast<float>(viewport_height);
    system a;
    rhs b;
    a.setZero(2 * Eigen::Index(n), 8);
    b.resize(2 * Eigen::Index(n));
    for (std::size_t i = 0; i < n; ++i) {
        if (!(weights[i] >= 0.0f)) {
            throw std::invalid_argument("estimate_scaled_orthographic_camera_weighted: weight");
        }
        const float s = std::sqrt(weights[i]);
        const Eigen::Index r = 2 * Eigen::Index(i);
        a.block<1, 4>(r, 0) = s * model_points[i].transpose();
        a.block<1, 4>(r + 1, 4) = s * model_points[i].transpose();
        b(r) = s * image_points[i].x();
        b(r + 1) = s * (height - image_points[i].y());
    }
    Eigen::ColPivHouseholderQR<system> qr(a);
    const Eigen::Matrix<float, 8, 1> k = qr.solve(b);

    const Eigen::Vector3f row0 = k.segment<3>(0);
    const Eigen::Vector3f row1 = k.segment<3>(4);
    const float scale = (row0.norm() + row1.norm()) * 0.5f;
    Eigen::Vector3f r0 = row0;
    Eigen::Vector3f r1 = row1;
    if (r0.squaredNorm() > 0.0f) r0.normalize();
    if (r1.squaredNorm() > 0.0f) r1.normalize();
    Eigen::Matrix3f m;
    m.row(0) = r0.transpose();
    m.row(1) = r1.transpose();
    m.row(2) = r0.cross(r1).transpose();
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3f rot;
    if (svd.info() != Eigen::Success) {
        // Non-finite input: U and V are left unset; the rotation is NaN instead.
        rot.setConstant(std::numeric_limits<float>::quiet_NaN());
    } else {
        Eigen::Matrix3f u = svd.matrixU();
        const Eigen::Matrix3f v = svd.matrixV();
        rot = u * v.transpose();
        if (rot.determinant() < 0.0f) {
            u.row(2) = -u.row(2);
            rot = u * v.transpose();
        }
    }
    scaled_orthographic_camera camera;
    camera.rotation = rot;
    camera.tx = k(3) / scale;
    camera.ty = k(7) / scale;
    camera.scale = scale;
    return camera;
}

void estimate_view_weighted(int width, int height, const point2_list& image_points,
                            const model_point_list& model_points,
                            const std::vector<float>& weights,
                            scaled_orthographic_camera& camera, view_params& view,
                            affine_camera& affine) {
    camera = estimate_scaled_orthographic_camera_weighted(image_points, model_points, weights,
                                                          height);
    view = view_params_from_camera(camera, width, height);
    affine = affine_camera_from_view(view, width, height);
}

}  // namespace face_fit
