/**
 * @file face_fit.h
 * @brief face_fit: fits a sparse 3D morphable face model to the 68 landmarks of one image.
 *
 * The public C interface. Valid C99 and C++; no other header of the library is installed.
 *
 * Points are consecutive (x, y) float pairs in the common 68-point order (jaw 0-16, chin 8,
 * brows 17-26, nose 27-35, eyes 36-47, mouth 48-67): landmark k at elements 2k and 2k+1, in
 * image pixels with the origin at the top left, x to the right and y down. Every buffer is
 * owned by the caller; the library keeps no pointer after a call returns.
 *
 * Two ways to use it:
 *   - the three functions fit_initial, fit_clear and fit act on one process-wide fitter;
 *     calls must not overlap (the host serialises them);
 *   - the handle API (face_fit_create ... face_fit_destroy) gives each face or thread its own
 *     fitter; different handles share nothing and may be used on different threads at once.
 *
 * Return codes: 0 when the operation was carried out, 1 when it was refused or failed. No
 * exception or signal leaves the library.
 */
#ifndef FACE_FIT_FACE_FIT_H
#define FACE_FIT_FACE_FIT_H

#include <stdint.h>

/** Marks the exported functions (visibility, dllexport/dllimport). */
#if defined(_WIN32)
#  if defined(FACE_FIT_BUILDING_LIBRARY)
#    define FACE_FIT_API __declspec(dllexport)
#  else
#    define FACE_FIT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define FACE_FIT_API __attribute__((visibility("default")))
#else
#  define FACE_FIT_API
#endif

/** The platform's standard calling convention: __stdcall on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#  define FACE_FIT_CALL __stdcall
#else
#  define FACE_FIT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * A one-byte flag, passed like a one-byte bool: any non-zero value means true (2 and 255
 * included); only this byte is read.
 */
typedef uint8_t face_fit_flag;

/* ---- The process-wide fitter ------------------------------------------------------------ */

/**
 * Builds the embedded model and makes the process-wide fitter ready.
 *
 * @param reserved  not read; pass NULL.
 * @return 0 when the model was built and the fitter is ready, 1 when building failed (a
 *         diagnostic line then goes to standard output).
 *
 * Notes:
 *  1. Calling it again rebuilds the model, keeps the coefficients fitted so far and resets
 *     the landmark set to 17..67.
 */
FACE_FIT_API int32_t FACE_FIT_CALL fit_initial(void* reserved);

/**
 * Resets the identity and expression coefficients to zero (the mean face), so the next fit
 * starts a new sequence (for another person, say).
 *
 * @return 0 when done, 1 when the fitter is not ready (fit_initial has not succeeded).
 */
FACE_FIT_API int32_t FACE_FIT_CALL fit_clear(void);

