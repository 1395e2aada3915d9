#pragma once

#include "camera/quaternion.h"

namespace face_fit {

/// OpenCV's rvec and tvec of a camera-frame pose: for model points X in the model frame as
/// they are, in millimetres, P = rotation_from_rvec(rvec) X + tvec in OpenCV camera axes, so
/// that cv::projectPoints and cv::drawFrameAxes reproduce the fit. `camera_rotation` is the
/// reported rotation (y up, z towards the viewer; normalised here) and `translation_mm` the
/// reported translation: rvec = rvec_from_rotation(diag(1, -1, -1) R(camera_rotation)),
/// tvec = translation_mm.
void rvec_tvec_from_camera_frame(const quaternion& camera_rotation, const float translation_mm[3],
                                 double rvec_out[3], double tvec_out[3]);

}  // namespace face_fit
