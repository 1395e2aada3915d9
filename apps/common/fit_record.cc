#include "fit_record.h"

#include <cmath>
#include <utility>

namespace face_fit_apps {

int32_t fit_frame(face_fit_fitter* fitter, const face_fit_options& options, const float* points,
                  int width, int height, fit_result& out) {
    fit_result r;
    for (int k = 0; k < 136; ++k) r.input[k] = points[k];
    r.full.struct_size = sizeof r.full;
    const int32_t status =
        face_fit_fit_frame(fitter, &options, r.input.data(), width, height, &r.full);
    if (status != FACE_FIT_OK) return status;
    const face_fit_result& f = r.full;
    for (int k = 0; k < 68; ++k) {
        if (f.used[k]) r.used.push_back(k);
    }
    const double camera_norm = std::sqrt(double(f.camera_rotation[0]) * f.camera_rotation[0] +
                                         double(f.camera_rotation[1]) * f.camera_rotation[1] +
                                         double(f.camera_rotation[2]) * f.camera_rotation[2] +
                                         double(f.camera_rotation[3]) * f.camera_rotation[3]);
    // A camera-frame pose puts the head in front of the camera: distance > 0.
    r.has_camera = std::fabs(camera_norm - 1.0) < 1e-3 && f.distance > 0;
    r.has_rvec_tvec =
        r.has_camera && face_fit_result_rvec_tvec(&f, r.rvec.data(), r.tvec.data()) == FACE_FIT_OK;
    out = std::move(r);
    return FACE_FIT_OK;
}

}  // namespace face_fit_apps
