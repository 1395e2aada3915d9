#include "camera/scaled_orthographic_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "camera/pose_support.h"
#include "support/allocating_camera.h"

namespace face_fit {
namespace {

using testing::camera_of;
using testing::cloud;
using testing::image_of;
using testing::near;
using testing::pose;
using testing::rotation_error_deg;

constexpr float eps = std::numeric_limits<float>::epsilon();

void expect_proper_rotation(const Eigen::Matrix3f& r) {
    EXPECT_TRUE(near(r * r.transpose(), Eigen::Matrix3f::Identity(), 8 * eps)) << r;
    EXPECT_NEAR(r.determinant(), 1.0f, 8 * eps) << r;
}

// Exact correspondences over a table of poses, frontal to near profile, come back up to
// single-precision rounding. The largest errors are printed for the record.
TEST(EstimateScaledOrthographicCamera, RecoversExactPoses) {
    const pose poses[] = {
        {0, 0, 0, 2.0f, 8.0f, 16.0f},
        {20, -10, 5, 3.1f, -12.0f, 40.0f},
        {60, 0, 0, 1.5f, 100.0f, 90.0f},
        {80, 5, 0, 2.4f, 120.0f, 80.0f},
        {-85, 10, -15, 1.2f, 200.0f, 150.0f},
        {89, -20, 30, 4.0f, 60.0f, 60.0f},
        {0, 60, 0, 2.0f, 50.0f, 50.0f},
        {10, -5, 170, 2.0f, 50.0f, 50.0f},
        {45, -30, 120, 0.05f, 3000.0f, 2000.0f},
        {-30, 25, -60, 12.0f, 20.0f, 30.0f},
    };
    const model_point_list points = cloud();
    double worst_rotation_deg = 0.0, worst_scale_rel = 0.0, worst_translation = 0.0;
    for (const pose& p : poses) {
        SCOPED_TRACE(::testing::Message() << "yaw " << p.yaw_deg << " pitch " << p.pitch_deg
                                          << " roll " << p.roll_deg << " scale " << p.scale);
        const scaled_orthographic_camera truth = camera_of(p);
        const scaled_orthographic_camera got =
            estimate_scaled_orthographic_camera(image_of(truth, points), points, false);

        expect_proper_rotation(got.rotation);
        const double rot = rotation_error_deg(got.rotation, truth.rotation);
        const double scale = std::abs(double(got.scale) - truth.scale) / truth.scale;
        // Translation error in pixels, the unit in which the data were rounded.
        const double trans =
            std::max(std::abs(double(got.tx) - truth.tx), std::abs(double(got.ty) - truth.ty)) *
            truth.scale;
        EXPECT_LT(rot, 1e-3);
        EXPECT_LT(scale, 1e-5);
        EXPECT_LT(trans, 1e-2);
        worst_rotation_deg = std::max(worst_rotation_deg, rot);
        worst_scale_rel = std::max(worst_scale_rel, scale);
        worst_translation = std::max(worst_translation, trans);
    }
    std::cout << "exact-data recovery: largest rotation error " << worst_rotation_deg
              << " deg, largest relative scale error " << worst_scale_rel
              << ", largest translation error " << worst_translation << " px\n";
    RecordProperty("max_rotation_error_deg", std::to_string(worst_rotation_deg));
    RecordProperty("max_relative_scale_error", std::to_string(worst_scale_rel));
}

// The camera for a y-up frame is found from y-down points when the flag and height are
// given; the caller's points are left as they were.
TEST(EstimateScaledOrthographicCamera, FlippedPointsGiveTheSameCamera) {
    const int height = 480;
    const model_point_list points = cloud();
    const scaled_orthographic_camera truth = camera_of({35, -15, 10, 2.5f, 90.0f, 100.0f});
    const point2_list up = image_of(truth, points);
    point2_list down = up;
    for (point2& q : down) q.y() = float(height) - q.y();
    const point2_list down_before = down;
    const model_point_list points_before = points;

    const scaled_orthographic_camera plain = estimate_scaled_orthographic_camera(up, points, false);
    const scaled_orthographic_camera flipped =
        estimate_scaled_orthographic_camera(down, points, true, height);

    EXPECT_TRUE(near(flipped.rotation, plain.rotation, 16 * eps));
    EXPECT_NEAR(flipped.scale, plain.scale, 1e-5f * plain.scale);
    EXPECT_NEAR(flipped.tx, plain.tx, 1e-3f);
    EXPECT_NEAR(flipped.ty, plain.ty, 1e-3f);
    EXPECT_TRUE(down == down_before);
    EXPECT_TRUE(points == points_before);
}

TEST(EstimateScaledOrthographicCamera, HeightIsIgnoredWithoutTheFlag) {
    const model_point_list points = cloud();
    const point2_list image = image_of(camera_of({20, 10, -5, 2.0f, 30.0f, 40.0f}), points);
    const scaled_orthographic_camera a = estimate_scaled_orthographic_camera(image, points, false);
    const scaled_orthographic_camera b =
        estimate_scaled_orthographic_camera(image, points, false, 480);
    EXPECT_TRUE(a.rotation == b.rotation);
    EXPECT_EQ(a.tx, b.tx);
    EXPECT_EQ(a.ty, b.ty);
    EXPECT_EQ(a.scale, b.scale);
}

TEST(EstimateScaledOrthographicCamera, RefusesInvalidArguments) {
    const model_point_list points = cloud(5);
    const point2_list image(5, point2(1.0f, 2.0f));
    try {
        estimate_scaled_orthographic_camera(image, points, true);
        ADD_FAILURE() << "no exception for a missing height";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Error: If is_viewport_upsidedown is set to true, viewport_height needs to "
                     "be given.");
    }
    try {
        estimate_scaled_orthographic_camera(point2_list(3), points, false);
        ADD_FAILURE() << "no exception for sequences of different lengths";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find('3'), std::string::npos) << what;
        EXPECT_NE(what.find('5'), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// An affine fit with rows of lengths 2 and 4: the scale is their mean, taken before the
// rows are normalised, and the translation is divided by it.
TEST(EstimateScaledOrthographicCamera, ScaleIsTheMeanOfTheRowLengths) {
    const model_point_list points = cloud();
    point2_list image;
    for (const model_point& p : points) image.emplace_back(2 * p.x() + 6.0f, 4 * p.y() - 9.0f);
    const scaled_orthographic_camera c = estimate_scaled_orthographic_camera(image, points, false);
    EXPECT_NEAR(c.scale, 3.0f, 1e-5f);
    EXPECT_NEAR(c.tx, 2.0f, 1e-4f);
    EXPECT_NEAR(c.ty, -3.0f, 1e-4f);
    EXPECT_TRUE(near(c.rotation, Eigen::Matrix3f::Identity(), 1e-6f)) << c.rotation;
}

TEST(EstimateScaledOrthographicCamera, NoCorrespondencesGiveZeroScale) {
    const scaled_orthographic_camera c = estimate_scaled_orthographic_camera({}, {}, true, 480);
    EXPECT_EQ(c.scale, 0.0f);
    EXPECT_TRUE(c.rotation == Eigen::Matrix3f::Identity()) << c.rotation;
    EXPECT_TRUE(std::isnan(c.tx));
    EXPECT_TRUE(std::isnan(c.ty));
}

// Degenerate rows make the orthogonalised matrix singular; whatever the SVD hands back, the
// result must be a proper rotation.
TEST(EstimateScaledOrthographicCamera, DegenerateRowsStillGiveAProperRotation) {
    const model_point_list points = cloud();
    struct rows {
        const char* name;
        Eigen::Vector3f a;
        Eigen::Vector3f c;
    };
    const rows cases[] = {
        {"parallel", {1, 0, 0}, {2, 0, 0}},
        {"antiparallel", {0.6f, 0.8f, 0}, {-1.2f, -1.6f, 0}},
        {"oblique parallel", {1, 2, 2}, {0.5f, 1, 1}},
        {"zero second row", {0, 0.6f, 0.8f}, {0, 0, 0}},
    };
    for (const rows& r : cases) {
        SCOPED_TRACE(r.name);
        point2_list image;
        for (const model_point& p : points) {
            image.emplace_back(r.a.dot(p.head<3>()) + 5.0f, r.c.dot(p.head<3>()) + 7.0f);
        }
        const scaled_orthographic_camera cam =
            estimate_scaled_orthographic_camera(image, points, false);
        expect_proper_rotation(cam.rotation);
        EXPECT_NEAR(cam.scale, (r.a.norm() + r.c.norm()) * 0.5f, 1e-5f);
    }
}

// Image points so large that the system overflows: the rotation's decomposition cannot run,
// and the rotation comes back NaN (it used to be whatever the stack held).
TEST(EstimateScaledOrthographicCamera, OverflowingPointsGiveANanRotation) {
    const model_point_list points = cloud();
    point2_list image = image_of(camera_of({20, -10, 5, 3.1f, -12.0f, 40.0f}), points);
    for (point2& p : image) p *= 1e37f;
    const scaled_orthographic_camera c =
        estimate_scaled_orthographic_camera(image, points, true, 480);
    EXPECT_TRUE(c.rotation.array().isNaN().all()) << c.rotation;
}

}  // namespace
}  // namespace face_fit