/**
 * Fits one frame: estimates the head pose, refits the expression and, in each iteration, the
 * identity, then writes the results. The identity carries over to the next call.
 *
 * @param rotation_out        out, 4 floats: head rotation as a unit quaternion w, x, y, z
 *                            (scalar first), from model coordinates (x towards landmarks
 *                            9-16, y up, z towards the viewer) to view coordinates.
 * @param frontal_points_out  out, 136 floats (68 points): the fitted shape seen frontally
 *                            (without the head rotation) at the face's scale and position;
 *                            written only at the landmarks used, other entries untouched.
 * @param error_out           out, 1 float: mean squared residual per coordinate between the
 *                            input and the fitted landmarks, in squared pixels.
 * @param width, height       image size in pixels, 1 to FACE_FIT_MAX_IMAGE_SIZE.
 * @param landmarks           in and out, 136 floats (68 points): the detected landmarks; on
 *                            return each used landmark holds its fitted position and the
 *                            others keep the caller's values.
 * @param iterations          refinement iterations (identity and expression); 0 or less
 *                            fits the expression only; above FACE_FIT_MAX_ITERATIONS (100)
 *                            does that many, with the results of that count (the estimate
 *                            has long stopped moving; a huge count returns promptly).
 * @param use_all_landmarks   non-zero: use all 68 landmarks. Zero: landmarks 17..67 plus the
 *                            half of the jaw contour (0..8 or 8..16) on the side turned
 *                            towards the camera, 60 landmarks.
 * @return 0 when the frame was fitted; 1 when the fitter is not ready, or the frame was
 *         refused, reading and writing nothing.
 *
 * Refused frames: a NULL pointer, a width or height outside 1..FACE_FIT_MAX_IMAGE_SIZE, a
 * landmark in use that is not finite, landmarks in use that cannot determine a pose, and
 * fits that no face would leave. Landmarks cannot determine a pose when their spread across
 * (the standard deviation along the narrower axis of the point cloud) is below 0.2 of the
 * spread along (on or near a line, all at one place, all but one at one place; a head seen
 * from any direction keeps more than 0.4) or below 1e-4 of the largest of the coordinates,
 * the width and the height (float rounding at that magnitude would decide the pose; this
 * covers faces scaled to a tiny fraction of a pixel). A fit is refused when the root of its
 * error exceeds 0.5 of the spread along (real detections stay below 0.05, an expression-only
 * fit of a turned face below 0.3): such a frame (far outliers, a handful of distinct places)
 * would leave a state that pulls the following frames off.
 */
FACE_FIT_API int32_t FACE_FIT_CALL fit(float* rotation_out, float* frontal_points_out,
                                       float* error_out, int32_t width, int32_t height,
                                       float* landmarks, int32_t iterations,
                                       face_fit_flag use_all_landmarks);

/**
 * The largest width and height fit accepts (2^19). The pipeline's view and viewport are in
 * float: up to this size a face anywhere in the image fits to within 0.1 degree and 1.5 % of
 * the error it has in an image of its own size; beyond it the rounding of the coordinates
 * starts to decide the pose (0.4 degree at 2^21, 10 degrees at 2^27, 100 at 2^31).
 */
#define FACE_FIT_MAX_IMAGE_SIZE 524288

/* ---- Handles: one fitter per face or per thread ---------------------------------------- */

/** An opaque fitter of its own. */
typedef struct face_fit_fitter face_fit_fitter;

/**
 * Creates a fitter that is not yet ready: call face_fit_initial on it.
 * @return the handle, or NULL when memory could not be obtained. Free it with
 *         face_fit_destroy.
 */
FACE_FIT_API face_fit_fitter* FACE_FIT_CALL face_fit_create(void);

/**
 * Frees a fitter made by face_fit_create.
 * @param fitter  the handle, or NULL (accepted and ignored).
 */
FACE_FIT_API void FACE_FIT_CALL face_fit_destroy(face_fit_fitter* fitter);

/**
 * As fit_initial, on the given fitter.
 * @param fitter    the handle.
 * @param reserved  not read; pass NULL.
 * @return 0 when the fitter is ready, 1 when building failed or fitter is NULL.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_initial(face_fit_fitter* fitter, void* reserved);

/**
 * As fit_clear, on the given fitter.
 * @param fitter  the handle.
 * @return 0 when done, 1 when the fitter is not ready or NULL.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_clear(face_fit_fitter* fitter);

/**
 * As fit, on the given fitter.
 * @param fitter  the handle.
 * @copydetails fit
 * A NULL fitter is refused (1) like a fitter that is not ready.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_fit(face_fit_fitter* fitter, float* rotation_out,
                                                float* frontal_points_out, float* error_out,
                                                int32_t width, int32_t height, float* landmarks,
                                                int32_t iterations,
                                                face_fit_flag use_all_landmarks);

/* ---- The full fit: everything the fitter knows, on a handle --------------------------- */

