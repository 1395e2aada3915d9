// One frame through the full fit (face_fit_fit_frame, the same name as in the C API and in
// Python), kept with what the records add to the library's result.
#ifndef FACE_FIT_APPS_FIT_RECORD_H
#define FACE_FIT_APPS_FIT_RECORD_H

#include <array>
#include <cstdint>
#include <vector>

#include "face_fit/face_fit.h"

namespace face_fit_apps {

struct fit_result {
    std::array<float, 136> input{};  // the landmarks given to the fit
    face_fit_result full{};          // the library's result, status FACE_FIT_OK
    std::vector<int> used;           // the ids where full.used is set, ascending
    /// The camera-frame fields of `full` were computed (a unit camera_rotation, distance > 0).
    bool has_camera = false;
    /// OpenCV's rvec and tvec of the camera-frame pose (face_fit_result_rvec_tvec).
    bool has_rvec_tvec = false;
    std::array<double, 3> rvec{}, tvec{};
};

/// Fits one frame with face_fit_fit_frame; returns its status (FACE_FIT_OK when fitted; out
/// is written only then). Refusals leave the fitter as it was.
int32_t fit_frame(face_fit_fitter* fitter, const face_fit_options& options, const float* points,
                  int width, int height, fit_result& out);

}  // namespace face_fit_apps

#endif
