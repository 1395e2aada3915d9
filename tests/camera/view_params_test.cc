#include "camera/view_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "camera/affine_camera_from_view.h"
#include "camera/estimate_view.h"
#include "camera/pose_support.h"
#include "camera/project_points.h"
#include "camera/view_matrices.h"

namespace face_fit {
namespace {

using testing::camera_of;
using testing::cloud;
using testing::near;
using testing::rotation_error_deg;

std::uint32_t bits_of(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

const scaled_orthographic_camera identity_camera{Eigen::Matrix3f::Identity(), 8.0f, 16.0f, 2.0f};

TEST(ViewParamsFromCamera, IdentityRotationExample) {
    const view_params view = view_params_from_camera(identity_camera, 512, 256);
    EXPECT_EQ(view.camera_type, camera_type::orthographic);
    EXPECT_EQ(view.frustum.left, 0.0f);
    EXPECT_EQ(view.frustum.right, 256.0f);
    EXPECT_EQ(view.frustum.bottom, 0.0f);
    EXPECT_EQ(view.frustum.top, 128.0f);
    EXPECT_EQ(view.orientation.w, 1.0f);
    EXPECT_EQ(view.orientation.x, 0.0f);
    EXPECT_EQ(view.orientation.y, 0.0f);
    EXPECT_EQ(view.orientation.z, 0.0f);
    EXPECT_EQ(view.tx, 8.0f);
    EXPECT_EQ(view.ty, 16.0f);
    EXPECT_FALSE(view.tz.has_value());
    EXPECT_FALSE(view.fovy.has_value());
    EXPECT_EQ(view.image_width, 512);
    EXPECT_EQ(view.image_height, 256);

    affine_camera expected;
    expected << 2, 0, 0, 16,  //
        0, -2, 0, 224,        //
        0, 0, 0, 1;
    const affine_camera affine = affine_camera_from_view(view, 512, 256);
    EXPECT_TRUE(affine == expected) << affine;
}

TEST(ViewMatrices, OrthographicAndViewport) {
    view_params view;
    view.frustum = {-2.0f, 6.0f, 1.0f, 5.0f};
    Eigen::Matrix4f p;
    p << 0.25f, 0, 0, -0.5f,  //
        0, 0.5f, 0, -1.5f,    //
        0, 0, -1, 0,          //
        0, 0, 0, 1;
    EXPECT_TRUE(projection_matrix(view) == p) << projection_matrix(view);

    Eigen::Matrix4f vp;
    vp << 320, 0, 0, 320,  //
        0, -240, 0, 240,   //
        0, 0, 1, 0,        //
        0, 0, 0, 1;
    EXPECT_TRUE(viewport_matrix(640, 480) == vp) << viewport_matrix(640, 480);
}

TEST(ViewMatrices, PerspectiveVariant) {
    view_params view;
    view.camera_type = static_cast<camera_type>(7);  // any non-zero value is perspective
    view.orientation = quaternion_from_rotation(
        (Eigen::Matrix3f() << 0, -1, 0, 1, 0, 0, 0, 0, 1).finished());  // 90 deg about z
    view.tx = 1.0f;
    view.ty = 2.0f;
    view.image_width = 100;
    view.image_height = 50;
    EXPECT_THROW(modelview_matrix(view), std::bad_optional_access);
    EXPECT_THROW(projection_matrix(view), std::bad_optional_access);
    std::vector<float> out;
    EXPECT_THROW(project_points(cloud(1), view, 100, 50, out), std::bad_optional_access);

    view.tz = -10.0f;
    view.fovy = float(M_PI / 2);
    // Translation applied after the rotation: T * R.
    const Eigen::Matrix4f mv = modelview_matrix(view);
    EXPECT_TRUE(mv.col(3) == Eigen::Vector4f(1, 2, -10, 1)) << mv;
    EXPECT_TRUE(near(mv.topLeftCorner<3, 3>(),
                     (Eigen::Matrix3f() << 0, -1, 0, 1, 0, 0, 0, 0, 1).finished(), 1e-6f))
        << mv;

    const Eigen::Matrix4f p = projection_matrix(view);
    EXPECT_EQ(bits_of(p(2, 2)), 0xBF80068Du);
    EXPECT_EQ(bits_of(p(2, 3)), 0xBE4CD20Bu);
    EXPECT_EQ(p(3, 2), -1.0f);
    EXPECT_EQ(p(3, 3), 0.0f);
    const float f = std::tan(float(M_PI / 2) * 0.5f);
    EXPECT_EQ(p(0, 0), 1.0f / (2.0f * f));
    EXPECT_EQ(p(1, 1), 1.0f / f);

    // (1, 0, 0) -> view (1, 3, -10): depth 10, so ndc (1/20, 3/10) up to the tan rounding.
    project_points({model_point(1, 0, 0, 1)}, view, 100, 50, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0], (0.05f * 0.5f + 0.5f) * 100.0f, 1e-4f);
    EXPECT_NEAR(out[1], 50.0f - (0.3f * 0.5f + 0.5f) * 50.0f, 1e-4f);
}

// From y-down pixels of a known pose, estimate_view recovers the pose, and the rebuilt affine
// camera and project_points both map every model point back onto its pixel.
TEST(EstimateView, RebuiltCameraAndProjectionAgree) {
    const int width = 640, height = 480;
    const model_point_list points = cloud();
    const testing::pose poses[] = {{0, 0, 0, 2.0f, 160.0f, 120.0f},
                                   {40, -20, 10, 1.7f, 190.0f, 140.0f},
                                   {-80, 15, -25, 2.2f, 150.0f, 110.0f}};
    for (const testing::pose& pose : poses) {
        SCOPED_TRACE(::testing::Message() << "yaw " << pose.yaw_deg);
        const scaled_orthographic_camera truth = camera_of(pose);
        point2_list pixels;
        for (const point2& q : testing::image_of(truth, points)) {
            pixels.emplace_back(q.x(), float(height) - q.y());
        }
        const point2_list pixels_before = pixels;

        scaled_orthographic_camera camera;
        view_params view;
        affine_camera affine;
        estimate_view(width, height, pixels, points, camera, view, affine);
        EXPECT_TRUE(pixels == pixels_before);
        EXPECT_LT(rotation_error_deg(camera.rotation, truth.rotation), 1e-3);
        EXPECT_NEAR(camera.scale, truth.scale, 1e-5f * truth.scale);
        EXPECT_EQ(view.image_width, width);
        EXPECT_EQ(view.image_height, height);
        EXPECT_TRUE(affine.row(2) == Eigen::RowVector4f(0, 0, 0, 1));

        // Closed form of the rebuilt camera: rows (s R0, s tx) and (-s R1, height - s ty).
        const Eigen::Matrix3f r = rotation_from_quaternion(view.orientation).topLeftCorner<3, 3>();
        const float s = camera.scale;
        Eigen::Matrix<float, 2, 4> closed;
        closed << s * r.row(0), s * camera.tx, -s * r.row(1), float(height) - s * camera.ty;
        EXPECT_TRUE(near(affine.topRows<2>(), closed, 1e-4f)) << affine;

        std::vector<float> projected;
        project_points(points, view, width, height, projected);
        ASSERT_EQ(projected.size(), 2 * points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Eigen::Vector3f a = affine * points[i];
            EXPECT_NEAR(a.x(), projected[2 * i], 1e-3f);
            EXPECT_NEAR(a.y(), projected[2 * i + 1], 1e-3f);
            EXPECT_NEAR(projected[2 * i], pixels[i].x(), 1e-2f);
            EXPECT_NEAR(projected[2 * i + 1], pixels[i].y(), 1e-2f);
        }
    }
}

}  // namespace
}  // namespace face_fit