/** @page full_fit The full fit
 * face_fit_fit_frame fits one frame on a handle, like face_fit_fit, and returns all that the
 * fitter knows: the pose relative to the line of sight and in the camera frame, position,
 * scale, a plausibility figure, the landmarks used and their weights, the fitted 2D and 3D
 * shape and the coefficients. fit and face_fit_fit are not changed by it; it shares the
 * handle's identity estimate (face_fit_clear resets both).
 *
 * Growing structs: face_fit_options and face_fit_result open with struct_size, which the
 * caller sets to sizeof the struct as its header declares it. The library reads and writes
 * only the bytes that struct_size covers: a caller built against an older, shorter struct
 * keeps working (fields it does not know take their defaults), and later versions only add
 * fields at the end. A struct_size below the first version's size is refused.
 */

/** Status codes of face_fit_fit_frame; face_fit_status_text gives each a short text. */
typedef enum face_fit_status {
    FACE_FIT_OK = 0,                   /**< the frame was fitted */
    FACE_FIT_NOT_READY = 1,            /**< NULL handle, or face_fit_initial has not succeeded */
    FACE_FIT_NULL_ARGUMENT = 2,        /**< landmarks or result is NULL */
    FACE_FIT_BAD_SIZE = 3,             /**< width or height not positive, or too large */
    FACE_FIT_NON_FINITE_LANDMARK = 4,  /**< a landmark in use is NaN or infinite */
    FACE_FIT_DEGENERATE_LANDMARKS = 5, /**< the landmarks in use cannot determine a pose */
    FACE_FIT_TOO_FEW_LANDMARKS = 6,    /**< too many landmarks missing (weight 0) */
    FACE_FIT_NUMERIC_FAILURE = 7,      /**< the fit gave a non-finite result */
    FACE_FIT_OUT_OF_MEMORY = 8,        /**< memory could not be obtained */
    FACE_FIT_BAD_OPTION = 9,           /**< an option is out of its range */
    FACE_FIT_BAD_STRUCT_SIZE = 10,     /**< options or result struct_size too small */
    FACE_FIT_BEHIND_CAMERA = 11,       /**< under the pinhole camera of the options the fitted
                                          face would be at or behind the camera: the focal
                                          length is far too short for the face's size */
    FACE_FIT_NO_PLAUSIBLE_FRAME = 12   /**< face_fit_set_neutral_expression: the handle's last
                                          fitted frame is missing or not plausible */
} face_fit_status;

/** Which landmarks the full fit uses. */
typedef enum face_fit_landmark_set {
    FACE_FIT_LANDMARKS_AUTO = 0,         /**< all 68, the far jaw side's contour fading out
                                            with |yaw| (note 2 of face_fit_fit_frame) */
    FACE_FIT_LANDMARKS_VISIBLE_HALF = 1, /**< 17..67 and the jaw half fit chooses (60) */
    FACE_FIT_LANDMARKS_ALL = 2,          /**< all 68 */
    FACE_FIT_LANDMARKS_INNER = 3,        /**< 17..67, no jaw contour (51) */
    FACE_FIT_LANDMARKS_SWITCH = 4        /**< version 0.2's automatic set: all 68 near frontal,
                                            the visible half beyond a yaw threshold, with
                                            hysteresis over the sequence */
} face_fit_landmark_set;

/** The number of shape modes the full fit learns; face_fit_shape_mode_name names them. */
#define FACE_FIT_SHAPE_MODES 10

/** The largest iteration count face_fit_fit_frame accepts (a larger one is FACE_FIT_BAD_OPTION)
    and the most fit and face_fit_fit do (a larger count does this many). */
#define FACE_FIT_MAX_ITERATIONS 100

/** The number of expression activations in face_fit_result::blendshapes. */
#define FACE_FIT_BLENDSHAPE_COUNT 33

/** Results with quality at or above this are plausible faces; below it, most likely not. */
#define FACE_FIT_QUALITY_THRESHOLD 0.5f

