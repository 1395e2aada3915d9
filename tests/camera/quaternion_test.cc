#include "camera/quaternion.h"

#include <gtest/gtest.h>

#include <limits>

#include "camera/pose_support.h"

namespace face_fit {
namespace {

using testing::near;
using testing::rotation_from_angles;

constexpr float eps = std::numeric_limits<float>::epsilon();

Eigen::Matrix3f rows(Eigen::Vector3f r0, Eigen::Vector3f r1, Eigen::Vector3f r2) {
    Eigen::Matrix3f m;
    m << r0.transpose(), r1.transpose(), r2.transpose();
    return m;
}

TEST(QuaternionFromRotation, ExactCases) {
    struct exact_case {
        const char* name;
        Eigen::Matrix3f r;
        quaternion q;
    };
    const exact_case cases[] = {
        {"identity", Eigen::Matrix3f::Identity(), {1, 0, 0, 0}},
        {"diag(1,-1,-1)", Eigen::Vector3f(1, -1, -1).asDiagonal(), {0, 1, 0, 0}},
        {"diag(-1,1,-1)", Eigen::Vector3f(-1, 1, -1).asDiagonal(), {0, 0, 1, 0}},
        {"diag(-1,-1,1)", Eigen::Vector3f(-1, -1, 1).asDiagonal(), {0, 0, 0, 1}},
        // W and X tie at 1; W stays the pick.
        {"90 deg about x",
         rows({1, 0, 0}, {0, 0, -1}, {0, 1, 0}),
         {0.70710677f, 0.70710677f, 0, 0}},
    };
    for (const exact_case& c : cases) {
        SCOPED_TRACE(c.name);
        const quaternion q = quaternion_from_rotation(c.r);
        EXPECT_EQ(q.w, c.q.w);
        EXPECT_EQ(q.x, c.q.x);
        EXPECT_EQ(q.y, c.q.y);
        EXPECT_EQ(q.z, c.q.z);
    }
}

// Each branch of the pick, and generic rotations: the matrix comes back, the quaternion has
// unit length, and the picked (largest) component is positive.
TEST(QuaternionFromRotation, RoundTripsThroughTheMatrix) {
    const Eigen::Vector3d angles[] = {
        {0, 0, 0},   {10, 20, 30}, {0, 170, 0},  {170, 0, 0},      {0, 0, 170},    {0, 180, 0},
        {180, 0, 0}, {0, 0, 180},  {89, -45, 3}, {-120, 75, -160}, {45, -30, 120}, {-85, 10, -15},
    };
    for (const Eigen::Vector3d& a : angles) {
        SCOPED_TRACE(::testing::Message() << a.transpose());
        const Eigen::Matrix3f r = rotation_from_angles(a.x(), a.y(), a.z());
        const quaternion q = quaternion_from_rotation(r);
        const Eigen::Vector4f v(q.w, q.x, q.y, q.z);
        EXPECT_NEAR(v.norm(), 1.0f, 4 * eps);
        EXPECT_GT(v.cwiseAbs().maxCoeff(), 0.0f);
        EXPECT_EQ(v.maxCoeff(), v.cwiseAbs().maxCoeff()) << v.transpose();

        const Eigen::Matrix4f m = rotation_from_quaternion(q);
        EXPECT_TRUE(near(m.topLeftCorner<3, 3>(), r, 8 * eps)) << m;
        EXPECT_TRUE(m.row(3) == Eigen::RowVector4f(0, 0, 0, 1));
        EXPECT_TRUE(m.col(3) == Eigen::Vector4f(0, 0, 0, 1));
    }
}

// The formula is applied to the quaternion as given, not to a normalised copy.
TEST(RotationFromQuaternion, DoesNotNormalise) {
    const Eigen::Matrix4f m = rotation_from_quaternion({1, 1, 0, 0});
    Eigen::Matrix4f expected;
    expected << 1, 0, 0, 0,  //
        0, -1, -2, 0,        //
        0, 2, -1, 0,         //
        0, 0, 0, 1;
    EXPECT_TRUE(m == expected) << m;
}

}  // namespace
}  // namespace face_fit
