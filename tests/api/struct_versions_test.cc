// A caller built against the first published header (0.2): its face_fit_options and
// face_fit_result are copied below verbatim from that header, so that a field added to the
// library's structs does not change them. The library must accept them, read and write no
// byte past their struct_size, and fill what a short options struct lacks with defaults.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "api_support.h"
#include "face_fit/face_fit.h"

namespace face_fit::test_support {
namespace {

// ---- face_fit 0.2, verbatim -----------------------------------------------------------
typedef struct face_fit_options_0_2 {
    uint32_t struct_size;              /**< sizeof(face_fit_options_0_2) */
    int32_t iterations;                /**< refinement iterations, 0..FACE_FIT_MAX_ITERATIONS; 3 */
    int32_t landmark_set;              /**< a face_fit_landmark_set; FACE_FIT_LANDMARKS_AUTO */
    face_fit_flag robust;              /**< non-zero: down-weight outlying landmarks; 1 */
    face_fit_flag has_principal_point; /**< zero: the principal point is the image centre; 0 */
    uint8_t reserved_[2];              /**< set to 0 */
    const float* weights;     /**< NULL, or 68 weights in [0, 1]: 0 marks a missing landmark
                                 (its coordinates are not read and may be NaN); NULL */
    float focal_length;       /**< camera focal length in pixels; 0: assume the image
                                 width (result.focal_assumed says so); 0 */
    float principal_point[2]; /**< x, y in pixels, read when has_principal_point; 0, 0 */
} face_fit_options_0_2;

typedef struct face_fit_result_0_2 {
    uint32_t struct_size; /**< sizeof(face_fit_result_0_2), set by the caller */
    int32_t status;       /**< a face_fit_status; the only field written on a refusal */

    /** Line of sight: rotation from model coordinates (x towards landmarks 9-16, y up, z
       towards the viewer) to view coordinates, as fit returns it. */
    float rotation[4];          /**< unit quaternion w, x, y, z */
    float yaw;                  /**< degrees, R = Ry(yaw) Rx(pitch) Rz(roll); > 0: nose
                                     towards the image's right */
    float pitch;                /**< degrees; > 0: nose down */
    float roll;                 /**< degrees; > 0: head tilted counter-clockwise */
    float scale;                /**< pixels per model unit of the scaled orthographic camera */
    float image_translation[2]; /**< pixels: where the model origin lands in the image */
    float error;                /**< mean squared residual per coordinate, pixels^2 */
    float residual;             /**< sqrt(2 error) / |p45 - p36| (outer eye corners) */
    float quality;              /**< 0..1, plausibility; see FACE_FIT_QUALITY_THRESHOLD */
    int32_t landmark_set;       /**< the set this frame used (never AUTO) */
    int32_t used_count;         /**< number of landmarks used */
    uint8_t used[68];           /**< 1 where the landmark took part */
    float weights[68];          /**< final weight of each landmark (0 where unused) */
    float fitted[136];          /**< fitted 2D landmarks, pixels (all 68) */
    float frontal[136];         /**< fitted shape seen frontally at the face's scale and
                                   position (all 68) */
    float shape3d[204];         /**< fitted 3D shape, x, y, z per landmark, millimetres,
                                   model frame */
    float expression[29];       /**< expression coefficients (standard deviations);
                                   face_fit_expression_name names them */
    float identity[60];         /**< identity coefficients (standard deviations) */

    /** Camera frame (pinhole camera of focal_length at principal_point). */
    float camera_rotation[4];    /**< unit quaternion w, x, y, z, model to camera, the same axes
                                    as rotation: x right, y up, z towards the viewer */
    float camera_yaw;            /**< degrees, of camera_rotation as yaw of rotation */
    float camera_pitch;          /**< degrees, of camera_rotation as pitch of rotation */
    float camera_roll;           /**< degrees, of camera_rotation as roll of rotation */
    float translation[3];        /**< millimetres, model origin in OpenCV camera axes (x right,
                                    y down, z forward); the embedded model's origin is on the
                                    head's mid-plane, about level with the nose tip, 131 mm behind
                                    it; millimetres assume its mean face's size (146 mm between
                                    landmarks 0 and 16) */
    float distance;              /**< millimetres, |translation| */
    float focal_length;          /**< the focal length used, pixels */
    float principal_point[2];    /**< the principal point used, pixels */
    face_fit_flag focal_assumed; /**< 1 when focal_length was assumed (the image width) */
    uint8_t reserved_[3];        /**< padding */
} face_fit_result_0_2;
// ---------------------------------------------------------------------------------------

constexpr unsigned char guard = 0xA5;

// A struct followed by guard bytes: what lies past the caller's struct.
template <typename T>
struct guarded {
    T s;
    unsigned char tail[64];
    guarded() { std::memset(this, guard, sizeof *this); }
    bool tail_intact() const {
        for (const unsigned char t : tail) {
            if (t != guard) return false;
        }
        return true;
    }
};

TEST(StructVersions, FirstVersionStructsAreAcceptedAndNothingPastThemIsWritten) {
    const real_set s = load_real_set("astronaut_f0");

    // Defaults into a 0.2 options struct: exactly its bytes.
    guarded<face_fit_options_0_2> o;
    ASSERT_EQ(face_fit_default_options(reinterpret_cast<face_fit_options*>(&o.s), sizeof o.s),
              FACE_FIT_OK);
    EXPECT_TRUE(o.tail_intact());
    EXPECT_EQ(o.s.struct_size, sizeof o.s);
    EXPECT_EQ(o.s.iterations, 3);
    EXPECT_EQ(o.s.landmark_set, FACE_FIT_LANDMARKS_AUTO);
    EXPECT_EQ(o.s.robust, 1);
    EXPECT_EQ(o.s.weights, nullptr);
    o.s.iterations = 1;
    o.s.landmark_set = FACE_FIT_LANDMARKS_INNER;

    // A 0.2 result: written up to its end, not beyond; the same fit as the current structs
    // with the same options (the fields the 0.2 options lack take their defaults).
    guarded<face_fit_result_0_2> r;
    r.s.struct_size = sizeof r.s;
    handle a = ready_handle(), b = ready_handle();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(face_fit_fit_frame(a.get(), reinterpret_cast<const face_fit_options*>(&o.s),
                                 s.landmarks.data(), s.width, s.height,
                                 reinterpret_cast<face_fit_result*>(&r.s)),
              FACE_FIT_OK);
    EXPECT_TRUE(r.tail_intact());
    EXPECT_EQ(r.s.struct_size, sizeof r.s);
    EXPECT_EQ(r.s.status, FACE_FIT_OK);
    EXPECT_EQ(r.s.landmark_set, FACE_FIT_LANDMARKS_INNER);

    face_fit_options current;
    ASSERT_EQ(face_fit_default_options(&current, sizeof current), FACE_FIT_OK);
    current.iterations = 1;
    current.landmark_set = FACE_FIT_LANDMARKS_INNER;
    face_fit_result full;
    std::memset(&full, 0, sizeof full);
    full.struct_size = sizeof full;
    ASSERT_EQ(face_fit_fit_frame(b.get(), &current, s.landmarks.data(), s.width, s.height, &full),
              FACE_FIT_OK);
    // Everything after struct_size that 0.2 has.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(&r.s) + sizeof(uint32_t),
                          reinterpret_cast<const unsigned char*>(&full) + sizeof(uint32_t),
                          sizeof r.s - sizeof(uint32_t)),
              0);
}

