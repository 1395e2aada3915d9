// The camera-frame pose against cv::solvePnP (ITERATIVE) on exact pinhole frames of the
// embedded mean face: same 3D points, same camera. Built only where OpenCV is installed.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <iostream>
#include <vector>

#include "camera/camera_frame_pose.h"
#include "camera/opencv_pose.h"
#include "camera/pinhole_pose_from_orthographic.h"
#include "camera/pinhole_support.h"
#include "camera/refine_pinhole_pose.h"
#include "camera/rodrigues.h"
#include "camera/scaled_orthographic_camera.h"
#include "model/embedded_tables.h"
#include "support/allocating_camera.h"

namespace face_fit {
namespace {

using testing::angle_deg;
using testing::pinhole_case;
using testing::pose_of;
using testing::project;

Eigen::Matrix3d cv_rotation(const cv::Mat& rvec) {
    cv::Mat r;
    cv::Rodrigues(rvec, r);
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = r.at<double>(i, j);
    return m;
}

// The mean face as the fitter starts from it: mean identity plus mean expression, model units.
model_point_list mean_face(int first) {
    model_point_list points;
    for (int v = first; v < model_vertex_count; ++v) {
        points.emplace_back(shape_mean_table[3 * v] + expression_mean_table[3 * v],
                            shape_mean_table[3 * v + 1] + expression_mean_table[3 * v + 1],
                            shape_mean_table[3 * v + 2] + expression_mean_table[3 * v + 2], 1.0f);
    }
    return points;
}

struct frame_case {
    pinhole_case head;  // distance in millimetres
    int width, height;
    double cx, cy;       // principal point
    int first_landmark;  // 0: all 68; 17: the inner 51
};

TEST(CameraFramePose, MatchesSolvePnPOnExactMeanFaceFrames) {
    const frame_case cases[] = {
        {{0, 0, 0, 600, 0, 0}, 640, 480, 320, 240, 0},
        {{20, -10, 5, 400, 10, 8}, 640, 480, 320, 240, 0},
        {{-35, 15, -10, 1500, -12, 6}, 1280, 720, 640, 360, 0},
        {{50, 5, 0, 900, 8, -9}, 1280, 720, 640, 360, 17},
        {{-10, -25, 20, 700, -6, -11}, 640, 480, 300, 260, 0},
        {{5, 30, -170, 1200, 4, 3}, 1920, 1080, 960, 540, 17},
        {{-60, 0, 10, 800, 12, 0}, 640, 480, 320, 240, 0},
    };
    double worst_deg = 0.0, worst_mm = 0.0, worst_truth_deg = 0.0, worst_px = 0.0;
    for (const frame_case& c : cases) {
        const pinhole_case& h = c.head;
        SCOPED_TRACE(::testing::Message()
                     << "yaw " << h.yaw_deg << " pitch " << h.pitch_deg << " roll " << h.roll_deg
                     << " at " << h.distance << " mm, off " << h.off_x_deg << ", " << h.off_y_deg);
        const model_point_list points = mean_face(c.first_landmark);
        const pinhole_camera cam{1.2 * c.width, c.cx, c.cy};
        pinhole_case in_units = h;
        in_units.distance = h.distance * model_units_per_millimetre;
        const camera_pose truth = pose_of(in_units);
        const point2_list image = project(truth, cam, points);

        // The library's chain: orthographic estimate, start on the ray, refinement, report.
        const camera_pose start = pinhole_pose_from_orthographic(
            estimate_scaled_orthographic_camera(image, points, true, c.height), c.height, points,
            {}, cam);
        const pinhole_refinement refined = refine_pinhole_pose(image, points, {}, cam, start);
        const camera_frame_pose reported = camera_frame_from_pose(refined.pose);
        double rvec[3], tvec[3];
        rvec_tvec_from_camera_frame(reported.rotation, reported.translation.data(), rvec, tvec);

        std::vector<cv::Point3d> object;
        std::vector<cv::Point2d> pixels;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Eigen::Vector3d mm =
                points[i].head<3>().cast<double>() / model_units_per_millimetre;
            object.emplace_back(mm.x(), mm.y(), mm.z());
            pixels.emplace_back(image[i].x(), image[i].y());
        }
        const cv::Matx33d k(cam.focal_length, 0, cam.cx, 0, cam.focal_length, cam.cy, 0, 0, 1);
        cv::Mat cv_rvec, cv_tvec;
        ASSERT_TRUE(cv::solvePnP(object, pixels, k, cv::noArray(), cv_rvec, cv_tvec, false,
                                 cv::SOLVEPNP_ITERATIVE));

        const cv::Mat our_rvec = (cv::Mat_<double>(3, 1) << rvec[0], rvec[1], rvec[2]);
        const Eigen::Matrix3d ours = cv_rotation(our_rvec);
        // Our rotation vector means the same rotation to OpenCV as to us.
        EXPECT_LT((ours - rotation_from_rvec(Eigen::Vector3d(rvec[0], rvec[1], rvec[2])))
                      .cwiseAbs()
                      .maxCoeff(),
                  1e-12);
        const double deg = angle_deg(ours, cv_rotation(cv_rvec));
        const Eigen::Vector3d cv_t(cv_tvec.at<double>(0), cv_tvec.at<double>(1),
                                   cv_tvec.at<double>(2));
        const double mm = (Eigen::Vector3d(tvec[0], tvec[1], tvec[2]) - cv_t).norm();
        EXPECT_LT(deg, 0.05);
        EXPECT_LT(mm, 0.5);
        EXPECT_NEAR(reported.distance, cv_t.norm(), 0.5);
        const double truth_deg = angle_deg(ours, truth.rotation);
        EXPECT_LT(truth_deg, 0.05);

        // cv::projectPoints of the model points in millimetres with our rvec and tvec gives
        // the frame back.
        std::vector<cv::Point2d> again;
        cv::projectPoints(object, our_rvec, cv::Mat(3, 1, CV_64F, tvec), k, cv::noArray(), again);
        double px = 0.0;
        for (std::size_t i = 0; i < again.size(); ++i)
            px = std::max(px, std::hypot(again[i].x - pixels[i].x, again[i].y - pixels[i].y));
        EXPECT_LT(px, 0.01);

        worst_deg = std::max(worst_deg, deg);
        worst_mm = std::max(worst_mm, mm);
        worst_truth_deg = std::max(worst_truth_deg, truth_deg);
        worst_px = std::max(worst_px, px);
    }
    std::cout << "against solvePnP ITERATIVE on exact mean-face frames: largest rotation "
                 "difference "
              << worst_deg << " deg, translation " << worst_mm << " mm; against the truth "
              << worst_truth_deg << " deg; projectPoints with our rvec/tvec within " << worst_px
              << " px\n";
}

}  // namespace
}  // namespace face_fit
