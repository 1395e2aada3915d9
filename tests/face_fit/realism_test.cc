// The embedded model against real dlib detections: every committed landmark set must fit
// with a small residual, and the near-frontal photographs must come out near-frontal.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "camera/quaternion.h"
#include "face_fit/fit_face68.h"
#include "support/real_landmarks.h"

namespace face_fit {
namespace {

using test_support::load_real_set;
using test_support::normalised_residual;
using test_support::real_set_names;

struct fitted {
    float residual;
    float angle_deg;  // total head rotation
    float yaw_deg;    // about the vertical axis
    float pitch_deg;  // about the horizontal image axis
};

fitted fit_real_set(const std::string& name) {
    const test_support::real_set set = load_real_set(name);
    fit_face68 fitter;
    EXPECT_EQ(fit_initial(fitter, nullptr), 0);
    EXPECT_EQ(fit_clear(fitter), 0);
    std::array<float, 136> landmarks = set.landmarks;
    std::array<float, 136> frontal{};
    float rotation[4] = {};
    float error = -1.0f;
    EXPECT_EQ(fit(fitter, rotation, frontal.data(), &error, set.width, set.height, landmarks.data(),
                  3, 0),
              0);
    const double w = rotation[0];
    const double rad = 180.0 / 3.14159265358979;
    fitted f;
    f.residual = normalised_residual(error, set.landmarks);
    f.angle_deg = float(2.0 * std::acos(std::fmin(1.0, std::fabs(w))) * rad);
    const Eigen::Matrix3d r =
        rotation_matrix_of({rotation[0], rotation[1], rotation[2], rotation[3]});
    const double r02 = r(0, 2), r12 = r(1, 2), r22 = r(2, 2);
    f.yaw_deg = float(std::atan2(r02, r22) * rad);
    f.pitch_deg = float(std::atan2(-r12, r22) * rad);
    return f;
}

TEST(Realism, EveryRealSetFitsWithinFourPercentOfTheEyeDistance) {
    for (const std::string& name : real_set_names()) {
        const fitted f = fit_real_set(name);
        std::printf("%-28s residual %.4f  rotation %5.1f deg (yaw %6.1f, pitch %6.1f)\n",
                    name.c_str(), f.residual, f.angle_deg, f.yaw_deg, f.pitch_deg);
        EXPECT_LE(f.residual, 0.04f) << name;
    }
}

TEST(Realism, FrontalPhotographsComeOutNearFrontal) {
    for (const char* name : {"astronaut_f0", "grace_hopper_f0", "opencvdoc_example_left_f0"}) {
        const fitted f = fit_real_set(name);
        EXPECT_LT(f.angle_deg, 12.0f) << name;
    }
}

}  // namespace
}  // namespace face_fit
