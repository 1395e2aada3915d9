#pragma once
// The fits the library is compared with: a plain least-squares scaled orthographic fit of a
// fixed shape, and OpenCV's solvePnP with a fixed shape.

#include <array>
#include <cstdint>

#include <Eigen/Core>

namespace face_fit::eval {

struct rigid_estimate {
    bool ok = false;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();    ///< model to viewer axes
    Eigen::Vector3d translation_mm = Eigen::Vector3d::Zero();  ///< OpenCV axes (solvePnP)
};

/// Least-squares scaled orthographic fit of `shape` (204, model units) to the landmarks
/// with use[k] != 0: minimises sum |p_k - (s P R X_k + t)|^2 over R, s, t (image y flipped
/// to point up), from the linear affine estimate made orthonormal, then Gauss-Newton steps.
/// rotation is model to view (x right, y up, z towards the viewer), as fit returns it.
rigid_estimate least_squares_orthographic(const Eigen::VectorXd& shape,
                                          const std::array<float, 136>& landmarks,
                                          const std::array<std::uint8_t, 68>& use);

/// A face (204, model units) split against the mean face: what a similarity (translation,
/// rotation, scale about the mean's centroid) and the full fit's shape modes explain of
/// face - mean, in one least-squares fit.
struct mode_span {
    Eigen::VectorXd in_span;     ///< mean + the modes' part: the nearest face the modes make
    Eigen::Matrix<double, Eigen::Dynamic, 1> value_mm;  ///< the mode values
    double difference_mm = 0;  ///< RMS per landmark of face - mean less the similarity, mm
    double outside_mm = 0;     ///< RMS per landmark of what neither explains, mm
};
mode_span split_by_modes(const Eigen::VectorXd& face, const Eigen::VectorXd& mean);

/// cv::solvePnP of `shape_mm` (204, millimetres, model frame) at the landmarks with
/// use[k] != 0, focal length f, principal point (cx, cy), no distortion; method is a
/// cv::SolvePnPMethod. rotation is model to viewer axes (OpenCV's R with y and z negated).
rigid_estimate solve_pnp(const Eigen::VectorXd& shape_mm, const std::array<float, 136>& landmarks,
                         const std::array<std::uint8_t, 68>& use, double f, double cx, double cy,
                         int method);

}  // namespace face_fit::eval
