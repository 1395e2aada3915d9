// The generator's outline rule and its faces.

#include <cmath>

#include <gtest/gtest.h>

#include "face_fit/fit_face68.h"
#include "ground_truth.h"

namespace face_fit::eval {
namespace {

face_models models() {
    face_fit::fit_face68 f;
    EXPECT_EQ(face_fit::fit_initial(f, nullptr), 0);
    return {f.shape_model, f.expression_model};
}

// Seen from the front every contour landmark is its own outline; turned, the side facing
// the camera keeps its 3D points and on the side turned away the outline point is where the
// section's surface is edge-on to the line of sight (or at the end of the arc).
TEST(Outline, FrontalKeepsPointsTurnedAwaySideMovesToTheEdge) {
    const face_models m = models();
    for (face_kind face :
         {face_kind::own, face_kind::foreign, face_kind::deep, face_kind::shallow}) {
        const sequence seq = make_sequence(m, {face, camera_kind::orthographic, 0.0, 2, false, 3});
        const auto sections = contour_sections(seq.neutral);
        for (double yaw : {0.0, 25.0, -40.0, 60.0}) {
            const Eigen::Vector3d v =
                rotation_from_ypr(yaw, 5, 0).transpose() * Eigen::Vector3d::UnitZ();
            int moved = 0;
            for (int i = 0; i < 17; ++i) {
                const contour_section& s = sections[i];
                const double th = outline_angle(s, v);
                const double shift = (outline_point(s, v) - s.point).norm();
                if (v.dot(s.normal) >= 0) {
                    EXPECT_EQ(shift, 0.0) << int(face) << " yaw " << yaw << " landmark " << i;
                    continue;
                }
                ++moved;
                EXPECT_GT(shift, 0.0);
                if (th < 80 * 3.14159265358979 / 180 - 1e-9) {
                    EXPECT_NEAR(s.surface_normal(th).dot(v), 0.0, 1e-9);
                }
            }
            if (std::abs(yaw) >= 25) EXPECT_GE(moved, 6) << int(face) << " yaw " << yaw;
        }
    }
}

// Outline frames differ from the fixed-point frames only at 0-16, with the same noise: the
// difference at a frontal pose is below the noise.
TEST(Outline, FramesShareNoiseAndInnerLandmarks) {
    const face_models m = models();
    sequence_spec spec{face_kind::deep, camera_kind::pinhole, 0.03, 16, false, 11};
    spec.sweep = true;
    const sequence seq = make_sequence(m, spec);
    bool some_moved = false;
    for (const truth_frame& f : seq.frames) {
        for (int i = 34; i < 136; ++i) ASSERT_EQ(f.outline[i], f.landmarks[i]);
        for (int i = 0; i < 34; ++i) some_moved |= std::abs(f.outline[i] - f.landmarks[i]) > 1;
        if (std::abs(f.yaw_deg) < 1 && std::abs(f.pitch_deg) < 1) {
            for (int i = 0; i < 34; ++i) EXPECT_NEAR(f.outline[i], f.landmarks[i], 0.5);
        }
    }
    EXPECT_TRUE(some_moved);
}

// The faces measure what the generator says of them, on average over people (mm).
TEST(Faces, MeasureAsDescribed) {
    const face_models m = models();
    const struct {
        face_kind face;
        double width, height, nose;  // |p0 - p16|, nasion 27 to chin 8, nasion to 33 (y)
    } cases[] = {{face_kind::deep, 136, 120, 54}, {face_kind::shallow, 153, 112, 45}};
    for (const auto& c : cases) {
        double width = 0, height = 0, nose = 0;
        const int n = 40;
        for (int s = 0; s < n; ++s) {
            const Eigen::VectorXd x = make_sequence(m, {c.face, camera_kind::orthographic, 0.0, 2,
                                                        false, std::uint64_t(100 + s)})
                                          .neutral /
                                      1000.0;
            width += (x.segment<3>(0) - x.segment<3>(48)).norm() / n;
            height += (x[3 * 27 + 1] - x[3 * 8 + 1]) / n;
            nose += (x[3 * 27 + 1] - x[3 * 33 + 1]) / n;
        }
        EXPECT_NEAR(width, c.width, 2.0) << int(c.face);
        EXPECT_NEAR(height, c.height, 2.0) << int(c.face);
        EXPECT_NEAR(nose, c.nose, 1.5) << int(c.face);
    }
}

}  // namespace
}  // namespace face_fit::eval
