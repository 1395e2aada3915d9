/*
 * A host built against an installed face_fit: checks the version it was told to expect,
 * then fits one landmark set (a .pts file) through a handle and through the process-wide
 * fitter and checks that both give the same finite result.
 *
 *   consumer EXPECTED_VERSION LANDMARKS.pts WIDTH HEIGHT
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <face_fit/face_fit.h>

static int read_pts(const char* path, float* points) {
    char line[256];
    int n = 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    while (fgets(line, sizeof line, f) && strchr(line, '{') == NULL) {
    }
    while (n < 68 && fscanf(f, "%f %f", &points[2 * n], &points[2 * n + 1]) == 2) ++n;
    fclose(f);
    return n == 68;
}

int main(int argc, char** argv) {
    float input[136], a[136], b[136], frontal[136], rot_a[4], rot_b[4], err_a, err_b;
    face_fit_fitter* fitter;
    int width, height, k;

    if (argc != 5 || !read_pts(argv[2], input)) {
        fprintf(stderr, "usage: %s EXPECTED_VERSION LANDMARKS.pts WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    if (strcmp(face_fit_version(), argv[1]) != 0) {
        fprintf(stderr, "library version %s, expected %s\n", face_fit_version(), argv[1]);
        return 1;
    }
    width = atoi(argv[3]);
    height = atoi(argv[4]);
    memcpy(a, input, sizeof a);
    memcpy(b, input, sizeof b);

    fitter = face_fit_create();
    if (!fitter || face_fit_initial(fitter, NULL) != 0 ||
        face_fit_fit(fitter, rot_a, frontal, &err_a, width, height, a, 3, 0) != 0) {
        fprintf(stderr, "fit through a handle failed\n");
        return 1;
    }
    face_fit_destroy(fitter);
    if (fit_initial(NULL) != 0 || fit(rot_b, frontal, &err_b, width, height, b, 3, 0) != 0) {
        fprintf(stderr, "fit through the process-wide fitter failed\n");
        return 1;
    }
    if (memcmp(rot_a, rot_b, sizeof rot_a) != 0 || memcmp(a, b, sizeof a) != 0 || err_a != err_b ||
        !isfinite(err_a)) {
        fprintf(stderr, "the two fitters disagree or the error is not finite\n");
        return 1;
    }
    for (k = 0; k < 4; ++k) {
        if (!isfinite(rot_a[k])) {
            fprintf(stderr, "rotation is not finite\n");
            return 1;
        }
    }
    printf("face_fit %s: rotation %.6f %.6f %.6f %.6f, error %.4f\n", face_fit_version(), rot_a[0],
           rot_a[1], rot_a[2], rot_a[3], err_a);
    return 0;
}
