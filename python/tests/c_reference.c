/*
 * Runs fitter commands read from standard input through the C interface, linked directly,
 * and prints each result in exact hexadecimal floats, so the Python tests can compare the
 * binding with it number for number.
 *
 *   c_reference handle|global
 *   c_reference layout        -> the full fit's structs as the compiler lays them out
 *
 * Commands, one a line:
 *   init                                     -> rc
 *   clear                                    -> rc
 *   fit WIDTH HEIGHT ITERATIONS ALL X0 Y0 ... X67 Y67
 *                                            -> rc, 4 rotation, error, 136 landmarks,
 *                                               136 frontal (nan where not written)
 *   frame WIDTH HEIGHT ITERATIONS SET ROBUST FOCAL HAS_PP PPX PPY HAS_WEIGHTS
 *         [W0 ... W67] X0 Y0 ... X67 Y67     (handle only; face_fit_fit_frame)
 *                                            -> status, then NAME:V,V,... for every
 *                                               result field and rvec, tvec
 */
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "face_fit/face_fit.h"

static void print_floats(const float* v, int n) {
    int i;
    for (i = 0; i < n; ++i) printf(" %a", (double)v[i]);
}

static void print_field(const char* name, const float* v, int n) {
    int i;
    printf(" %s:", name);
    for (i = 0; i < n; ++i) printf(i ? ",%a" : "%a", (double)v[i]);
}

static int read_floats(float* v, int n) {
    int i;
    for (i = 0; i < n; ++i) {
        char token[64];
        if (scanf("%63s", token) != 1) return 0;
        v[i] = (float)strtod(token, NULL);
    }
    return 1;
}