/** Options of face_fit_fit_frame; face_fit_default_options fills in the defaults given last. */
typedef struct face_fit_options {
    uint32_t struct_size;              /**< sizeof(face_fit_options) */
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
    uint32_t reserved_v02_;   /**< padding of version 0.2's struct; not read */

    /* Since version 0.3. */
    face_fit_flag learn_shape; /**< non-zero: learn the person's shape over the sequence
                                  (note 12 of face_fit_fit_frame); 1 */
    uint8_t reserved2_[3];     /**< set to 0 */
    float shape_forgetting;    /**< in (0, 1]: each accepted frame multiplies what the earlier
                                  ones taught by it (1: never forget); 0: the default 0.99 */
    float expression_stiffness; /**< multiplier of the expression regularisation, > 0 (higher
                                   keeps expression from standing in for pose, at the cost
                                   of expressions it cannot follow); 0: the default 1 */
    uint32_t reserved3_;       /**< set to 0 */
} face_fit_options;

/** What face_fit_fit_frame reports about one frame. */
typedef struct face_fit_result {
    uint32_t struct_size; /**< sizeof(face_fit_result), set by the caller */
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

    /* Since version 0.3. */
    float shape[FACE_FIT_SHAPE_MODES];    /**< the learned shape: each mode's value in mm of its
                                             measurement (face_fit_shape_mode_name), 0 when
                                             not learning */
    float shape_sd[FACE_FIT_SHAPE_MODES]; /**< posterior standard deviation of each, mm: the
                                             adult spread before any frame, falling as frames
                                             teach it */
    float shape_frames;           /**< frames the shape has learned from, each by its weight
                                     (full fit note 12), discounted by the forgetting factor */
    face_fit_flag shape_learned;  /**< 1 when this frame used (and may add to) a learned shape */
    face_fit_flag has_neutral;    /**< 1 when a neutral pose is set (face_fit_set_neutral) */
    uint8_t reserved2_[2];        /**< padding */
    float neutral_rotation[4];    /**< the neutral rotation (w, x, y, z); 1, 0, 0, 0 when none */
    float relative_rotation[4];   /**< rotation * inverse(neutral_rotation): the head's rotation
                                     from its neutral pose, in view coordinates */
    float relative_yaw;           /**< degrees, of relative_rotation as yaw of rotation */
    float relative_pitch;         /**< degrees */
    float relative_roll;          /**< degrees */

    /** Expression activations (since version 0.3): how far each named action is played, 0 at the person's
       neutral, 1 at its full extent; face_fit_blendshape_name names them. */
    float blendshapes[FACE_FIT_BLENDSHAPE_COUNT]; /**< in [0, 1], see note 12 */
} face_fit_result;

