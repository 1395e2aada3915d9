#pragma once
// A linear statistical shape model: mean + rescaled_basis * coefficients.
//
// Shape vectors hold vertex v at entries 3v, 3v+1, 3v+2 (x, y, z). Coefficients are in
// standard deviations: `rescaled_basis` column i is `basis` column i times sqrt(variances[i]).

#include <Eigen/Core>
#include <vector>

namespace face_fit {

struct basis_model {
    Eigen::VectorXf mean;            ///< 3V entries
    Eigen::MatrixXf basis;           ///< 3V x K, the components as taken from the tables
    Eigen::MatrixXf rescaled_basis;  ///< 3V x K, column i scaled by sqrt(variances[i])
    Eigen::VectorXf variances;       ///< K entries

    basis_model() = default;
    /// Stores the three arrays and computes `rescaled_basis`.
    basis_model(Eigen::VectorXf mean, Eigen::MatrixXf basis, Eigen::VectorXf variances);

    /// Number of components K (columns of `rescaled_basis`).
    int component_count() const { return static_cast<int>(rescaled_basis.cols()); }

    /// mean + rescaled_basis * coeffs; coeffs shorter than K are padded with zeros,
    /// entries beyond K are ignored.
    Eigen::VectorXf instance(std::vector<float> coeffs) const;

    /// Rows 3*vertex .. 3*vertex+2 of `rescaled_basis`, all K columns.
    Eigen::Matrix<float, 3, Eigen::Dynamic> rescaled_basis_rows(int vertex) const;
};

}  // namespace face_fit
