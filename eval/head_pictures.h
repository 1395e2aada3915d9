#pragma once
// Pictures of the generator's head surface around the jaw (the contour sections) with the
// landmarks, the 3D contour points and the outline points a detector would report.

#include <string>
#include <vector>

#include <Eigen/Core>

namespace face_fit::eval {

/// Writes one PNG of panels side by side, one per yaw (degrees, orthographic, pitch and
/// roll 0), of the face `shape` (204, model units). Returns false when it cannot be written.
bool write_head_pictures(const Eigen::VectorXd& shape, const std::vector<double>& yaws_deg,
                         const std::string& path);

}  // namespace face_fit::eval
