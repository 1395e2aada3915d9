#include "model/basis_model.h"

#include <cmath>
#include <utility>

namespace face_fit {

basis_model::basis_model(Eigen::VectorXf mean_, Eigen::MatrixXf basis_, Eigen::VectorXf variances_)
    : mean(std::move(mean_)), basis(std::move(basis_)), variances(std::move(variances_)) {
    // std::sqrt per entry: correctly rounded, where a vectorised square root may be an
    // approximation.
    rescaled_basis.resize(basis.rows(), basis.cols());
    for (Eigen::Index i = 0; i < basis.cols(); ++i) {
        rescaled_basis.col(i) = basis.col(i) * std::sqrt(variances[i]);
    }
}

Eigen::VectorXf basis_model::instance(std::vector<float> coeffs) const {
    const auto k = static_cast<std::size_t>(component_count());
    if (coeffs.size() < k) coeffs.resize(k, 0.0f);
    Eigen::VectorXf result = mean;
    result.noalias() +=
        rescaled_basis * Eigen::Map<const Eigen::VectorXf>(coeffs.data(), component_count());
    return result;
}

Eigen::Matrix<float, 3, Eigen::Dynamic> basis_model::rescaled_basis_rows(int vertex) const {
    return rescaled_basis.middleRows<3>(3 * static_cast<Eigen::Index>(vertex));
}

}  // namespace face_fit
