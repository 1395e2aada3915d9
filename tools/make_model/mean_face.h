#pragma once
// The mean face of the embedded model: 68 landmarks in millimetres in the model frame
// (x from the side of landmarks 0-7 towards 9-16, y up, z towards the viewer).

#include <Eigen/Dense>

namespace make_model {

constexpr int vertex_count = 68;

// The landmark that mirrors v across the mid-sagittal plane (0 <-> 16, 36 <-> 45, ...).
int mirror_landmark(int v);

// 68 x 3, millimetres. Symmetric about the plane x = midline_x_mm; the exact figures that
// the tables must show are set afterwards, in micrometres, by make_model.cc.
Eigen::MatrixXd make_mean_face_mm();

// x of the mid-sagittal plane, millimetres: halfway between the pinned jaw ends.
constexpr double midline_x_mm = (-73.476297 + 72.671234) / 2.0;

}  // namespace make_model
