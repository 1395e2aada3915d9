#pragma once
// The expression model: 29 facial actions defined on the 68 landmarks, ordered by
// variance, and the mean expression offset.

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace make_model {

constexpr int expression_components = 29;

struct expression_model {
    Eigen::VectorXd mean;       // 204, micrometres
    Eigen::MatrixXd basis;      // 204 x 29, micrometres per unit of the unscaled column
    Eigen::VectorXd variances;  // 29, descending
    std::vector<std::string> names;
};

// mean_mm: 68 x 3 mean face in millimetres (for the jaw hinge geometry).
expression_model make_expression_model(const Eigen::MatrixXd& mean_mm);

}  // namespace make_model
