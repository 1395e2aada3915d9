#pragma once
// The identity model: principal components of a synthetic population of faces, each
// sampled on a dense head surface; only the rows of the 68 landmark vertices are kept.

#include <Eigen/Dense>

namespace make_model {

constexpr int identity_components = 199;

struct identity_model {
    Eigen::MatrixXd basis;      // 204 x 199, landmark rows of the dense components
    Eigen::VectorXd variances;  // 199, descending
};

// mean_mm: 68 x 3 mean face in millimetres. Deterministic for a given seed.
identity_model make_identity_model(const Eigen::MatrixXd& mean_mm, unsigned long long seed);

}  // namespace make_model
