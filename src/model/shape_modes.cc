#include "model/shape_modes.h"

namespace face_fit {
namespace {

// What a positive value does, mode by mode (the measurement it changes, in mm).
constexpr const char* names[shape_mode_count] = {
    "face_width",         // 0: bizygomatic width, the contour 0/16 apart
    "jaw_width",          // 1: bigonial width, the contour 4/12 apart
    "jaw_depth",          // 2: jaw angle further behind the chin
    "face_height",        // 3: nasion 27 to chin 8
    "lower_face_height",  // 4: subnasale 33 to chin 8
    "nose_depth",         // 5: nose tip 30 in front of subnasale 33
    "nose_height",        // 6: nasion 27 to subnasale 33
    "eye_spacing",        // 7: inner eye corners 39/42 apart
    "mouth_width",        // 8: lip corners 48/54 apart
    "chin_protrusion",    // 9: chin 8 in front of subnasale 33
};

}  // namespace

shape_modes embedded_shape_modes() {
    shape_modes m;
    for (int r = 0; r < shape_vector_size; ++r)
        for (int k = 0; k < shape_mode_count; ++k)
            m.basis(r, k) = shape_modes_basis_table[r * shape_mode_count + k];
    for (int k = 0; k < shape_mode_count; ++k) m.sd[k] = shape_modes_sd_table[k];
    return m;
}

const char* shape_mode_name(int index) {
    if (index < 0 || index >= shape_mode_count) return nullptr;
    return names[index];
}

}  // namespace face_fit
