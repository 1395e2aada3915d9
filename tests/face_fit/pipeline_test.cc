// The fit pipeline on one fitter: landmark choice, what is written where, how the state
// carries from one frame to the next.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "face_fit/fit_face68.h"
#include "support/synthetic_frame.h"

namespace face_fit {
namespace {

using test_support::frame;
using test_support::rng;

struct outputs {
    std::array<float, 4> rotation;
    std::array<float, 136> frontal;
    std::array<float, 136> landmarks;
    float error;
};

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(fit_initial(fitter, nullptr), 0); }

    // A frame of the mean face turned by `yaw` degrees.
    frame make(float yaw, float noise = 0.0f) {
        rng random(7);
        return test_support::project_shape(fitter.current_shape,
                                           test_support::rotation_of({yaw, 5, -3}), 0.0025f, 640,
                                           480, noise, random);
    }

    int run(const frame& f, int iterations, std::uint8_t all, outputs& out) {
        out.rotation.fill(-7.0f);
        out.frontal.fill(-9.0f);
        out.landmarks = f.landmarks;
        out.error = -1.0f;
        return fit(fitter, out.rotation.data(), out.frontal.data(), &out.error, f.width, f.height,
                   out.landmarks.data(), iterations, all);
    }

    fit_face68 fitter;
};

TEST_F(Pipeline, LandmarkSetFollowsTheTurnOfTheHead) {
    struct expected_set {
        float yaw;
        std::uint8_t all;
        int first;  // first landmark id
        std::size_t count;
    };
    // The head turned to its left (yaw > 0) shows its right jaw half 0..8 farther from the
    // nose bridge in the image.
    for (const expected_set c : {expected_set{30, 0, 0, 60},
                                 {-30, 0, 8, 60},
                                 {30, 1, 0, 68},
                                 {0, 2, 0, 68},
                                 {0, 255, 0, 68}}) {
        SCOPED_TRACE(::testing::Message() << "yaw " << c.yaw << " flag " << int(c.all));
        outputs out;
        ASSERT_EQ(run(make(c.yaw), 1, c.all, out), 0);
        ASSERT_EQ(fitter.landmark_ids.size(), c.count);
        EXPECT_EQ(fitter.landmark_ids.front(), c.first);
        EXPECT_EQ(fitter.image_points.size(), c.count);
        EXPECT_TRUE(std::is_sorted(fitter.landmark_ids.begin(), fitter.landmark_ids.end()));
        if (c.count == 60) {
            // 0..8 then 17..67, or 8..67.
            EXPECT_EQ(fitter.landmark_ids[8], c.first == 0 ? 8 : 16);
            EXPECT_EQ(fitter.landmark_ids[9], 17);
        }
    }
}

TEST_F(Pipeline, EqualEyeDistancesTakeTheLeftJawHalf) {
    frame f = make(0);
    // Put 39 and 42 symmetric about 27.
    f.landmarks[2 * 39] = f.landmarks[2 * 27] - 10;
    f.landmarks[2 * 42] = f.landmarks[2 * 27] + 10;
    f.landmarks[2 * 39 + 1] = f.landmarks[2 * 42 + 1] = f.landmarks[2 * 27 + 1] + 5;
    outputs out;
    ASSERT_EQ(run(f, 0, 0, out), 0);
    EXPECT_EQ(fitter.landmark_ids.front(), 8);
}

