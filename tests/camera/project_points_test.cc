#include "camera/project_points.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/pose_support.h"

namespace face_fit {
namespace {

const scaled_orthographic_camera identity_camera{Eigen::Matrix3f::Identity(), 8.0f, 16.0f, 2.0f};

// The stored w is ignored (points are projected as w = 1), the output replaces what was
// there, x before y, in input order.
TEST(ProjectPoints, ExactPixelsThroughTheView) {
    const view_params view = view_params_from_camera(identity_camera, 512, 256);
    std::vector<float> out{9, 9, 9, 9, 9, 9, 9};
    project_points({model_point(1, 2, 3, 1), model_point(0, 0, 0, 5)}, view, 512, 256, out);
    EXPECT_EQ(out, (std::vector<float>{18, 220, 16, 224}));

    project_points({}, view, 512, 256, out);
    EXPECT_TRUE(out.empty());
}

TEST(ProjectFrontal, IgnoresTheRotation) {
    const Eigen::Matrix3f rotations[] = {Eigen::Matrix3f::Identity(),
                                         testing::rotation_from_angles(60, -20, 35),
                                         testing::rotation_from_angles(-89, 0, 180)};
    for (const Eigen::Matrix3f& r : rotations) {
        scaled_orthographic_camera camera = identity_camera;
        camera.rotation = r;
        std::vector<float> out{1, 2, 3};
        project_frontal({model_point(1, 2, 3, 1), model_point(0, 0, 0, 0)}, camera, 512, 256, out);
        EXPECT_EQ(out, (std::vector<float>{18, 220, 16, 224}));
    }
}

}  // namespace
}  // namespace face_fit