/**
 * Fills *options with the defaults (iterations 3, landmark set auto, robust on, no weights,
 * focal length assumed, principal point at the image centre, shape learning on with
 * forgetting 0.99, expression stiffness 1) and sets struct_size to size.
 *
 * @param options  out; only the first size bytes are written.
 * @param size     sizeof(face_fit_options) as the caller knows it.
 * @return FACE_FIT_OK, FACE_FIT_NULL_ARGUMENT, or FACE_FIT_BAD_STRUCT_SIZE when size is
 *         below the first version's size.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_default_options(face_fit_options* options,
                                                            uint32_t size);

/**
 * Fits one frame on the handle and fills *result.
 *
 * @param fitter     a handle on which face_fit_initial succeeded.
 * @param options    NULL for the defaults, or options with struct_size set.
 * @param landmarks  in, 136 floats (68 points); not written.
 * @param width, height  image size in pixels.
 * @param result     out, with struct_size set by the caller.
 * @return a face_fit_status. On a refusal nothing but result->status is written (when the
 *         result can be written at all) and the fitter is left exactly as it was.
 *
 * Notes:
 *  1. The steps are those of fit (camera estimate, expression step, identity iterations) on
 *     the handle's fitter, each weighted by the landmark weights. With landmark set
 *     visible-half (or all), robust off and no weights (or all weights 1) the call runs fit's
 *     own code: rotation, error and the fitted and frontal points at the landmarks used are
 *     those of face_fit_fit bit for bit; on that path the learned shape and the expression
 *     stiffness are off whatever the options say.
 *  2. Automatic set: a first camera estimate on the inner landmarks gives the frame's yaw;
 *     all 68 landmarks are used, the contour landmarks of the jaw side turned away (10..16
 *     when yaw > 0, else 0..6) weighted by 1 - |yaw| / 30 degrees (left out from 30 degrees
 *     on). The switching set (version 0.2's automatic one) smooths that yaw over the
 *     sequence (s = (s_previous + yaw) / 2) and uses all 68 until |s| rises above 20
 *     degrees, then the visible jaw half (0..8 when yaw > 0, else 8..16) until |s| falls
 *     below 12 degrees. face_fit_clear restarts the sequence.
 *  3. Weights: a landmark of weight 0 is not read. Up to 20 missing landmarks always fit
 *     (unless the rest cannot determine a pose: FACE_FIT_DEGENERATE_LANDMARKS). With more
 *     missing, the call needs at least 16 of the inner landmarks 17..67 and at least 2 in
 *     each of: the right eye and brow (17..21, 36..41), the left eye and brow (22..26,
 *     42..47), the nose (27..35), the mouth (48..67); else FACE_FIT_TOO_FEW_LANDMARKS. The
 * automatic set reads every inner landmark of weight above 0; visible-half reads 27, 39 and 42 to
 * choose the jaw half (or, when one of them is missing, decides as the automatic set does).
 *  4. Robust: each camera estimate is repeated three times, weighting landmark i by
 *     1 / (1 + (r_i / c)^2), r_i its residual in eye distances of the fitted face (camera
 *     scale times the model's 3D distance of landmarks 36 and 45) and c the larger of 0.1
 *     and 5 times the median r_i; the coefficient steps use the same weights.
 *     result->weights holds the caller's weight times it.
 *  5. error is unweighted: the mean squared residual per coordinate over the landmarks
 *     used, whatever their weights, as fit measures it. residual divides sqrt(2 error) by
 *     the input's |p45 - p36|, or the fitted one when 36 or 45 is missing.
 *  6. quality is the product of four factors: the residual over the fitted face's eye
 *     distance (1/2 at 0.15), the camera-frame pose's reprojection residual over the same
 *     distance (1/2 at 0.3: a principal point or focal length under which no pose explains
 *     the landmarks, such as a principal point 1e5 px outside the image, scores below the
 *     threshold), the pose (0 when the face turns 90 degrees or more away from
 *     the camera, 1 up to 60 degrees) and the size of the coefficients; a fit that fit's
 *     residual test would refuse (see fit) scores 0. Every real set of the test data scores
 *     above 0.99; random points, five points moved by an eye distance, left/right swapped
 *     labels, points near a line and a face turned away score below 0.25.
 *  7. shape3d is in millimetres: the model's units are micrometres (its mean face is about
 *     146000 units, 146 mm, wide between the jaw ends). scale is in pixels per model unit.
 *  8. width or height above FACE_FIT_MAX_IMAGE_SIZE is refused with FACE_FIT_BAD_SIZE, as
 *     fit refuses it.
 *  9. A frame whose quality is below FACE_FIT_QUALITY_THRESHOLD is reported in full with
 *     FACE_FIT_OK and its quality, but changes nothing: the identity, the expression, the
 *     automatic set's hysteresis and everything else the handle keeps stay as they were
 *     before it, so that a false detection or garbage landmarks do not pull the frames after
 *     it off. In fit's reproduction (note 1) the results of each frame are fit's; after a
 *     frame below the threshold the handle keeps its previous state where fit would keep
 *     the frame's.
 *  10. A focal length under which the camera-frame pose would put a point of the fitted shape
 *     at or behind the camera (far too short for the face's size in the image: 5 px and less
 *     for a face 60 px across the eyes) is refused with FACE_FIT_BEHIND_CAMERA.
 *  11. Pixel scale: the coefficient steps' priors follow the face's size in the image (fit's
 *     weights hold for a face whose outer eyes are about 150 px apart and grow with the
 *     square of the size, as the squared-pixel data term does), so the same face drawn at
 *     any scale up to FACE_FIT_MAX_IMAGE_SIZE (with the camera scaled alike) gives the same
 *     pose, coefficients and quality. fit's reproduction (note 1) keeps fit's own weights and
 *     with them fit's results.
 *  12. Learned shape (learn_shape): after the steps, the frame's least-squares equations in
 *     the shape modes at its final camera (landmarks in use, their final weights, residuals
 *     of the fitted shape without the learned one), less what a change of the frame's pose
 *     could explain, join running sums on the handle, each frame first discounting the sums
 *     by shape_forgetting; with the focal length given, a frame counts less the nearer the
 *     face, as its perspective (which the learner's affine camera would take for shape)
 *     grows against the landmark noise: about 0.02, 0.06 and 0.2 of a frame at 0.5, 1 and
 *     2 m (shape_frames shows it); the modes are solved with a
 *     prior of one adult standard deviation each, the frame's camera is estimated again with
 *     the new shape, and that shape rides on the identity in the following frames' steps and
 *     in shape3d, fitted, frontal and the camera frame. A refused frame or one whose
 *     quality is below FACE_FIT_QUALITY_THRESHOLD (note 9) leaves the sums as they were.
 *  13. expression_stiffness multiplies the expression step's regularisation weight (and that
 *     of the camera-frame refit).
 *  14. blendshapes: after the pose, a solve of its own explains the frame's points in view
 *     axes with the camera's scale and translation undone (the fitted shape turned into view
 *     plus what the fit left at each landmark in use) less the person's neutral turned the
 *     same way, by one action shape per name turned the same way, with non-negative
 *     activations, a prior per action (larger on the actions that mostly come with another
 *     one), the jaw contour weighted 0.3 (its side turning away less, none from 20 degrees of
 *     yaw) and the inner lips' vertical coordinates 4, and a 2D similarity, a small
 *     out-of-plane turn and perspective of the neutral removed. The neutral is the frame face_fit_set_neutral_expression took, or else the
 *     fitted identity shape with the expression model's mean. What the neutral misses of the
 *     person's resting face is taken out too: each activation's rest level (the lower envelope
 *     of its value over the plausible frames since face_fit_clear or the calibration) is
 *     subtracted from the second such frame on; a held expression fades by at most 0.002 a
 *     frame (jawOpen's level only falls: a held opening does not fade). While the head
 *     turns, a reading close above its rest level (within 0.15, less for the large actions)
 *     may rise into it faster, in proportion to how far the view moved (what the neutral
 *     misses reads differently from each view). Opposite actions (jawLeft and jawRight, ...)
 *     are never both on.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_fit_frame(face_fit_fitter* fitter,
                                                      const face_fit_options* options,
                                                      const float* landmarks, int32_t width,
                                                      int32_t height, face_fit_result* result);

/**
 * A short English text for a status code.
 * @param status  a face_fit_status.
 * @return a static string; "unknown status" for other values.
 */