TEST_F(Pipeline, ErrorIsTheMeanSquaredResidualAndOnlyUsedEntriesAreWritten) {
    for (const std::uint8_t all : {std::uint8_t(0), std::uint8_t(1)}) {
        SCOPED_TRACE(int(all));
        const frame f = make(25, 0.8f);
        outputs out;
        ASSERT_EQ(run(f, 2, all, out), 0);
        const std::size_t n = fitter.landmark_ids.size();
        ASSERT_EQ(n, all ? 68u : 60u);

        float e = 0.0f;
        std::array<bool, 68> used{};
        for (std::size_t i = 0; i < n; ++i) {
            const int d = fitter.landmark_ids[i];
            used[d] = true;
            const float dx = f.landmarks[2 * d] - out.landmarks[2 * d];
            const float dy = f.landmarks[2 * d + 1] - out.landmarks[2 * d + 1];
            e += dx * dx;
            e += dy * dy;
        }
        EXPECT_EQ(out.error, e / float(2 * n));  // divisor 120 or 136
        for (int d = 0; d < 68; ++d) {
            if (used[d]) {
                EXPECT_NE(out.frontal[2 * d], -9.0f) << d;
            } else {
                EXPECT_EQ(out.landmarks[2 * d], f.landmarks[2 * d]) << d;
                EXPECT_EQ(out.landmarks[2 * d + 1], f.landmarks[2 * d + 1]) << d;
                EXPECT_EQ(out.frontal[2 * d], -9.0f) << d;
                EXPECT_EQ(out.frontal[2 * d + 1], -9.0f) << d;
            }
        }
        const float norm =
            std::sqrt(out.rotation[0] * out.rotation[0] + out.rotation[1] * out.rotation[1] +
                      out.rotation[2] * out.rotation[2] + out.rotation[3] * out.rotation[3]);
        EXPECT_NEAR(norm, 1.0f, 1e-5f);
    }
}

TEST_F(Pipeline, StateInvariantsHoldAfterAFit) {
    outputs out;
    ASSERT_EQ(run(make(-20, 1.0f), 3, 0, out), 0);
    EXPECT_EQ(fitter.shape_coeffs.size(), 60u);
    EXPECT_EQ(fitter.expression_coeffs.size(), 29u);
    EXPECT_EQ(fitter.current_shape,
              Eigen::VectorXf(fitter.identity_shape + fitter.expression_offset));
    ASSERT_EQ(fitter.model_points.size(), fitter.landmark_ids.size());
    for (std::size_t i = 0; i < fitter.landmark_ids.size(); ++i) {
        const int d = fitter.landmark_ids[i];
        EXPECT_EQ(fitter.model_points[i],
                  model_point(fitter.current_shape[3 * d], fitter.current_shape[3 * d + 1],
                              fitter.current_shape[3 * d + 2], 1.0f));
    }
}

TEST_F(Pipeline, WithoutIterationsOnlyTheExpressionIsRefitted) {
    outputs out;
    ASSERT_EQ(run(make(10, 1.0f), 2, 0, out), 0);  // give the identity some value
    const std::vector<float> shape_before = fitter.shape_coeffs;
    const Eigen::VectorXf identity_before = fitter.identity_shape;
    const std::vector<float> expression_before = fitter.expression_coeffs;

    for (const int iterations : {0, -3}) {
        SCOPED_TRACE(iterations);
        ASSERT_EQ(run(make(-15, 1.0f), iterations, 0, out), 0);
        EXPECT_EQ(fitter.shape_coeffs, shape_before);
        EXPECT_EQ(fitter.identity_shape, identity_before);
        EXPECT_NE(fitter.expression_coeffs, expression_before);
    }
}

TEST_F(Pipeline, NegativeIterationsActAsZero) {
    fit_face68 other;
    ASSERT_EQ(fit_initial(other, nullptr), 0);
    const frame f = make(12, 1.0f);
    outputs a, b;
    ASSERT_EQ(run(f, 0, 0, a), 0);
    b.landmarks = f.landmarks;
    ASSERT_EQ(fit(other, b.rotation.data(), b.frontal.data(), &b.error, f.width, f.height,
                  b.landmarks.data(), -3, 0),
              0);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.landmarks, b.landmarks);
    EXPECT_EQ(a.error, b.error);
}

TEST_F(Pipeline, TheSameFrameTwiceStartsFromTheFittedShape) {
    const frame f = make(20, 1.5f);
    outputs first, second;
    ASSERT_EQ(run(f, 0, 0, first), 0);
    ASSERT_EQ(run(f, 0, 0, second), 0);
    EXPECT_NE(first.landmarks, second.landmarks);
}

}  // namespace
}  // namespace face_fit
