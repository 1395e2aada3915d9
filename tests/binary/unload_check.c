/* A plug-in host: loads the library, fits on the process-wide fitter and on a handle (fit
 * and the full fit), on this thread and on another one, unloads it, and checks that it is no longer
 * mapped. Run twice over, as a host that reloads its plug-ins does. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "face_fit/face_fit.h"

typedef int32_t (*initial_fn)(void*);
typedef int32_t (*fit_fn)(float*, float*, float*, int32_t, int32_t, float*, int32_t, face_fit_flag);
typedef face_fit_fitter* (*create_fn)(void);
typedef void (*destroy_fn)(face_fit_fitter*);
typedef int32_t (*handle_initial_fn)(face_fit_fitter*, void*);
typedef int32_t (*handle_fit_fn)(face_fit_fitter*, float*, float*, float*, int32_t, int32_t, float*,
                                 int32_t, face_fit_flag);
typedef int32_t (*fit_frame_fn)(face_fit_fitter*, const face_fit_options*, const float*, int32_t,
                                int32_t, face_fit_result*);

static void* library;
static float face[136];

/* The 68 points of a .pts file (three header lines, then "x y" lines). */
static int read_pts(const char* path) {
    FILE* in = fopen(path, "r");
    char line[256];
    int ok = in != NULL;
    for (int i = 0; ok && i < 3; ++i) ok = fgets(line, sizeof line, in) != NULL;
    for (int k = 0; ok && k < 68; ++k)
        ok = fscanf(in, "%f %f", &face[2 * k], &face[2 * k + 1]) == 2;
    if (in) fclose(in);
    return ok;
}

static int fit_on_handle(void) {
    create_fn create = (create_fn)dlsym(library, "face_fit_create");
    destroy_fn destroy = (destroy_fn)dlsym(library, "face_fit_destroy");
    handle_initial_fn initial = (handle_initial_fn)dlsym(library, "face_fit_initial");
    handle_fit_fn fit = (handle_fit_fn)dlsym(library, "face_fit_fit");
    fit_frame_fn fit_frame = (fit_frame_fn)dlsym(library, "face_fit_fit_frame");
    if (!create || !destroy || !initial || !fit || !fit_frame) return 1;
    face_fit_fitter* h = create();
    float rotation[4], frontal[136], error, landmarks[136];
    memcpy(landmarks, face, sizeof landmarks);
    static face_fit_result result; /* the full fit with the default options, too */
    result.struct_size = sizeof result;
    const int rc = h && initial(h, NULL) == 0 &&
                           fit(h, rotation, frontal, &error, 512, 512, landmarks, 3, 0) == 0 &&
                           fit_frame(h, NULL, face, 512, 512, &result) == FACE_FIT_OK
                       ? 0
                       : 1;
    destroy(h);
    return rc;
}

static void* thread_body(void* out) {
    *(int*)out = fit_on_handle();
    return NULL;
}

static int mapped(const char* name) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    while (maps && fgets(line, sizeof line, maps)) {
        if (strstr(line, name)) found = 1;
    }
    if (maps) fclose(maps);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3 || !read_pts(argv[2])) {
        fprintf(stderr, "usage: %s path/to/libface_fit.so landmarks.pts (512 x 512)\n", argv[0]);
        return 2;
    }
    const char* base = strrchr(argv[1], '/') ? strrchr(argv[1], '/') + 1 : argv[1];
    for (int round = 0; round < 2; ++round) {
        library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            fprintf(stderr, "dlopen: %s\n", dlerror());
            return 1;
        }
        initial_fn initial = (initial_fn)dlsym(library, "fit_initial");
        fit_fn fit = (fit_fn)dlsym(library, "fit");
        float rotation[4], frontal[136], error, landmarks[136];
        memcpy(landmarks, face, sizeof landmarks);
        if (!initial || !fit || initial(NULL) != 0 ||
            fit(rotation, frontal, &error, 512, 512, landmarks, 3, 0) != 0) {
            fprintf(stderr, "the process-wide fit failed\n");
            return 1;
        }
        int thread_rc = 1;
        pthread_t thread;
        if (fit_on_handle() != 0 || pthread_create(&thread, NULL, thread_body, &thread_rc) != 0 ||
            pthread_join(thread, NULL) != 0 || thread_rc != 0) {
            fprintf(stderr, "a fit on a handle failed\n");
            return 1;
        }
        if (!mapped(base)) {
            fprintf(stderr, "%s is not in /proc/self/maps while loaded\n", base);
            return 1;
        }
        if (dlclose(library) != 0) {
            fprintf(stderr, "dlclose: %s\n", dlerror());
            return 1;
        }
        if (mapped(base)) {
            fprintf(stderr, "%s is still mapped after dlclose (round %d)\n", base, round);
            return 1;
        }
    }
    printf("unloaded after fitting, twice\n");
    return 0;
}
