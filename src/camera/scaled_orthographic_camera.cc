#include "camera/scaled_orthographic_camera.h"

#include <Eigen/Dense>
#include <Eigen/Cholesky>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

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

scaled_orthographic_camera camera_from_affine_rows(const Eigen::Matrix<float, 8, 1>& k) {
    // Scale from the row lengths before they are normalised.
    const Eigen::Vector3f row0 = k.segment<3>(0);
    const Eigen::Vector3f row1 = k.segment<3>(4);
    const float scale = (row0.norm() + row1.norm()) * 0.5f;

    Eigen::Vector3f r0 = row0;
    Eigen::Vector3f r1 = row1;
    if (r0.squaredNorm() > 0.0f) r0.normalize();
    if (r1.squaredNorm() > 0.0f) r1.normalize();
    const Eigen::Vector3f r2 = r0.cross(r1);

    // Nearest orthogonal matrix; a reflection is turned into a rotation by negating the
    // third row of U, which negates the third row of R and keeps the two image rows.
    Eigen::Matrix3f m;
    m.row(0) = r0.transpose();
    m.row(1) = r1.transpose();
    m.row(2) = r2.transpose();
    Eigen::JacobiSVD<Eigen::Matrix3f> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3f r;
    if (svd.info() != Eigen::Success) {
        // A non-finite system (coordinates so large that the products overflow): the
        // decomposition leaves U and V unset, so the rotation is NaN, not what they held.
        r.setConstant(std::numeric_limits<float>::quiet_NaN());
    } else {
        Eigen::Matrix3f u = svd.matrixU();
        const Eigen::Matrix3f v = svd.matrixV();
        r = u * v.transpose();
        if (r.determinant() < 0.0f) {
            u.row(2) = -u.row(2);
            r = u * v.transpose();
        }
    }

    scaled_orthographic_camera camera;
    camera.rotation = r;
    camera.tx = k(3) / scale;
    camera.ty = k(7) / scale;
    camera.scale = scale;
    return camera;
}

namespace {

// The two image rows share their model points: the 2N x 8 system is two N x 4 systems with
// one matrix, solved as one N x 4 least-squares problem with two right-hand sides.
using weighted_system =
    Eigen::Matrix<float, Eigen::Dynamic, 4, Eigen::ColMajor, max_fixed_points, 4>;
using weighted_rhs = Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::ColMajor, max_fixed_points, 2>;

}  // namespace

scaled_orthographic_camera estimate_scaled_orthographic_camera_weighted(
    const point2_list& image_points, const model_point_list& model_points,
    const std::vector<float>& weights, int viewport_height) {
    const std::size_t n = image_points.size();
    if (model_points.size() != n || weights.size() != n || n > std::size_t(max_fixed_points)) {
        throw std::invalid_argument("estimate_scaled_orthographic_camera_weighted: sizes");
    }
    // Each landmark's two equations are scaled by sqrt(w): least squares then minimises the
    // weighted sum of squared residuals.
    const float height = static_cast<float>(viewport_height);
    weighted_system a(Eigen::Index(n), 4);
    weighted_rhs b(Eigen::Index(n), 2);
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
    Eigen::ColPivHouseholderQR<weighted_system> qr(a);
    const Eigen::Matrix<float, 4, 2> kk = qr.solve(b);
    Eigen::Matrix<float, 8, 1> k;
    k << kk.col(0), kk.col(1);

    return camera_from_affine_rows(k);
}

scaled_orthographic_camera estimate_scaled_orthographic_camera_centred(
    const point2_list& image_points, const model_point_list& model_points,
    const std::vector<float>& weights, int viewport_height) {
    const std::size_t n = image_points.size();
    if (model_points.size() != n || weights.size() != n || n > std::size_t(max_fixed_points)) {
        throw std::invalid_argument("estimate_scaled_orthographic_camera_centred: sizes");
    }
    const double height = static_cast<double>(viewport_height);
    double total = 0.0;
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    Eigen::Vector2d image_centre = Eigen::Vector2d::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        if (!(weights[i] >= 0.0f)) {
            throw std::invalid_argument("estimate_scaled_orthographic_camera_centred: weight");
        }
        const double w = weights[i];
        total += w;
        centre += w * model_points[i].head<3>().cast<double>();
        image_centre += w * Eigen::Vector2d(image_points[i].x(), height - image_points[i].y());
    }
    if (total > 0.0) {
        centre /= total;
        image_centre /= total;
        // S = sum w (X - c)(X - c)^T, g = sum w (X - c)(u - u_c)^T: rows = (S^-1 g)^T. The
        // sums in scalars (small fixed-size products go through general kernels).
        double s00 = 0, s10 = 0, s11 = 0, s20 = 0, s21 = 0, s22 = 0;
        double g00 = 0, g10 = 0, g20 = 0, g01 = 0, g11 = 0, g21 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = weights[i];
            const double x = double(model_points[i].x()) - centre.x();
            const double y = double(model_points[i].y()) - centre.y();
            const double z = double(model_points[i].z()) - centre.z();
            const double u = double(image_points[i].x()) - image_centre.x();
            const double v = height - double(image_points[i].y()) - image_centre.y();
            const double wx = w * x, wy = w * y, wz = w * z;
            s00 += wx * x;
            s10 += wy * x;
            s11 += wy * y;
            s20 += wz * x;
            s21 += wz * y;
            s22 += wz * z;
            g00 += wx * u;
            g10 += wy * u;
            g20 += wz * u;
            g01 += wx * v;
            g11 += wy * v;
            g21 += wz * v;
        }
        Eigen::Matrix3d s;
        s << s00, s10, s20, s10, s11, s21, s20, s21, s22;
        Eigen::Matrix<double, 3, 2> g;
        g << g00, g01, g10, g11, g20, g21;
        const Eigen::LLT<Eigen::Matrix3d, Eigen::Lower> llt(s);
        if (llt.info() == Eigen::Success) {
            // Column by column: a vector right-hand side takes the unrolled fixed-size
            // substitutions, a 3 x 2 one the general matrix kernel.
            Eigen::Matrix<double, 3, 2> rows;
            rows.col(0) = llt.solve(g.col(0));
            rows.col(1) = llt.solve(g.col(1));
            if (rows.allFinite()) {
                Eigen::Matrix<float, 8, 1> k;
                k.segment<3>(0) = rows.col(0).cast<float>();
                k(3) = static_cast<float>(image_centre.x() - rows.col(0).dot(centre));
                k.segment<3>(4) = rows.col(1).cast<float>();
                k(7) = static_cast<float>(image_centre.y() - rows.col(1).dot(centre));
                return camera_from_affine_rows(k);
            }
        }
    }
    return estimate_scaled_orthographic_camera_weighted(image_points, model_points, weights,
                                                        viewport_height);
}

}  // namespace face_fit
