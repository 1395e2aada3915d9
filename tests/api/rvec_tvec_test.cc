// face_fit_result_rvec_tvec through the public header: what it refuses and the conversion of
// a result's camera-frame fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "face_fit/face_fit.h"
#include "support/real_landmarks.h"

namespace {

face_fit_result camera_result(float w, float x, float y, float z) {
    face_fit_result r{};
    r.struct_size = sizeof r;
    r.status = FACE_FIT_OK;
    r.camera_rotation[0] = w;
    r.camera_rotation[1] = x;
    r.camera_rotation[2] = y;
    r.camera_rotation[3] = z;
    r.translation[0] = 12.5f;
    r.translation[1] = -30.0f;
    r.translation[2] = 640.0f;
    return r;
}

// Facing the camera on its axis (identity in the y-up axes): a half turn about x in OpenCV's
// axes; a yaw of 90 degrees (nose to the image's right) maps model z to camera x.
TEST(ResultRvecTvec, ConvertsTheCameraFrameFields) {
    double rvec[3], tvec[3];
    const face_fit_result frontal = camera_result(1, 0, 0, 0);
    ASSERT_EQ(face_fit_result_rvec_tvec(&frontal, rvec, tvec), FACE_FIT_OK);
    EXPECT_NEAR(std::abs(rvec[0]), M_PI, 1e-12);
    EXPECT_EQ(rvec[1], 0.0);
    EXPECT_EQ(rvec[2], 0.0);
    EXPECT_EQ(tvec[0], 12.5);
    EXPECT_EQ(tvec[1], -30.0);
    EXPECT_EQ(tvec[2], 640.0);

    // Ry(90) in the y-up axes, an unnormalised quaternion (normalised by the call).
    const float h = 2.0f * std::sqrt(0.5f);
    const face_fit_result turned = camera_result(h, 0, h, 0);
    ASSERT_EQ(face_fit_result_rvec_tvec(&turned, rvec, tvec), FACE_FIT_OK);
    // R_cv = diag(1, -1, -1) Ry(90): model z (towards the viewer) -> camera +x.
    const double t = std::sqrt(rvec[0] * rvec[0] + rvec[1] * rvec[1] + rvec[2] * rvec[2]);
    const double kx = rvec[0] / t, ky = rvec[1] / t, kz = rvec[2] / t;
    // Column 2 of Rodrigues(rvec): (1 - c) k kz + c e_z + s (k x e_z).
    const double c = std::cos(t), s = std::sin(t);
    EXPECT_NEAR((1 - c) * kx * kz + s * ky, 1.0, 1e-6);
    EXPECT_NEAR((1 - c) * ky * kz - s * kx, 0.0, 1e-6);
    EXPECT_NEAR((1 - c) * kz * kz + c, 0.0, 1e-6);
}

TEST(ResultRvecTvec, RefusesWhatIsNoFittedResult) {
    double rvec[3] = {7, 7, 7}, tvec[3] = {7, 7, 7};
    face_fit_result r = camera_result(1, 0, 0, 0);
    EXPECT_EQ(face_fit_result_rvec_tvec(nullptr, rvec, tvec), FACE_FIT_NULL_ARGUMENT);
    EXPECT_EQ(face_fit_result_rvec_tvec(&r, nullptr, tvec), FACE_FIT_NULL_ARGUMENT);
    EXPECT_EQ(face_fit_result_rvec_tvec(&r, rvec, nullptr), FACE_FIT_NULL_ARGUMENT);

    r.status = FACE_FIT_DEGENERATE_LANDMARKS;  // a refused frame: its status comes back
    EXPECT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_DEGENERATE_LANDMARKS);

    r = camera_result(1, 0, 0, 0);
    r.struct_size = offsetof(face_fit_result, translation);  // camera fields not covered
    EXPECT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_BAD_STRUCT_SIZE);

    r = camera_result(0, 0, 0, 0);  // never filled
    EXPECT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_NUMERIC_FAILURE);
    r = camera_result(NAN, 0, 0, 0);
    EXPECT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_NUMERIC_FAILURE);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rvec[i], 7.0);
        EXPECT_EQ(tvec[i], 7.0);
    }
}

// Any positive focal length gives a finite pose: one far too short for the face (its points
// partly behind the camera: the start is kept, the refinement has nothing to work on) as well
// as a long one.
TEST(ResultRvecTvec, FitFrameGivesAFinitePoseForAnyFocalLength) {
    const face_fit::test_support::real_set s =
        face_fit::test_support::load_real_set("astronaut_f0");
    face_fit_fitter* h = face_fit_create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(face_fit_initial(h, nullptr), 0);
    for (const float focal : {0.5f, 5.0f, 512.0f, 1e6f}) {
        SCOPED_TRACE(focal);
        face_fit_options o;
        ASSERT_EQ(face_fit_default_options(&o, sizeof o), FACE_FIT_OK);
        o.focal_length = focal;
        face_fit_result r{};
        r.struct_size = sizeof r;
        ASSERT_EQ(face_fit_fit_frame(h, &o, s.landmarks.data(), s.width, s.height, &r),
                  FACE_FIT_OK);
        EXPECT_EQ(r.focal_length, focal);
        EXPECT_EQ(r.focal_assumed, 0);
        if (focal >= 100.0f) EXPECT_GT(r.translation[2], 0.0f);  // else the start is kept
        double rvec[3], tvec[3];
        ASSERT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_OK);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(rvec[i]) && std::isfinite(tvec[i]));
    }
    face_fit_destroy(h);
}

}  // namespace
