// The full fit does not depend on the image's pixel scale: the same real face drawn larger or
// smaller (the image with it) keeps its pose, quality and coefficients, robust or not (the
// automatic set). fit's reproduction is fit's own code and keeps fit's results instead.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "api/api_support.h"

namespace face_fit::test_support {
namespace {

face_fit_result fit_scaled(const real_set& s, double k, face_fit_flag robust) {
    std::array<float, 136> l;
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = float(double(s.landmarks[i]) * k);
    // The camera scaled with the picture (the image size is rounded up to whole pixels).
    face_fit_options o;
    face_fit_default_options(&o, sizeof o);
    o.robust = robust;
    o.focal_length = float(s.width * k);
    o.has_principal_point = 1;
    o.principal_point[0] = float(0.5 * s.width * k);
    o.principal_point[1] = float(0.5 * s.height * k);
    handle h = ready_handle();
    face_fit_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    EXPECT_EQ(face_fit_fit_frame(h.get(), &o, l.data(), int(std::ceil(s.width * k)),
                                 int(std::ceil(s.height * k)), &r),
              FACE_FIT_OK);
    return r;
}

float rms(const float* v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += double(v[i]) * v[i];
    return float(std::sqrt(sum / n));
}

TEST(pixel_scale, the_same_face_at_any_scale_keeps_its_pose_and_quality) {
    for (const auto& name : real_set_names()) {
        for (const face_fit_flag robust : {1, 0}) {
            SCOPED_TRACE(name + (robust ? " robust" : " not robust"));
            const real_set s = load_real_set(name);
            const face_fit_result at_one = fit_scaled(s, 1.0, robust);
            for (const double k : {0.1, 0.3, 3.0, 10.0, 30.0, 100.0}) {
                SCOPED_TRACE(k);
                const face_fit_result r = fit_scaled(s, k, robust);
                EXPECT_GE(r.quality, 0.99f);
                EXPECT_NEAR(r.yaw, at_one.yaw, 0.2f);
                EXPECT_NEAR(r.pitch, at_one.pitch, 0.2f);
                EXPECT_NEAR(r.roll, at_one.roll, 0.2f);
                EXPECT_NEAR(r.residual, at_one.residual, 1e-3f);
                EXPECT_NEAR(rms(r.identity, 60), rms(at_one.identity, 60), 0.02f);
                EXPECT_NEAR(rms(r.expression, 29), rms(at_one.expression, 29), 0.02f);
                EXPECT_NEAR(r.distance, at_one.distance, 2e-3f * at_one.distance);
            }
        }
    }
}

}  // namespace
}  // namespace face_fit::test_support
