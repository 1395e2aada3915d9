/*
 * A tiny host: loads the shared library by file name, as an engine plugin would, makes the
 * process-wide fitter ready and fits one landmark set read from a .pts file.
 *
 *   fit_demo LIBRARY LANDMARKS.pts WIDTH HEIGHT
 */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "face_fit/face_fit.h"

typedef int32_t (*fit_initial_fn)(void*);
typedef int32_t (*fit_clear_fn)(void);
typedef int32_t (*fit_fn)(float*, float*, float*, int32_t, int32_t, float*, int32_t, face_fit_flag);

/* Reads the 68 points of a "version: 1 / n_points: 68 / { x y ... }" file. */
static int read_pts(const char* path, float* points) {
    FILE* f = fopen(path, "r");
    char line[256];
    int n = 0;
    if (!f) return 0;
    while (fgets(line, sizeof line, f) && strchr(line, '{') == NULL) {
    }
    while (n < 68 && fscanf(f, "%f %f", &points[2 * n], &points[2 * n + 1]) == 2) ++n;
    fclose(f);
    return n == 68;
}

/* Yaw, pitch, roll in degrees for R = Ry(yaw) Rx(pitch) Rz(roll), from the quaternion
 * w, x, y, z: yaw > 0 turns the nose towards the image's right, pitch > 0 turns it down,
 * roll > 0 tilts the head counter-clockwise as seen in the image. */
static void euler_degrees(const float* q, double* yaw, double* pitch, double* roll) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r02 = 2 * (x * z + w * y), r22 = 1 - 2 * (x * x + y * y);
    const double r12 = 2 * (y * z - w * x);
    const double r10 = 2 * (x * y + w * z), r11 = 1 - 2 * (x * x + z * z);
    const double deg = 180.0 / 3.14159265358979323846;
    *yaw = atan2(r02, r22) * deg;
    *pitch = asin(r12 < -1 ? 1 : r12 > 1 ? -1 : -r12) * deg;
    *roll = atan2(r10, r11) * deg;
}

int main(int argc, char** argv) {
    float landmarks[136], frontal[136], rotation[4], error = 0.0f;
    double yaw, pitch, roll;
    void* lib;
    fit_initial_fn fit_initial_p;
    fit_fn fit_p;
    int k;

    if (argc != 5) {
        fprintf(stderr, "usage: %s LIBRARY LANDMARKS.pts WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    if (!read_pts(argv[2], landmarks)) {
        fprintf(stderr, "%s: cannot read 68 points\n", argv[2]);
        return 1;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    fit_initial_p = (fit_initial_fn)dlsym(lib, "fit_initial");
    fit_p = (fit_fn)dlsym(lib, "fit");
    if (!fit_initial_p || !fit_p || !dlsym(lib, "fit_clear")) {
        fprintf(stderr, "%s does not export fit_initial, fit_clear and fit\n", argv[1]);
        return 1;
    }
    if (fit_initial_p(NULL) != 0) {
        fprintf(stderr, "fit_initial failed\n");
        return 1;
    }
    memset(frontal, 0, sizeof frontal);
    if (fit_p(rotation, frontal, &error, atoi(argv[3]), atoi(argv[4]), landmarks, 3, 0) != 0) {
        fprintf(stderr, "fit refused the frame\n");
        return 1;
    }
    euler_degrees(rotation, &yaw, &pitch, &roll);
    printf("landmarks: %s (%s x %s)\n", argv[2], argv[3], argv[4]);
    printf("rotation (w, x, y, z): %.6f %.6f %.6f %.6f\n", rotation[0], rotation[1], rotation[2],
           rotation[3]);
    printf(
        "yaw %.2f, pitch %.2f, roll %.2f degrees "
        "(R = Ry(yaw) Rx(pitch) Rz(roll); yaw > 0: nose to the image's right, "
        "pitch > 0: nose down, roll > 0: counter-clockwise)\n",
        yaw, pitch, roll);
    printf("error: %.4f px^2 (rms %.3f px per coordinate)\n", error, sqrt(error));
    for (k = 27; k <= 33; k += 3) {
        printf("fitted landmark %d: (%.2f, %.2f), frontal (%.2f, %.2f)\n", k, landmarks[2 * k],
               landmarks[2 * k + 1], frontal[2 * k], frontal[2 * k + 1]);
    }
    dlclose(lib);
    return 0;
}
