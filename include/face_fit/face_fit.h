/*
 * face_fit: fits a sparse 3D morphable face model to the 68 landmarks of one image.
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

/* The platform's standard calling convention: __stdcall on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#  define FACE_FIT_CALL __stdcall
#else
#  define FACE_FIT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A one-byte flag, passed like a one-byte bool: any non-zero value means true (2 and 255
 * included); only this byte is read.
 */
typedef uint8_t face_fit_flag;

/* ---- The process-wide fitter ------------------------------------------------------------ */

/*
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

/*
 * Resets the identity and expression coefficients to zero (the mean face), so the next fit
 * starts a new sequence, e.g. for another person.
 *
 * @return 0 when done, 1 when the fitter is not ready (fit_initial has not succeeded).
 */
FACE_FIT_API int32_t FACE_FIT_CALL fit_clear(void);

/*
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
 * @param width, height       image size in pixels.
 * @param landmarks           in and out, 136 floats (68 points): the detected landmarks; on
 *                            return each used landmark holds its fitted position and the
 *                            others keep the caller's values.
 * @param iterations          refinement iterations (identity and expression); 0 or less
 *                            fits the expression only.
 * @param use_all_landmarks   non-zero: use all 68 landmarks. Zero: landmarks 17..67 plus the
 *                            half of the jaw contour (0..8 or 8..16) on the side turned
 *                            towards the camera, 60 landmarks.
 * @return 0 when the frame was fitted; 1 when the fitter is not ready, or the frame was
 *         refused, reading and writing nothing.
 */
FACE_FIT_API int32_t FACE_FIT_CALL fit(float* rotation_out, float* frontal_points_out,
                                       float* error_out, int32_t width, int32_t height,
                                       float* landmarks, int32_t iterations,
                                       face_fit_flag use_all_landmarks);

/* ---- Handles: one fitter per face or per thread ---------------------------------------- */

/* An opaque fitter of its own. */
typedef struct face_fit_fitter face_fit_fitter;

/*
 * Creates a fitter that is not yet ready: call face_fit_initial on it.
 * @return the handle, or NULL when memory could not be obtained. Free it with
 *         face_fit_destroy.
 */
FACE_FIT_API face_fit_fitter* FACE_FIT_CALL face_fit_create(void);

/* Frees a fitter made by face_fit_create. NULL is accepted and ignored. */
FACE_FIT_API void FACE_FIT_CALL face_fit_destroy(face_fit_fitter* fitter);

/* As fit_initial, on the given fitter. @return 1 also when fitter is NULL. */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_initial(face_fit_fitter* fitter, void* reserved);

/* As fit_clear, on the given fitter. @return 1 also when fitter is NULL. */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_clear(face_fit_fitter* fitter);

/* As fit, on the given fitter. @return 1 also when fitter is NULL. */
FACE_FIT_API int32_t FACE_FIT_CALL face_fit_fit(face_fit_fitter* fitter, float* rotation_out,
                                                float* frontal_points_out, float* error_out,
                                                int32_t width, int32_t height,
                                                float* landmarks, int32_t iterations,
                                                face_fit_flag use_all_landmarks);

/* The library's version, "MAJOR.MINOR.PATCH"; a static string, never NULL. */
FACE_FIT_API const char* FACE_FIT_CALL face_fit_version(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FACE_FIT_FACE_FIT_H */
