#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "face_fit/fit_face68.h"
#include "model/model_builders.h"

namespace face_fit {
namespace {

std::vector<int> inner_landmarks() {
    std::vector<int> ids(51);
    std::iota(ids.begin(), ids.end(), 17);
    return ids;
}

void expect_model_points_follow_shape(const fit_face68& f) {
    ASSERT_EQ(f.model_points.size(), f.landmark_ids.size());
    for (std::size_t i = 0; i < f.landmark_ids.size(); ++i) {
        const int d = f.landmark_ids[i];
        EXPECT_EQ(f.model_points[i], model_point(f.current_shape[3 * d], f.current_shape[3 * d + 1],
                                                 f.current_shape[3 * d + 2], 1.0f));
    }
}

TEST(Fitter, ConstructionLeavesItNotReadyWithZeroCoefficients) {
    const fit_face68 f;
    EXPECT_FALSE(f.ready);
    EXPECT_EQ(f.shape_coeffs, std::vector<float>(60, 0.0f));
    EXPECT_EQ(f.expression_coeffs, std::vector<float>(29, 0.0f));
    EXPECT_EQ(f.shape_model.component_count(), 0);
    EXPECT_EQ(f.identity_shape.size(), 0);
    EXPECT_TRUE(f.model_points.empty());
    EXPECT_TRUE(f.landmark_ids.empty());
    EXPECT_TRUE(f.image_points.empty());
}

TEST(Fitter, RefusesEverythingBeforeInitialWithBuffersUntouched) {
    fit_face68 f;
    std::array<float, 136> landmarks, frontal;
    std::array<float, 4> rotation;
    float error = 7.0f;
    landmarks.fill(3.0f);
    frontal.fill(-2.0f);
    rotation.fill(9.0f);
    const auto landmarks_before = landmarks;

    EXPECT_EQ(fit(f, rotation.data(), frontal.data(), &error, 640, 480, landmarks.data(), 3, 0), 1);
    EXPECT_EQ(fit_clear(f), 1);
    EXPECT_EQ(landmarks, landmarks_before);
    EXPECT_TRUE(std::all_of(frontal.begin(), frontal.end(), [](float v) { return v == -2.0f; }));
    EXPECT_TRUE(std::all_of(rotation.begin(), rotation.end(), [](float v) { return v == 9.0f; }));
    EXPECT_EQ(error, 7.0f);
    EXPECT_FALSE(f.ready);
    EXPECT_TRUE(f.landmark_ids.empty());
}

TEST(Fitter, InitialBuildsTheMeanShapeOnTheInnerLandmarks) {
    fit_face68 f;
    ASSERT_EQ(fit_initial(f, nullptr), 0);
    EXPECT_TRUE(f.ready);
    EXPECT_EQ(f.shape_model.component_count(), 60);
    EXPECT_EQ(f.expression_model.component_count(), 29);
    const basis_model shape = build_shape_model(60);
    const basis_model expr = build_expression_model(29);
    EXPECT_EQ(f.identity_shape, shape.mean);
    EXPECT_EQ(f.expression_offset, expr.mean);
    EXPECT_EQ(f.current_shape, Eigen::VectorXf(shape.mean + expr.mean));
    EXPECT_EQ(f.landmark_ids, inner_landmarks());
    expect_model_points_follow_shape(f);
}

TEST(Fitter, InitialTwiceKeepsCoefficientsAndResetsTheLandmarkSet) {
    fit_face68 f;
    ASSERT_EQ(fit_initial(f, nullptr), 0);
    f.shape_coeffs[0] = 1.5f;
    f.expression_coeffs[3] = -0.75f;
    f.landmark_ids = {0, 1, 2};
    ASSERT_EQ(fit_initial(f, nullptr), 0);
    EXPECT_EQ(f.landmark_ids, inner_landmarks());
    EXPECT_EQ(f.shape_coeffs[0], 1.5f);
    EXPECT_EQ(f.expression_coeffs[3], -0.75f);
    EXPECT_EQ(f.identity_shape, f.shape_model.instance(f.shape_coeffs));
    EXPECT_EQ(f.expression_offset, f.expression_model.instance(f.expression_coeffs));
    EXPECT_EQ(f.current_shape, Eigen::VectorXf(f.identity_shape + f.expression_offset));
    expect_model_points_follow_shape(f);
}

TEST(Fitter, ClearZeroesCoefficientsAndKeepsTheLandmarkSet) {
    fit_face68 f;
    ASSERT_EQ(fit_initial(f, nullptr), 0);
    std::fill(f.shape_coeffs.begin(), f.shape_coeffs.end(), 0.3f);
    std::fill(f.expression_coeffs.begin(), f.expression_coeffs.end(), -0.2f);
    f.identity_shape = f.shape_model.instance(f.shape_coeffs);
    f.landmark_ids = {0, 5, 30, 67};

    ASSERT_EQ(fit_clear(f), 0);
    EXPECT_TRUE(f.ready);
    EXPECT_EQ(f.shape_coeffs, std::vector<float>(60, 0.0f));
    EXPECT_EQ(f.expression_coeffs, std::vector<float>(29, 0.0f));
    EXPECT_EQ(f.identity_shape, f.shape_model.mean);
    EXPECT_EQ(f.expression_offset, f.expression_model.mean);
    EXPECT_EQ(f.current_shape, Eigen::VectorXf(f.shape_model.mean + f.expression_model.mean));
    EXPECT_EQ(f.landmark_ids, (std::vector<int>{0, 5, 30, 67}));
    expect_model_points_follow_shape(f);
}

}  // namespace
}  // namespace face_fit
