/* Compiled as strict C99: the public header must stand on its own in C. */
#include <stddef.h>

#include "face_fit/face_fit.h"

int32_t header_check_uses_every_declaration(void);

int32_t header_check_uses_every_declaration(void) {
    float landmarks[136] = {0}, frontal[136], rotation[4], error;
    face_fit_fitter* h = face_fit_create();
    int32_t r = fit_initial(NULL) + fit_clear() +
                fit(rotation, frontal, &error, 640, 480, landmarks, 3, (face_fit_flag)1);
    r += face_fit_initial(h, NULL) + face_fit_clear(h) +
         face_fit_fit(h, rotation, frontal, &error, 640, 480, landmarks, 3, 0);
    face_fit_destroy(h);
    return r + (face_fit_version()[0] != '\0');
}
