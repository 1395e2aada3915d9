// End-to-end accuracy: frames made from the model with a known pose, and the real sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "face_fit/fit_face68.h"
#include "support/real_landmarks.h"
#include "support/synthetic_frame.h"

namespace face_fit {
namespace {

using namespace face_fit::test_support;

struct fit_result {
    std::array<float, 4> rotation;
    std::array<float, 136> landmarks;
    std::array<float, 136> frontal;
    float error;
};

fit_result fit_frame(fit_face68& fitter, const std::array<float, 136>& landmarks, int width,
                     int height, int iterations) {
    fit_result r{};
    r.landmarks = landmarks;
    EXPECT_EQ(fit(fitter, r.rotation.data(), r.frontal.data(), &r.error, width, height,
                  r.landmarks.data(), iterations, 0),
              0);
    return r;
}

struct accuracy_case {
    pose p;
    float noise_fraction;  // of the outer eye distance
    float max_angle_deg;
};

// A person of random identity and expression under a known pose; three frames of the same
// sequence, the last one scored.
TEST(Accuracy, RecoversThePoseOfSyntheticFaces) {
    fit_face68 fitter;
    ASSERT_EQ(fit_initial(fitter, nullptr), 0);
    const accuracy_case cases[] = {{{0, 0, 0}, 0.0f, 0.5f},    {{30, 0, 0}, 0.0f, 0.5f},
                                   {{-45, 10, 5}, 0.0f, 0.5f}, {{60, -10, -8}, 0.0f, 1.0f},
                                   {{-60, 5, 10}, 0.0f, 1.0f}, {{0, 15, 0}, 0.01f, 2.0f},
                                   {{35, -5, 3}, 0.01f, 2.0f}, {{-55, 8, -6}, 0.01f, 3.0f}};
    float worst_exact = 0.0f, worst_noisy = 0.0f;
    int person = 0;
    for (const accuracy_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "yaw " << c.p.yaw_deg << " pitch " << c.p.pitch_deg
                                          << " noise " << c.noise_fraction);
        rng random(1000 + person++);
        // A person (all identity components) showing a natural expression: three facial
        // actions at up to one standard deviation each.
        std::vector<float> expression(29, 0.0f);
        for (int a = 0; a < 3; ++a) {
            expression[std::size_t(random.uniform() * 29)] = float(2 * random.uniform() - 1);
        }
        const Eigen::VectorXf shape = fitter.shape_model.instance(random_coeffs(60, 1.0f, random)) +
                                      fitter.expression_model.instance(expression);
        const Eigen::Matrix3f r = rotation_of(c.p);
        const float eye = 0.0025f * (shape.segment<3>(3 * 45) - shape.segment<3>(3 * 36)).norm();
        ASSERT_EQ(fit_clear(fitter), 0);
        fit_result last{};
        for (int k = 0; k < 3; ++k) {
            const frame f =
                project_shape(shape, r, 0.0025f, 640, 480, c.noise_fraction * eye, random);
            last = fit_frame(fitter, f.landmarks, f.width, f.height, 3);
            ASSERT_TRUE(std::isfinite(last.error));
        }
        const float angle = angle_to(r, last.rotation.data());
        EXPECT_LT(angle, c.max_angle_deg);
        (c.noise_fraction == 0.0f ? worst_exact : worst_noisy) =
            std::max(c.noise_fraction == 0.0f ? worst_exact : worst_noisy, angle);
    }
    RecordProperty("worst_angle_exact_deg", std::to_string(worst_exact));
    RecordProperty("worst_angle_noisy_deg", std::to_string(worst_noisy));
    std::printf("worst angle error: exact %.4f deg, 1%% noise %.4f deg\n", worst_exact,
                worst_noisy);
}

TEST(Accuracy, EveryRealSetFitsWithASmallFiniteError) {
    for (const std::string& name : real_set_names()) {
        SCOPED_TRACE(name);
        const real_set s = load_real_set(name);
        fit_face68 fitter;
        ASSERT_EQ(fit_initial(fitter, nullptr), 0);
        const fit_result r = fit_frame(fitter, s.landmarks, s.width, s.height, 3);
        ASSERT_TRUE(std::isfinite(r.error));
        for (const float v : r.landmarks) ASSERT_TRUE(std::isfinite(v));
        const float residual = normalised_residual(r.error, s.landmarks);
        std::printf("%-28s error %8.3f px^2  normalised residual %.4f\n", name.c_str(), r.error,
                    residual);
        EXPECT_LT(residual, 0.1f);
    }
}

}  // namespace
}  // namespace face_fit
