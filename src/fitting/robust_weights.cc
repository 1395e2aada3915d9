#include "fitting/robust_weights.h"

namespace face_fit {

float cauchy_weight(float r, float c) {
    const float t = r / c;
    return 1.0f / (1.0f + t * t);
}

}  // namespace face_fit