FACE_FIT_API const char* FACE_FIT_CALL face_fit_status_text(int32_t status);

/**
 * The name of a shape mode the full fit learns.
 * @param index  0..FACE_FIT_SHAPE_MODES-1, as in face_fit_result::shape.
 * @return a static string, e.g. "jaw_depth"; NULL out of range.
 */
FACE_FIT_API const char* FACE_FIT_CALL face_fit_shape_mode_name(int32_t index);

/**
 * Tells the fitter which rotation is the person looking straight ahead: the results of the
 * following frames carry their rotation and yaw, pitch and roll relative to it. The head's
 * neutral pose differs from the model's frontal pose by a constant of a few degrees that no
 * fit can know; hosts that track where a head turns (head tracking, attention) set it once
 * the person looks ahead. face_fit_clear removes it.
 *
 * @param fitter    a handle on which face_fit_initial succeeded.
 * @param rotation  4 floats, a quaternion w, x, y, z (normalised here), or NULL for the
 *                  rotation of the last frame face_fit_fit_frame fitted on this handle.
 * @return FACE_FIT_OK; FACE_FIT_NOT_READY for a NULL or unready handle, or a NULL rotation
 *         when no frame has been fitted since face_fit_clear; FACE_FIT_BAD_OPTION for a
 *         rotation that is not finite or is zero. On a refusal nothing changes.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_set_neutral(face_fit_fitter* fitter,
                                                        const float rotation[4]);

/**
 * The name of an expression component.
 * @param index  0..28, as in face_fit_result::expression.
 * @return a static string, e.g. "jaw_drop"; NULL out of range.
 */
