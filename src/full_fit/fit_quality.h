#pragma once
// How plausible a fitted frame is as a face seen by a 68-point detector.

#include <Eigen/Core>

namespace face_fit {

/// What the quality is computed from.
struct quality_inputs {
    float residual;  ///< RMS point residual over the fitted face's frontal outer eye distance
    float camera_residual;  ///< the same for the camera-frame pose under the pinhole camera
    Eigen::Matrix3d rotation;  ///< head rotation, model to view
    float identity_rms;        ///< RMS of the identity coefficients (standard deviations)
    float expression_rms;      ///< RMS of the expression coefficients
};

/// A figure in [0, 1], the product of four factors in [0, 1]: the residual (a face the
/// model can fit leaves a few percent of the eye distance), the camera-frame residual (no
/// pose under the pinhole camera explains the landmarks when the camera is far from the one
/// that took the picture, such as a principal point far outside the image; a near face
/// under an assumed focal length leaves up to about 0.08), the pose (a face turned away
/// from the camera is implausible: the factor falls as the face's forward axis turns past
/// about 60 degrees from the line of sight and is 0 beyond 90), and the coefficients (a
/// shape far outside the model's distribution). FACE_FIT_QUALITY_THRESHOLD (0.5) separates
/// plausible fits from implausible ones.
float fit_quality(const quality_inputs& in);

}  // namespace face_fit
