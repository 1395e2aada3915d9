/*
 * Runs fitter commands read from standard input through the C interface, linked directly,
 * and prints each result in exact hexadecimal floats, so the Python tests can compare the
 * binding with it number for number.
 *
 *   c_reference handle|global
 *
 * Commands, one a line:
 *   init                                     -> rc
 *   clear                                    -> rc
 *   fit WIDTH HEIGHT ITERATIONS ALL X0 Y0 ... X67 Y67
 *                                            -> rc, 4 rotation, error, 136 landmarks,
 *                                               136 frontal (nan where not written)
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "face_fit/face_fit.h"

static void print_floats(const float* v, int n) {
    int i;
    for (i = 0; i < n; ++i) printf(" %a", (double)v[i]);
}

int main(int argc, char** argv) {
    char command[16];
    face_fit_fitter* fitter = NULL;
    int use_handle;

    if (argc != 2 || (strcmp(argv[1], "handle") != 0 && strcmp(argv[1], "global") != 0)) {
        fprintf(stderr, "usage: %s handle|global\n", argv[0]);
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
                            : fit(rotation, frontal, &error, width, height, landmarks,
                                  iterations, (face_fit_flag)all);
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