TEST(StructVersions, SizesBelowTheFirstVersionAreRefusedWithoutWritingPastStatus) {
    const real_set s = load_real_set("astronaut_f0");
    handle h = ready_handle();
    ASSERT_TRUE(h);
    // One byte short of the 0.2 result: refused, only status written.
    guarded<face_fit_result_0_2> r;
    r.s.struct_size = sizeof r.s - 1;
    EXPECT_EQ(face_fit_fit_frame(h.get(), nullptr, s.landmarks.data(), s.width, s.height,
                                 reinterpret_cast<face_fit_result*>(&r.s)),
              FACE_FIT_BAD_STRUCT_SIZE);
    EXPECT_EQ(r.s.status, FACE_FIT_BAD_STRUCT_SIZE);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r.s);
    for (std::size_t i = 2 * sizeof(uint32_t); i < sizeof r.s; ++i) ASSERT_EQ(bytes[i], guard);
    EXPECT_TRUE(r.tail_intact());

    // One byte short of the 0.2 options, for face_fit_default_options and as options.
    guarded<face_fit_options_0_2> o;
    EXPECT_EQ(face_fit_default_options(reinterpret_cast<face_fit_options*>(&o.s), sizeof o.s - 1),
              FACE_FIT_BAD_STRUCT_SIZE);
    const unsigned char* ob = reinterpret_cast<const unsigned char*>(&o.s);
    for (std::size_t i = 0; i < sizeof o.s; ++i) ASSERT_EQ(ob[i], guard);
    ASSERT_EQ(face_fit_default_options(reinterpret_cast<face_fit_options*>(&o.s), sizeof o.s),
              FACE_FIT_OK);
    o.s.struct_size = sizeof o.s - 1;
    face_fit_result out;
    std::memset(&out, 0, sizeof out);
    out.struct_size = sizeof out;
    EXPECT_EQ(face_fit_fit_frame(h.get(), reinterpret_cast<const face_fit_options*>(&o.s),
                                 s.landmarks.data(), s.width, s.height, &out),
              FACE_FIT_BAD_STRUCT_SIZE);
}

}  // namespace
}  // namespace face_fit::test_support
