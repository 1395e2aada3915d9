// The pinhole pose: rotation vectors, the reported axes and units, the start from the scaled
// orthographic camera and its refinement, on a face-sized cloud.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

#include "camera/camera_frame_pose.h"
#include "camera/opencv_pose.h"
#include "camera/pinhole_pose_from_orthographic.h"
#include "camera/pinhole_support.h"
#include "camera/pose_support.h"
#include "camera/refine_pinhole_pose.h"
#include "camera/rodrigues.h"
#include "camera/scaled_orthographic_camera.h"
#include "support/allocating_camera.h"

namespace face_fit {
namespace {

using testing::angle_deg;
using testing::cloud;
using testing::opencv_flip;
using testing::pinhole_case;
using testing::pose_of;
using testing::project;

const pinhole_camera camera640{768.0, 320.0, 240.0};  // f = 1.2 x width

Eigen::Matrix3d rotation_of(const quaternion& q) {
    return rotation_from_quaternion(q).topLeftCorner<3, 3>().cast<double>();
}

// Half turns, tiny angles and everything between come back; the angle stays in [0, pi].
TEST(RotationVector, RoundTripsOverHardCases) {
    const Eigen::Vector3d axes[] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(),
                                    Eigen::Vector3d::UnitZ(),
                                    Eigen::Vector3d(1.0, -2.0, 0.5).normalized()};
    const double angles[] = {0.0, 1e-9, 1e-4, 0.3, M_PI / 2, 3.0, M_PI - 1e-7, M_PI};
    for (const Eigen::Vector3d& axis : axes) {
        for (const double angle : angles) {
            SCOPED_TRACE(::testing::Message() << "axis " << axis.transpose() << " angle " << angle);
            const Eigen::Vector3d v = angle * axis;
            const Eigen::Matrix3d r = rotation_from_rvec(v);
            EXPECT_LT((r * r.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(),
                      1e-15);
            const Eigen::Vector3d back = rvec_from_rotation(r);
            EXPECT_LE(back.norm(), M_PI + 1e-15);
            EXPECT_LT((rotation_from_rvec(back) - r).cwiseAbs().maxCoeff(), 1e-14);
            // A half turn is +-pi axis; every other angle has one rotation vector.
            if (angle < M_PI - 1e-6) EXPECT_LT((back - v).cwiseAbs().maxCoeff(), 1e-9);
        }
    }
    // What a frontal face gives in OpenCV's axes.
    const Eigen::Vector3d half = rvec_from_rotation(opencv_flip());
    EXPECT_NEAR(std::abs(half.x()), M_PI, 1e-15);
    EXPECT_EQ(half.y(), 0.0);
    EXPECT_EQ(half.z(), 0.0);
}

// camera_frame_from_pose turns OpenCV axes into y up, z to the viewer and model units into
// millimetres; rvec and tvec of the reported fields give back the pose in millimetres.
TEST(CameraFramePose, AxesUnitsAndRvecTvecRoundTrip) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 20; ++k) {
        const Eigen::Vector3d rv(3.0 * u(rng), 3.0 * u(rng), 3.0 * u(rng));
        const camera_pose pose{rotation_from_rvec(rv),
                               Eigen::Vector3d(2e5 * u(rng), 2e5 * u(rng), 1e6 + 5e5 * u(rng))};
        const camera_frame_pose out = camera_frame_from_pose(pose);
        EXPECT_LT((rotation_of(out.rotation) - opencv_flip() * pose.rotation).cwiseAbs().maxCoeff(),
                  1e-6);
        EXPECT_LT((out.translation.cast<double>() - pose.translation / 1000.0).norm(), 1e-3);
        EXPECT_NEAR(out.distance, pose.translation.norm() / 1000.0, 1e-3);

        double rvec[3], tvec[3];
        rvec_tvec_from_camera_frame(out.rotation, out.translation.data(), rvec, tvec);
        const Eigen::Matrix3d back = rotation_from_rvec(Eigen::Vector3d(rvec[0], rvec[1], rvec[2]));
        EXPECT_LT((back - pose.rotation).cwiseAbs().maxCoeff(), 1e-6);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(tvec[i], double(out.translation[i]));
    }
    // Facing the camera on its axis: the camera-frame rotation is the identity.
    const camera_frame_pose frontal =
        camera_frame_from_pose({opencv_flip(), Eigen::Vector3d(0.0, 0.0, 6e5)});
    EXPECT_LT((rotation_of(frontal.rotation) - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(),
              1e-7);
    EXPECT_FLOAT_EQ(frontal.distance, 600.0f);
}

// Off the optical axis the orthographic rotation is turned by the angle to the ray; the start
// takes that turn out. Measured on the scaled orthographic estimate of true pinhole images.
TEST(PinholePoseFromOrthographic, TakesOutTheTurnOfTheRay) {
    const model_point_list points = cloud(40, 3);  // +-70 units wide: read as millimetres
    const pinhole_case cases[] = {
        {0, 0, 0, 600, 0, 0},     {0, 0, 0, 600, 12, 0},        {0, 0, 0, 900, 0, -12},
        {20, -10, 5, 500, 10, 8}, {-30, 15, -10, 1400, -12, 6}, {10, 5, 0, 400, 8, -9},
    };
    for (const pinhole_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "yaw " << c.yaw_deg << " off " << c.off_x_deg << ", "
                                          << c.off_y_deg << " distance " << c.distance);
        const camera_pose truth = pose_of(c);
        const point2_list image = project(truth, camera640, points);
        const scaled_orthographic_camera ortho =
            estimate_scaled_orthographic_camera(image, points, true, 480);
        const camera_pose start = pinhole_pose_from_orthographic(ortho, 480, points, {}, camera640);

        const double off = std::hypot(c.off_x_deg, c.off_y_deg);
        const double raw = angle_deg(opencv_flip() * ortho.rotation.cast<double>(), truth.rotation);
        const double got = angle_deg(start.rotation, truth.rotation);
        EXPECT_LT(got, 1.5);
        EXPECT_LT(got, 0.25 * raw + 1e-9 + (off == 0 ? 1.5 : 0.0));
        EXPECT_LT((start.translation - truth.translation).norm(), 0.05 * c.distance);
    }
}

