// The camera-frame fields of face_fit_fit_frame on exact pinhole frames of the embedded mean
// face, and face_fit_result_rvec_tvec with OpenCV's own projection.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "camera/pinhole_support.h"
#include "camera/quaternion.h"
#include "face_fit/face_fit.h"
#include "model/embedded_tables.h"

namespace face_fit {
namespace {

using testing::angle_deg;
using testing::opencv_flip;
using testing::pinhole_case;
using testing::pose_of;
using testing::project;

Eigen::Matrix3d of_quaternion(const float* q) {
    return face_fit::rotation_matrix_of({q[0], q[1], q[2], q[3]});
}

model_point_list mean_face() {
    model_point_list points;
    for (int v = 0; v < model_vertex_count; ++v) {
        points.emplace_back(shape_mean_table[3 * v] + expression_mean_table[3 * v],
                            shape_mean_table[3 * v + 1] + expression_mean_table[3 * v + 1],
                            shape_mean_table[3 * v + 2] + expression_mean_table[3 * v + 2], 1.0f);
    }
    return points;
}

struct frame_case {
    pinhole_case head;  // distance in millimetres
    int width, height;
    float focal;     // given to the fit; 0: the frame is made with f = width, assumed
    bool principal;  // give the principal point (off the centre)
};

TEST(FitFrameCameraPose, ExactPinholeFramesOfTheMeanFace) {
    const frame_case cases[] = {
        {{0, 0, 0, 600, 0, 0}, 640, 480, 768, false},
        {{20, -10, 5, 450, 10, 8}, 640, 480, 768, false},
        {{-35, 15, -10, 1500, -12, 6}, 1280, 720, 1536, true},
        {{30, 5, 0, 900, 8, -9}, 1280, 720, 0, false},
        {{-10, -20, 15, 700, -6, -11}, 640, 480, 0, true},
    };
    face_fit_fitter* h = face_fit_create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(face_fit_initial(h, nullptr), 0);
    // The shape learned from one frame under the orthographic fit takes part of a near face's
    // perspective for shape, which the camera-frame pose then carries: a looser median there.
    for (const bool learn : {false, true}) {
        SCOPED_TRACE(learn ? "learning the shape" : "without learning");
        std::vector<double> errors;
        double worst_t = 0.0;
        for (const frame_case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "yaw " << c.head.yaw_deg << " at " << c.head.distance << " mm, off "
                         << c.head.off_x_deg << ", " << c.head.off_y_deg);
            const double f = c.focal > 0 ? c.focal : c.width;
            const double cx = c.principal ? 0.45 * c.width : 0.5 * c.width;
            const double cy = c.principal ? 0.55 * c.height : 0.5 * c.height;
            pinhole_case in_units = c.head;
            in_units.distance *= 1000.0;
            const camera_pose truth = pose_of(in_units);
            const point2_list image = project(truth, {f, cx, cy}, mean_face());
            std::vector<float> landmarks;
            for (const point2& p : image) landmarks.insert(landmarks.end(), {p.x(), p.y()});

            face_fit_options o;
            ASSERT_EQ(face_fit_default_options(&o, sizeof o), FACE_FIT_OK);
            o.learn_shape = learn ? 1 : 0;
            o.focal_length = c.focal;
            o.has_principal_point = c.principal;
            o.principal_point[0] = float(cx);
            o.principal_point[1] = float(cy);
            face_fit_result r{};
            r.struct_size = sizeof r;
            ASSERT_EQ(face_fit_clear(h), 0);
            ASSERT_EQ(face_fit_fit_frame(h, &o, landmarks.data(), c.width, c.height, &r),
                      FACE_FIT_OK);
            EXPECT_EQ(r.focal_assumed, c.focal > 0 ? 0 : 1);
            EXPECT_EQ(r.focal_length, float(f));
            EXPECT_EQ(r.principal_point[0], float(cx));
            EXPECT_EQ(r.principal_point[1], float(cy));

            const Eigen::Matrix3d cam = of_quaternion(r.camera_rotation);
            const double cam_deg = angle_deg(opencv_flip() * cam, truth.rotation);
            const double los_deg =
                angle_deg(opencv_flip() * of_quaternion(r.rotation), truth.rotation);
            const Eigen::Vector3d t(r.translation[0], r.translation[1], r.translation[2]);
            const double t_rel = (t - truth.translation / 1000.0).norm() / c.head.distance;
            EXPECT_NEAR(r.distance, t.norm(), 1e-3 * t.norm());

            // rvec/tvec: OpenCV's projection of shape3d is the pinhole image of the fitted shape
            // under the reported pose.
            double rvec[3], tvec[3];
            ASSERT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_OK);
            std::vector<cv::Point3d> shape;
            for (int k = 0; k < 68; ++k)
                shape.emplace_back(r.shape3d[3 * k], r.shape3d[3 * k + 1], r.shape3d[3 * k + 2]);
            const cv::Matx33d kmat(f, 0, cx, 0, f, cy, 0, 0, 1);
            std::vector<cv::Point2d> cv_image;
            cv::projectPoints(shape, cv::Mat(3, 1, CV_64F, rvec), cv::Mat(3, 1, CV_64F, tvec), kmat,
                              cv::noArray(), cv_image);
            double own_px = 0.0;
            for (int k = 0; k < 68; ++k) {
                const Eigen::Vector3d p =
                    opencv_flip() * cam * Eigen::Vector3d(shape[k].x, shape[k].y, shape[k].z) + t;
                own_px = std::max(own_px, std::hypot(cv_image[k].x - (f * p.x() / p.z() + cx),
                                                     cv_image[k].y - (f * p.y() / p.z() + cy)));
            }
            // The orthographic fit bends the expression a little to take up the perspective;
            // the camera-frame pose undoes most of it and the line-of-sight rotation differs by
            // the ray's angle.
            EXPECT_LT(cam_deg, 2.0);
            if (std::hypot(c.head.off_x_deg, c.head.off_y_deg) > 5)
                EXPECT_LT(cam_deg, 0.2 * los_deg);
            EXPECT_LT(t_rel, 0.03);
            EXPECT_LT(own_px, 1e-6);
            errors.push_back(cam_deg);
            worst_t = std::max(worst_t, t_rel);
        }
        std::sort(errors.begin(), errors.end());
        const double median = errors[errors.size() / 2];
        EXPECT_LT(median, learn ? 1.0 : 0.6);
        std::cout << "full fit on exact pinhole frames of the mean face"
                  << (learn ? ", learning the shape" : "")
                  << ": camera-frame rotation error median " << median << " deg, largest "
                  << errors.back() << " deg; translation within " << worst_t
                  << " of the distance\n";
    }
    face_fit_destroy(h);
}

}  // namespace
}  // namespace face_fit
