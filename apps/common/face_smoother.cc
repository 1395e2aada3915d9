#include "face_smoother.h"

#include <vector>

namespace face_fit_apps {

face_smoother::face_smoother(const smoothing_parameters& p)
    : rotation_(p.rotation),
      camera_rotation_(p.rotation),
      position_(p.position),
      landmarks_(p.landmarks),
      blendshapes_(FACE_FIT_BLENDSHAPE_COUNT, one_euro_filter(p.blendshapes)) {}

smoothed_face face_smoother::filter(double t, const face_fit_result& r) {
    smoothed_face s;
    rotation_.filter(t, r.rotation, s.rotation);
    camera_rotation_.filter(t, r.camera_rotation, s.camera_rotation);
    const std::vector<double> p =
        position_.filter(t, std::vector<double>(r.translation, r.translation + 3));
    for (int k = 0; k < 3; ++k) s.translation[k] = static_cast<float>(p[k]);
    const std::vector<double> l =
        landmarks_.filter(t, std::vector<double>(r.fitted, r.fitted + 136));
    for (int k = 0; k < 136; ++k) s.fitted[k] = static_cast<float>(l[k]);
    for (int k = 0; k < FACE_FIT_BLENDSHAPE_COUNT; ++k)
        s.blendshapes[k] =
            static_cast<float>(blendshapes_[std::size_t(k)].filter(t, {r.blendshapes[k]})[0]);
    return s;
}

}  // namespace face_fit_apps
