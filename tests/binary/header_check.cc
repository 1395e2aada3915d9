// Compiled as C++ with warnings as errors: the public header is clean C++ too.
#include "face_fit/face_fit.h"

#include <type_traits>

static_assert(sizeof(face_fit_flag) == sizeof(bool), "the flag is passed like a one-byte bool");
static_assert(std::is_same<decltype(&fit), int32_t (*)(float*, float*, float*, int32_t, int32_t,
                                                       float*, int32_t, face_fit_flag)>::value,
              "fit keeps its eight-argument signature");
