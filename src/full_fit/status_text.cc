#include "full_fit/status_text.h"

#include "face_fit/face_fit.h"

namespace face_fit {

const char* status_text(std::int32_t status) {
    switch (status) {
        case FACE_FIT_OK:
            return "ok";
        case FACE_FIT_NOT_READY:
            return "not ready";
        case FACE_FIT_NULL_ARGUMENT:
            return "null argument";
        case FACE_FIT_BAD_SIZE:
            return "bad image size";
        case FACE_FIT_NON_FINITE_LANDMARK:
            return "non-finite landmark";
        case FACE_FIT_DEGENERATE_LANDMARKS:
            return "degenerate landmarks";
        case FACE_FIT_TOO_FEW_LANDMARKS:
            return "too few landmarks";
        case FACE_FIT_NUMERIC_FAILURE:
            return "numeric failure";
        case FACE_FIT_OUT_OF_MEMORY:
            return "out of memory";
        case FACE_FIT_BAD_OPTION:
            return "bad option";
        case FACE_FIT_BAD_STRUCT_SIZE:
            return "bad struct size";
        case FACE_FIT_BEHIND_CAMERA:
            return "face behind the camera";
        case FACE_FIT_NO_PLAUSIBLE_FRAME:
            return "no plausible frame";
        default:
            return "unknown status";
    }
}

}  // namespace face_fit