FACE_FIT_API const char* FACE_FIT_CALL face_fit_expression_name(int32_t index);

/**
 * The name of an expression activation, MediaPipe's blendshape name for it.
 * @param index  0..FACE_FIT_BLENDSHAPE_COUNT - 1, as in face_fit_result::blendshapes.
 * @return a static string, e.g. "jawOpen"; NULL out of range. "Left" and "Right" are the
 *         person's own side (landmarks 9-16 and 42-47 are on the left).
 */
FACE_FIT_API const char* FACE_FIT_CALL face_fit_blendshape_name(int32_t index);

/**
 * Takes the handle's last fitted frame as the person's neutral: from then on the activations
 * of face_fit_fit_frame are measured from its points (in place of the fitted identity shape)
 * until face_fit_clear, and the rest level (note 14) starts again from the next frame.
 * Refused and implausible frames change nothing on the handle, so the
 * last fitted frame is the last one face_fit_fit_frame returned FACE_FIT_OK for with quality
 * at or above FACE_FIT_QUALITY_THRESHOLD.
 * @param fitter  the handle.
 * @return FACE_FIT_OK; FACE_FIT_NOT_READY for NULL or a handle that is not ready;
 *         FACE_FIT_NO_PLAUSIBLE_FRAME (nothing changed) when no plausible frame was fitted
 *         since face_fit_create or face_fit_clear.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_set_neutral_expression(face_fit_fitter* fitter);

/**
 * The camera-frame pose of a result as OpenCV's rvec and tvec (Rodrigues vector and
 * millimetres, OpenCV camera axes, for model points in the model frame as they are), as
 * cv::drawFrameAxes takes them.
 * @param result    a result of face_fit_fit_frame.
 * @param rvec_out  out, 3 doubles: the Rodrigues rotation vector, radians.
 * @param tvec_out  out, 3 doubles: the translation, millimetres.
 * @return FACE_FIT_OK, FACE_FIT_NULL_ARGUMENT, or the result's status when it is not OK;
 *         FACE_FIT_BAD_STRUCT_SIZE when result->struct_size does not cover the camera fields,
 *         FACE_FIT_NUMERIC_FAILURE when camera_rotation is zero or not finite or translation
 *         is not finite. Nothing is written unless it returns FACE_FIT_OK.
 *
 * Notes:
 *  1. rvec is the Rodrigues vector of diag(1, -1, -1) R(camera_rotation) (y up and z towards
 *     the viewer -> OpenCV's y down and z forward), tvec = translation; a face looking into
 *     the camera along its axis gives rvec = (pi, 0, 0) up to the sign.
 *  2. cv::projectPoints of shape3d (68 points, millimetres) with rvec, tvec and the camera
 *     matrix of focal_length and principal_point gives the pinhole image of the fitted shape.
 */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_result_rvec_tvec(const face_fit_result* result,
                                                             double rvec_out[3],
                                                             double tvec_out[3]);

/**
 * The library's version.
 * @return "MAJOR.MINOR.PATCH", a static string, never NULL.
 */
FACE_FIT_API const char* FACE_FIT_CALL face_fit_version(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FACE_FIT_FACE_FIT_H */