// From that start the refinement reaches the exact pose; what is left is the rounding of the
// pixels to float.
TEST(RefinePinholePose, RecoversExactPoses) {
    const model_point_list points = cloud(40, 3);
    const pinhole_case cases[] = {
        {0, 0, 0, 600, 0, 0},  {45, -20, 10, 500, 10, 8},  {-60, 25, -15, 1500, -12, 6},
        {80, 0, 0, 800, 5, 5}, {10, 60, 170, 700, 0, -10}, {-20, 10, 5, 300, -15, -12},
    };
    double worst_deg = 0.0, worst_rel = 0.0;
    int most_steps = 0;
    for (const pinhole_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "yaw " << c.yaw_deg << " pitch " << c.pitch_deg
                                          << " roll " << c.roll_deg << " distance " << c.distance);
        const camera_pose truth = pose_of(c);
        const point2_list image = project(truth, camera640, points);
        const camera_pose start = pinhole_pose_from_orthographic(
            estimate_scaled_orthographic_camera(image, points, true, 480), 480, points, {},
            camera640);
        const pinhole_refinement got = refine_pinhole_pose(image, points, {}, camera640, start);
        const double deg = angle_deg(got.pose.rotation, truth.rotation);
        const double rel = (got.pose.translation - truth.translation).norm() / c.distance;
        EXPECT_LT(deg, 1e-3);
        EXPECT_LT(rel, 1e-5);
        EXPECT_LT(got.cost, 1e-6);
        EXPECT_GT(got.steps, 0);
        worst_deg = std::max(worst_deg, deg);
        worst_rel = std::max(worst_rel, rel);
        most_steps = std::max(most_steps, got.steps);
    }
    std::cout << "pinhole refinement on exact frames: largest rotation error " << worst_deg
              << " deg, translation " << worst_rel << " of the distance, at most " << most_steps
              << " steps\n";
}

// Weights: a point of weight 0 is not read (a wild one changes nothing); scaling all weights
// changes nothing; with noise the cost never goes above the start's. Too few weighted points
// or a start behind the camera come back unchanged.
TEST(RefinePinholePose, WeightsAndStartsItCannotUse) {
    const model_point_list points = cloud(30, 5);
    const camera_pose truth = pose_of({25, -10, 5, 700, 6, -4});
    point2_list image = project(truth, camera640, points);
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    for (point2& p : image) p += point2(noise(rng), noise(rng));
    camera_pose start = truth;
    start.rotation = rotation_from_rvec(Eigen::Vector3d(0.05, -0.08, 0.02)) * truth.rotation;
    start.translation += Eigen::Vector3d(20.0, -15.0, 60.0);

    std::vector<float> weights(points.size(), 1.0f);
    const pinhole_refinement plain = refine_pinhole_pose(image, points, weights, camera640, start);
    EXPECT_LE(plain.cost, refine_pinhole_pose(image, points, weights, camera640, start, 0).cost);

    point2_list wild = image;
    wild[7] = point2(1e4f, -1e4f);
    weights[7] = 0.0f;
    const pinhole_refinement skipped = refine_pinhole_pose(wild, points, weights, camera640, start);
    std::vector<float> doubled(points.size(), 2.0f);
    doubled[7] = 0.0f;
    const pinhole_refinement scaled = refine_pinhole_pose(image, points, doubled, camera640, start);
    EXPECT_LT(angle_deg(skipped.pose.rotation, scaled.pose.rotation), 1e-9);
    EXPECT_LT((skipped.pose.translation - scaled.pose.translation).norm(), 1e-6);
    EXPECT_NEAR(scaled.cost, 2.0 * skipped.cost, 1e-9 * scaled.cost);
    EXPECT_GT(angle_deg(skipped.pose.rotation, plain.pose.rotation), 1e-6);  // point 7 mattered

    std::vector<float> two(points.size(), 0.0f);
    two[0] = two[1] = 1.0f;
    const pinhole_refinement few = refine_pinhole_pose(image, points, two, camera640, start);
    EXPECT_EQ(few.steps, 0);
    EXPECT_EQ(few.pose.rotation, start.rotation);
    EXPECT_EQ(few.pose.translation, start.translation);

    camera_pose behind = start;
    behind.translation.z() = -behind.translation.z();
    const pinhole_refinement back = refine_pinhole_pose(image, points, {}, camera640, behind);
    EXPECT_EQ(back.steps, 0);
    EXPECT_EQ(back.pose.translation, behind.translation);
}

}  // namespace
}  // namespace face_fit
