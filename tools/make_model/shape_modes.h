#pragma once
// The shape modes: a small identity model in millimetres for learning one person's face
// over a sequence. Each mode is a named anthropometric measurement (face width, nose
// depth, ...); one unit of its coefficient changes that measurement by 1 mm on the mean
// face, and its standard deviation is the measurement's adult population spread.

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace make_model {

constexpr int shape_mode_count = 10;

struct shape_modes_model {
    Eigen::MatrixXd basis;  // 204 x K, mm of landmark displacement per mm of the measurement
    Eigen::VectorXd sd;     // K, mm
    std::vector<std::string> names;
};

// mean_mm: 68 x 3, the embedded mean face in millimetres (the table after its exact
// figures are set, divided by 1000), so that rigid motion and scale are taken out about
// the face the library uses.
shape_modes_model make_shape_modes(const Eigen::MatrixXd& mean_mm);

// Change of mode k's measurement, mm, for a landmark displacement d (204), to first order.
double measurement_change(int k, const Eigen::VectorXd& d);

}  // namespace make_model
