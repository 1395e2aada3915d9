#include "fitting/solve_coeffs_weighted.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Cholesky>
#include <Eigen/QR>

namespace face_fit {
namespace {

// Working storage, per thread, sized on first use and reused.
struct weighted_workspace {
    Eigen::MatrixXf at;  // K x 2N: sqrt(w_i / 3) times the transposed equations of landmark i
    Eigen::VectorXf b;   // 2N: sqrt(w_i / 3) (camera v_i - p_i)
    Eigen::MatrixXf m;
    Eigen::VectorXf r;
    Eigen::VectorXf c;
    Eigen::LLT<Eigen::MatrixXf> llt;
    Eigen::ColPivHouseholderQR<Eigen::MatrixXf> qr;
};

}  // namespace

void solve_coeffs_weighted(const basis_model& model, const affine_camera& camera,
                           const point2_list& image_points,
                           const std::vector<int>& landmark_ids,
                           const std::vector<float>& weights, const Eigen::VectorXf& base,
                           const Eigen::VectorXf& base2, float reg_weight,
                           std::vector<float>& out) {
    const Eigen::Index n = static_cast<Eigen::Index>(image_points.size());
    if (landmark_ids.size() < image_points.size() || weights.size() < image_points.size()) {
        throw std::invalid_argument("solve_coeffs_weighted: sizes");
    }
    const Eigen::Index k = model.component_count();
    thread_local weighted_workspace ws;
    ws.at.resize(k, 2 * n);
    ws.b.resize(2 * n);
    const Eigen::Matrix<float, 2, 3> lin = camera.block<2, 3>(0, 0);
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::size_t si = static_cast<std::size_t>(i);
        const int d = landmark_ids[si];
        const float s = std::sqrt(weights[si] / 3.0f);
        const auto rows = model.rescaled_basis.middleRows<3>(3 * Eigen::Index(d));
        ws.at.middleCols<2>(2 * i).noalias() = s * (lin * rows).transpose();
        const Eigen::Vector3f v = base.segment<3>(3 * d) + base2.segment<3>(3 * d);
        const Eigen::Vector2f proj = lin * v + camera.block<2, 1>(0, 3);
        ws.b.segment<2>(2 * i) = s * (proj - image_points[si]);
    }
    ws.m.resize(k, k);
    ws.m.setZero();
    ws.m.selfadjointView<Eigen::Lower>().rankUpdate(ws.at);
    ws.m.diagonal().array() += reg_weight;
    ws.m.triangularView<Eigen::StrictlyUpper>() = ws.m.transpose();
    ws.r.noalias() = -ws.at * ws.b;
    ws.llt.compute(ws.m);
    if (ws.llt.info() == Eigen::Success) {
        ws.c = ws.llt.solve(ws.r);
    } else {
        ws.qr.compute(ws.m);
        ws.c = ws.qr.solve(ws.r);
    }
    out.assign(ws.c.data(), ws.c.data() + k);
}

}  // namespace face_fit
