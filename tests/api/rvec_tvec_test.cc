// face_fit_result_rvec_tvec through the public header: what it refuses and the conversion of
// a result's camera-frame fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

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
        for (const float bad : {NAN, INFINITY, -INFINITY}) {
            r = camera_result(1, 0, 0, 0);
            r.translation[i] = bad;
            EXPECT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_NUMERIC_FAILURE);
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rvec[i], 7.0);
        EXPECT_EQ(tvec[i], 7.0);
    }
}

// A focal length far too short for the face's size in the image puts the fitted face partly
// behind the camera: refused with its own status, nothing but the status written and the
// handle unchanged (the next frame is as without it). Plausible ones give a finite pose with
// the face in front of the camera.
TEST(ResultRvecTvec, FocalLengthsThatPutTheFaceBehindTheCameraAreRefused) {
    const face_fit::test_support::real_set s =
        face_fit::test_support::load_real_set("astronaut_f0");
    auto fit_with = [&](face_fit_fitter* h, float focal, face_fit_result& r) {
        face_fit_options o;
        EXPECT_EQ(face_fit_default_options(&o, sizeof o), FACE_FIT_OK);
        o.focal_length = focal;
        std::memset(&r, 0x5A, sizeof r);
        r.struct_size = sizeof r;
        return face_fit_fit_frame(h, &o, s.landmarks.data(), s.width, s.height, &r);
    };
    face_fit_fitter* clean = face_fit_create();
    ASSERT_EQ(face_fit_initial(clean, nullptr), 0);
    face_fit_result expected;
    ASSERT_EQ(fit_with(clean, 0.0f, expected), FACE_FIT_OK);
    face_fit_destroy(clean);

    const struct {
        float focal;
        int32_t status;
    } cases[] = {{1e-45f, FACE_FIT_BEHIND_CAMERA}, {1e-10f, FACE_FIT_BEHIND_CAMERA},
                 {0.5f, FACE_FIT_BEHIND_CAMERA},   {1.0f, FACE_FIT_BEHIND_CAMERA},
                 {5.0f, FACE_FIT_BEHIND_CAMERA},   {512.0f, FACE_FIT_OK},
                 {1e6f, FACE_FIT_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focal);
        face_fit_fitter* h = face_fit_create();
        ASSERT_EQ(face_fit_initial(h, nullptr), 0);
        face_fit_result r;
        ASSERT_EQ(fit_with(h, c.focal, r), c.status);
        EXPECT_EQ(r.status, c.status);
        double rvec[3], tvec[3];
        if (c.status == FACE_FIT_OK) {
            EXPECT_EQ(r.focal_length, c.focal);
            EXPECT_GT(r.translation[2], 0.0f);
            ASSERT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), FACE_FIT_OK);
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(std::isfinite(rvec[i]) && std::isfinite(tvec[i]));
            }
        } else {
            face_fit_result untouched;
            std::memset(&untouched, 0x5A, sizeof untouched);
            untouched.struct_size = sizeof untouched;
            untouched.status = c.status;
            EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
            EXPECT_EQ(face_fit_result_rvec_tvec(&r, rvec, tvec), c.status);
            face_fit_result next;
            ASSERT_EQ(fit_with(h, 0.0f, next), FACE_FIT_OK);
            EXPECT_EQ(std::memcmp(&next, &expected, sizeof next), 0);
        }
        face_fit_destroy(h);
    }
}

// A principal point far from the image leaves no pose that explains the landmarks: the
// quality says so. Near the image the quality stays that of the centre.
TEST(ResultRvecTvec, APrincipalPointFarAwayLowersTheQuality) {
    for (const auto& name : face_fit::test_support::real_set_names()) {
        SCOPED_TRACE(name);
        const face_fit::test_support::real_set s = face_fit::test_support::load_real_set(name);
        for (const float offset : {0.0f, 1e5f, 1e6f}) {
            SCOPED_TRACE(offset);
            face_fit_fitter* h = face_fit_create();
            ASSERT_EQ(face_fit_initial(h, nullptr), 0);
            face_fit_options o;
            ASSERT_EQ(face_fit_default_options(&o, sizeof o), FACE_FIT_OK);
            o.has_principal_point = 1;
            o.principal_point[0] = 0.5f * float(s.width) + offset;
            o.principal_point[1] = 0.5f * float(s.height);
            face_fit_result r{};
            r.struct_size = sizeof r;
            ASSERT_EQ(face_fit_fit_frame(h, &o, s.landmarks.data(), s.width, s.height, &r),
                      FACE_FIT_OK);
            if (offset == 0.0f) {
                EXPECT_GE(r.quality, 0.99f);
            } else {
                EXPECT_LT(r.quality, FACE_FIT_QUALITY_THRESHOLD);
            }
            face_fit_destroy(h);
        }
    }
}

}  // namespace
