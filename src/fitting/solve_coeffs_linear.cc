#include "fitting/solve_coeffs_linear.h"

#include <cmath>

#include <Eigen/QR>
#include <Eigen/SparseCore>

namespace face_fit {

std::vector<float> solve_coeffs_linear(const basis_model& model, affine_camera camera,
                                       const point2_list& image_points,
                                       const std::vector<int>& landmark_ids,
                                       Eigen::VectorXf base_shape, float reg_weight,
                                       std::optional<int> coeff_count,
                                       std::optional<float> landmark_sigma,
                                       std::optional<float> model_sigma) {
    using Eigen::Index;
    using Eigen::MatrixXf;
    using Eigen::VectorXf;

    if (base_shape.size() == 0) base_shape = model.mean;

    const Index n = static_cast<Index>(image_points.size());
    const Index k = coeff_count ? *coeff_count : model.component_count();

    // V: the basis rows of each landmark's vertex, stacked 4 rows per landmark with a zero
    // fourth row, so the coefficients never move the homogeneous coordinate.
    MatrixXf basis_rows = MatrixXf::Zero(4 * n, k);
    for (Index i = 0; i < n; ++i) {
        const int d = landmark_ids[static_cast<std::size_t>(i)];
        basis_rows.block(4 * i, 0, 3, k) = model.rescaled_basis_rows(d).leftCols(k);
    }

    // P: block diagonal, one copy of the camera per landmark (zero entries stored too).
    std::vector<Eigen::Triplet<float>> triplets;
    triplets.reserve(static_cast<std::size_t>(12 * n));
    for (Index i = 0; i < n; ++i) {
        for (int rr = 0; rr < 3; ++rr) {
            for (int cc = 0; cc < 4; ++cc) {
                triplets.emplace_back(static_cast<int>(3 * i + rr), static_cast<int>(4 * i + cc),
                                      camera(rr, cc));
            }
        }
    }
    Eigen::SparseMatrix<float, Eigen::ColMajor, int> projection(static_cast<int>(3 * n),
                                                                static_cast<int>(4 * n));
    projection.setFromTriplets(triplets.begin(), triplets.end());

    // Weight of every equation: squares and their sum in double, narrowed before the division.
    const float s1 = landmark_sigma ? *landmark_sigma : std::sqrt(3.0f);
    const float s2 = model_sigma ? *model_sigma : 0.0f;
    const double d1 = static_cast<double>(s1);
    const double d2 = static_cast<double>(s2);
    const float w = 1.0f / static_cast<float>(d1 * d1 + d2 * d2);
    const VectorXf weights = VectorXf::Constant(3 * n, w);

    VectorXf y = VectorXf::Ones(3 * n);
    for (Index i = 0; i < n; ++i) {
        const point2& p = image_points[static_cast<std::size_t>(i)];
        y(3 * i) = p.x();
        y(3 * i + 1) = p.y();
    }

    VectorXf v = VectorXf::Ones(4 * n);
    for (Index i = 0; i < n; ++i) {
        const Index d = landmark_ids[static_cast<std::size_t>(i)];
        v.segment<3>(4 * i) = base_shape.segment<3>(3 * d);
    }

    const MatrixXf a = projection * basis_rows;
    const VectorXf b = projection * v - y;

    MatrixXf m = a.transpose() * weights.asDiagonal() * a;
    m.diagonal().array() += reg_weight;
    const VectorXf r = -(a.transpose() * weights.asDiagonal() * b);

    const Eigen::ColPivHouseholderQR<MatrixXf> qr(m);
    const VectorXf c = qr.solve(r);

    return std::vector<float>(c.data(), c.data() + c.size());
}

}  // namespace face_fit
