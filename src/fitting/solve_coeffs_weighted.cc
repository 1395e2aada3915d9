#include "fitting/solve_coeffs_weighted.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Cholesky>
#include <Eigen/QR>

namespace face_fit {
void weighted_solve_workspace::prepare(Eigen::Index k) {
    at.resize(k, 2 * 68);
    b.resize(2 * 68);
    m.resize(k, k);
    r.resize(k);
    c.resize(k);
    // Sized by decomposing the identity once (assigning a fresh decomposition would copy
    // its unset status).
    llt.compute(Eigen::MatrixXf::Identity(k, k));
    qr.compute(Eigen::MatrixXf::Identity(k, k));
}

void solve_coeffs_weighted(weighted_solve_workspace& ws, const basis_model& model,
                           const affine_camera& camera, const point2_list& image_points,
                           const std::vector<int>& landmark_ids, const std::vector<float>& weights,
                           const Eigen::VectorXf& base, const Eigen::VectorXf& base2,
                           float reg_weight, std::vector<float>& out) {
    const Eigen::Index n = static_cast<Eigen::Index>(image_points.size());
    if (landmark_ids.size() < image_points.size() || weights.size() < image_points.size()) {
        throw std::invalid_argument("solve_coeffs_weighted: sizes");
    }
    const Eigen::Index k = model.component_count();
    // The equations in the leading columns of storage sized for the most landmarks seen.
    if (ws.at.rows() != k || ws.at.cols() < 2 * n) ws.at.resize(k, std::max(2 * n, ws.at.cols()));
    if (ws.b.size() < 2 * n) ws.b.resize(2 * n);
    auto at = ws.at.leftCols(2 * n);
    auto b = ws.b.head(2 * n);
    const Eigen::Matrix<float, 2, 3> lin = camera.block<2, 3>(0, 0);
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::size_t si = static_cast<std::size_t>(i);
        const int d = landmark_ids[si];
        const float s = std::sqrt(weights[si] / 3.0f);
        // The two equations' basis coefficients, read where the rows are (column-major
        // basis: component j of landmark d at 3 d + j stride); no temporary.
        const float* rows = model.rescaled_basis.data() + 3 * Eigen::Index(d);
        const Eigen::Index stride = model.rescaled_basis.rows();
        float* col0 = at.col(2 * i).data();
        float* col1 = at.col(2 * i + 1).data();
        const float a0 = s * lin(0, 0), a1 = s * lin(0, 1), a2 = s * lin(0, 2);
        const float b0 = s * lin(1, 0), b1 = s * lin(1, 1), b2 = s * lin(1, 2);
        for (Eigen::Index j = 0; j < k; ++j) {
            const float* e = rows + j * stride;
            col0[j] = a0 * e[0] + a1 * e[1] + a2 * e[2];
            col1[j] = b0 * e[0] + b1 * e[1] + b2 * e[2];
        }
        const Eigen::Vector3f v = base.segment<3>(3 * d) + base2.segment<3>(3 * d);
        const Eigen::Vector2f proj = lin * v + camera.block<2, 1>(0, 3);
        b.segment<2>(2 * i) = s * (proj - image_points[si]);
    }
    ws.m.setZero(k, k);
    ws.r.setZero(k);
    if (n > 0) {
        ws.m.selfadjointView<Eigen::Lower>().rankUpdate(at);
        ws.r.noalias() = at * b;
        ws.r = -ws.r;
    }
    ws.m.diagonal().array() += reg_weight;
    ws.m.triangularView<Eigen::StrictlyUpper>() = ws.m.transpose();
    // Cholesky in place on the workspace's storage; the solve too.
    ws.llt.compute(ws.m);
    ws.c = ws.r;
    if (ws.llt.info() == Eigen::Success) {
        ws.llt.solveInPlace(ws.c);
    } else {
        ws.qr.compute(ws.m);
        ws.c = ws.qr.solve(ws.r);
    }
    out.assign(ws.c.data(), ws.c.data() + k);
}

}  // namespace face_fit
