// Head pose helpers shared by the command line and the example hosts.
//
// Angles: R = Ry(yaw) Rx(pitch) Rz(roll) for the rotation matrix R of the fitted quaternion
// (w, x, y, z), in the model's axes (x towards landmarks 9-16, y up, z towards the viewer).
// yaw > 0 turns the nose towards the image's right, pitch > 0 turns it down, roll > 0 tilts
// the head counter-clockwise as seen in the image. Degrees.
#ifndef FACE_FIT_APPS_POSE_H
#define FACE_FIT_APPS_POSE_H

#include <array>

namespace face_fit_apps {

using matrix3 = std::array<std::array<double, 3>, 3>;

struct euler_angles {
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
};

/// The rotation matrix of the quaternion w, x, y, z (normalised first).
matrix3 rotation_matrix(const std::array<float, 4>& q);

/// Yaw, pitch and roll in degrees of the quaternion w, x, y, z.
euler_angles euler_degrees(const std::array<float, 4>& q);

/// The image directions (x right, y down) of the head's x, y and z axes: column c of R with
/// the y component flipped. Unit length for an axis in the image plane, shorter when the
/// axis points towards or away from the viewer.
std::array<std::array<double, 2>, 3> image_axes(const std::array<float, 4>& q);

/// RMS distance between input and fitted points, sqrt(2 * error), over the distance between
/// the outer eye corners 36 and 45 of the input; not finite when those corners coincide.
double normalised_residual(float error, const float* input_points);

}  // namespace face_fit_apps

#endif
