#pragma once

#include <cstdint>

#include "face_fit/fit_face68.h"
#include "face_fit/fit_workspace.h"

namespace face_fit {

/// fit_face68::fit on working storage kept by the caller: the same results bit for bit.
/// `ws` is prepared for the fitter's models here when it is not yet.
int fit_with_workspace(fit_face68& fitter, fit_workspace& ws, float* rotation_out,
                       float* frontal_points_out, float* error_out, int width, int height,
                       float* landmarks, int iterations, std::uint8_t use_all_landmarks);

}  // namespace face_fit
