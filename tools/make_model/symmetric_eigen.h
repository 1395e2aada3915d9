#pragma once
// Eigen-decomposition of a symmetric matrix by cyclic Jacobi rotations, in plain scalar
// double arithmetic so that the result does not depend on vector width or cache-size
// dependent blocking.

#include <Eigen/Dense>

namespace make_model {

struct symmetric_eigen_result {
    Eigen::VectorXd values;   // descending
    Eigen::MatrixXd vectors;  // column k belongs to values[k]
};

symmetric_eigen_result symmetric_eigen(Eigen::MatrixXd a);

}  // namespace make_model
