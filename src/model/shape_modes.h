#pragma once
// The shape modes: a small identity model in millimetres that the full fit learns a person
// with, separate from the morphable model's identity components (which stay as they are).
//
// Mode k is a displacement field over the 68 landmarks of the mean face; one unit of its
// value changes its named measurement (face width, nose depth, ...) by 1 mm on the mean
// face, with rigid motion and overall scale taken out (neither shows a person's shape). Its
// standard deviation is the measurement's spread among adults, in mm.

#include <Eigen/Core>

#include "model/embedded_tables.h"

namespace face_fit {

constexpr int shape_mode_count = shape_modes_table_components;

struct shape_modes {
    /// 204 x K: column k is mode k, mm of landmark displacement per mm of the mode's value;
    /// rows 3v, 3v+1, 3v+2 are x, y, z of landmark v in the model frame.
    Eigen::Matrix<float, shape_vector_size, shape_mode_count> basis;
    /// K: standard deviation of each mode's value among adults, mm.
    Eigen::Matrix<float, shape_mode_count, 1> sd;
};

/// The embedded shape modes.
shape_modes embedded_shape_modes();

/// The stable snake_case name of mode `index` (0..K-1), e.g. "face_width"; nullptr out of
/// range. The generator makes the modes in this order.
const char* shape_mode_name(int index);

}  // namespace face_fit
