#include "camera/estimate_view_weighted.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Dense>

#include "camera/affine_camera_from_view.h"
#include "camera/camera_from_affine_rows.h"

namespace face_fit {
namespace {

constexpr int max_points = 68;
// The two image rows share their model points: the 2N x 8 system is two N x 4 systems with
// one matrix, solved as one N x 4 least-squares problem with two right-hand sides.
using system = Eigen::Matrix<float, Eigen::Dynamic, 4, Eigen::ColMajor, max_points, 4>;
using rhs = Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::ColMajor, max_points, 2>;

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
    system a(Eigen::Index(n), 4);
    rhs b(Eigen::Index(n), 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (!(weights[i] >= 0.0f)) {
            throw std::invalid_argument("estimate_scaled_orthographic_camera_weighted: weight");
        }
        const float s = std::sqrt(weights[i]);
        const Eigen::Index r = Eigen::Index(i);
        a.row(r) = s * model_points[i].transpose();
        b(r, 0) = s * image_points[i].x();
        b(r, 1) = s * (height - image_points[i].y());
    }
    Eigen::ColPivHouseholderQR<system> qr(a);
    const Eigen::Matrix<float, 4, 2> kk = qr.solve(b);
    Eigen::Matrix<float, 8, 1> k;
    k << kk.col(0), kk.col(1);

    return camera_from_affine_rows(k);
}

void estimate_view_weighted(int width, int height, const point2_list& image_points,
                            const model_point_list& model_points, const std::vector<float>& weights,
                            scaled_orthographic_camera& camera, view_params& view,
                            affine_camera& affine) {
    camera =
        estimate_scaled_orthographic_camera_weighted(image_points, model_points, weights, height);
    view = view_params_from_camera(camera, width, height);
    affine = affine_camera_from_view(view, width, height);
}

}  // namespace face_fit