#define FIELD(s, f) \
  printf(#s "." #f " %u %u\n", (unsigned)offsetof(s, f), (unsigned)sizeof(((s*)0)->f))

static void print_layout(void) {
    printf("face_fit_options %u\n", (unsigned)sizeof(face_fit_options));
    FIELD(face_fit_options, struct_size);
    FIELD(face_fit_options, iterations);
    FIELD(face_fit_options, landmark_set);
    FIELD(face_fit_options, robust);
    FIELD(face_fit_options, has_principal_point);
    FIELD(face_fit_options, reserved_);
    FIELD(face_fit_options, weights);
    FIELD(face_fit_options, focal_length);
    FIELD(face_fit_options, principal_point);
    FIELD(face_fit_options, reserved_v02_);
    FIELD(face_fit_options, learn_shape);
    FIELD(face_fit_options, reserved2_);
    FIELD(face_fit_options, shape_forgetting);
    FIELD(face_fit_options, expression_stiffness);
    FIELD(face_fit_options, reserved3_);
    printf("face_fit_result %u\n", (unsigned)sizeof(face_fit_result));
    FIELD(face_fit_result, struct_size);
    FIELD(face_fit_result, status);
    FIELD(face_fit_result, rotation);
    FIELD(face_fit_result, yaw);
    FIELD(face_fit_result, pitch);
    FIELD(face_fit_result, roll);
    FIELD(face_fit_result, scale);
    FIELD(face_fit_result, image_translation);
    FIELD(face_fit_result, error);
    FIELD(face_fit_result, residual);
    FIELD(face_fit_result, quality);
    FIELD(face_fit_result, landmark_set);
    FIELD(face_fit_result, used_count);
    FIELD(face_fit_result, used);
    FIELD(face_fit_result, weights);
    FIELD(face_fit_result, fitted);
    FIELD(face_fit_result, frontal);
    FIELD(face_fit_result, shape3d);
    FIELD(face_fit_result, expression);
    FIELD(face_fit_result, identity);
    FIELD(face_fit_result, camera_rotation);
    FIELD(face_fit_result, camera_yaw);
    FIELD(face_fit_result, camera_pitch);
    FIELD(face_fit_result, camera_roll);
    FIELD(face_fit_result, translation);
    FIELD(face_fit_result, distance);
    FIELD(face_fit_result, focal_length);
    FIELD(face_fit_result, principal_point);
    FIELD(face_fit_result, focal_assumed);
    FIELD(face_fit_result, reserved_);
    FIELD(face_fit_result, shape);
    FIELD(face_fit_result, shape_sd);
    FIELD(face_fit_result, shape_frames);
    FIELD(face_fit_result, shape_learned);
    FIELD(face_fit_result, has_neutral);
    FIELD(face_fit_result, reserved2_);
    FIELD(face_fit_result, neutral_rotation);
    FIELD(face_fit_result, relative_rotation);
    FIELD(face_fit_result, relative_yaw);
    FIELD(face_fit_result, relative_pitch);
    FIELD(face_fit_result, relative_roll);
    FIELD(face_fit_result, blendshapes);
    printf("FACE_FIT_BLENDSHAPE_COUNT %d\n", FACE_FIT_BLENDSHAPE_COUNT);
    printf("FACE_FIT_MAX_ITERATIONS %d\n", FACE_FIT_MAX_ITERATIONS);
    printf("FACE_FIT_QUALITY_THRESHOLD %a\n", (double)FACE_FIT_QUALITY_THRESHOLD);
    printf("FACE_FIT_OK %d\n", FACE_FIT_OK);
    printf("FACE_FIT_NOT_READY %d\n", FACE_FIT_NOT_READY);
    printf("FACE_FIT_LANDMARKS_AUTO %d\n", FACE_FIT_LANDMARKS_AUTO);
    printf("FACE_FIT_LANDMARKS_VISIBLE_HALF %d\n", FACE_FIT_LANDMARKS_VISIBLE_HALF);
    printf("FACE_FIT_LANDMARKS_ALL %d\n", FACE_FIT_LANDMARKS_ALL);
    printf("FACE_FIT_LANDMARKS_INNER %d\n", FACE_FIT_LANDMARKS_INNER);
}

/* One frame through face_fit_fit_frame; prints every field of the result. */
static int run_frame(face_fit_fitter* fitter) {
    int width, height, iterations, set, robust, has_pp, has_weights, k;
    float focal, pp[2], weights[68], landmarks[136], used[68], ints[5];
    double rvec[3], tvec[3];
    face_fit_options options;
    face_fit_result result;
    int32_t status;
    if (scanf("%d %d %d %d %d", &width, &height, &iterations, &set, &robust) != 5) return 0;
    if (!read_floats(&focal, 1) || scanf("%d", &has_pp) != 1 || !read_floats(pp, 2) ||
        scanf("%d", &has_weights) != 1)
        return 0;
    if (has_weights && !read_floats(weights, 68)) return 0;
    if (!read_floats(landmarks, 136)) return 0;
    if (face_fit_default_options(&options, sizeof options) != FACE_FIT_OK) return 0;
    options.iterations = iterations;
    options.landmark_set = set;
    options.robust = (face_fit_flag)robust;
    options.focal_length = focal;
    options.has_principal_point = (face_fit_flag)has_pp;
    options.principal_point[0] = pp[0];
    options.principal_point[1] = pp[1];
    options.weights = has_weights ? weights : NULL;
    memset(&result, 0, sizeof result);
    result.struct_size = sizeof result;
    status = face_fit_fit_frame(fitter, &options, landmarks, width, height, &result);
    printf("%d", (int)status);
    if (status == FACE_FIT_OK) {
        print_field("rotation", result.rotation, 4);
        print_field("yaw", &result.yaw, 1);
        print_field("pitch", &result.pitch, 1);
        print_field("roll", &result.roll, 1);
        print_field("scale", &result.scale, 1);
        print_field("image_translation", result.image_translation, 2);
        print_field("error", &result.error, 1);
        print_field("residual", &result.residual, 1);
        print_field("quality", &result.quality, 1);
        ints[0] = (float)result.landmark_set;
        ints[1] = (float)result.used_count;
        ints[2] = (float)result.focal_assumed;
        print_field("landmark_set", &ints[0], 1);
        print_field("used_count", &ints[1], 1);
        for (k = 0; k < 68; ++k) used[k] = (float)result.used[k];
        print_field("used", used, 68);
        print_field("weights", result.weights, 68);
        print_field("fitted", result.fitted, 136);
        print_field("frontal", result.frontal, 136);
        print_field("shape3d", result.shape3d, 204);
        print_field("expression", result.expression, 29);
        print_field("identity", result.identity, 60);
        print_field("camera_rotation", result.camera_rotation, 4);
        print_field("camera_yaw", &result.camera_yaw, 1);
        print_field("camera_pitch", &result.camera_pitch, 1);
        print_field("camera_roll", &result.camera_roll, 1);
        print_field("translation", result.translation, 3);
        print_field("distance", &result.distance, 1);
        print_field("focal_length", &result.focal_length, 1);
        print_field("principal_point", result.principal_point, 2);
        print_field("focal_assumed", &ints[2], 1);
        print_field("shape", result.shape, FACE_FIT_SHAPE_MODES);
        print_field("shape_sd", result.shape_sd, FACE_FIT_SHAPE_MODES);
        print_field("shape_frames", &result.shape_frames, 1);
        ints[3] = (float)result.shape_learned;
        ints[4] = (float)result.has_neutral;
        print_field("shape_learned", &ints[3], 1);
        print_field("has_neutral", &ints[4], 1);
        print_field("neutral_rotation", result.neutral_rotation, 4);
        print_field("relative_rotation", result.relative_rotation, 4);
        print_field("relative_yaw", &result.relative_yaw, 1);
        print_field("relative_pitch", &result.relative_pitch, 1);
        print_field("relative_roll", &result.relative_roll, 1);
        print_field("blendshapes", result.blendshapes, FACE_FIT_BLENDSHAPE_COUNT);
        if (face_fit_result_rvec_tvec(&result, rvec, tvec) == FACE_FIT_OK) {
            printf(" rvec:%a,%a,%a tvec:%a,%a,%a", rvec[0], rvec[1], rvec[2], tvec[0], tvec[1],
                   tvec[2]);
        }
    }
    printf("\n");
    return 1;
}

int main(int argc, char** argv) {
    char command[16];
    face_fit_fitter* fitter = NULL;
    int use_handle;

    if (argc == 2 && strcmp(argv[1], "layout") == 0) {
        print_layout();
        return 0;
    }
    if (argc != 2 || (strcmp(argv[1], "handle") != 0 && strcmp(argv[1], "global") != 0)) {
        fprintf(stderr, "usage: %s handle|global|layout\n", argv[0]);
        return 2;
    }
    use_handle = strcmp(argv[1], "handle") == 0;
    if (use_handle && !(fitter = face_fit_create())) return 1;

    while (scanf("%15s", command) == 1) {
        int rc;
        if (strcmp(command, "init") == 0) {
            rc = use_handle ? face_fit_initial(fitter, NULL) : fit_initial(NULL);
            printf("%d\n", rc);
        } else if (strcmp(command, "clear") == 0) {
            rc = use_handle ? face_fit_clear(fitter) : fit_clear();
            printf("%d\n", rc);
        } else if (strcmp(command, "frame") == 0 && use_handle) {
            if (!run_frame(fitter)) return 2;
        } else if (strcmp(command, "fit") == 0) {
            int width, height, iterations, all, k;
            float landmarks[136], frontal[136], rotation[4] = {0, 0, 0, 0}, error = 0;
            if (scanf("%d %d %d %d", &width, &height, &iterations, &all) != 4) return 2;
            for (k = 0; k < 136; ++k) {
                char token[64];
                if (scanf("%63s", token) != 1) return 2;
                landmarks[k] = (float)strtod(token, NULL);
                frontal[k] = NAN;
            }
            rc = use_handle ? face_fit_fit(fitter, rotation, frontal, &error, width, height,
                                           landmarks, iterations, (face_fit_flag)all)
                            : fit(rotation, frontal, &error, width, height, landmarks, iterations,
                                  (face_fit_flag)all);
            printf("%d", rc);
            print_floats(rotation, 4);
            print_floats(&error, 1);
            print_floats(landmarks, 136);
            print_floats(frontal, 136);
            printf("\n");
        } else {
            fprintf(stderr, "unknown command %s\n", command);
            return 2;
        }
        fflush(stdout);
    }
    face_fit_destroy(fitter);
    return 0;
}
