#include "model/expression_names.h"

namespace face_fit {
namespace {

// What a positive coefficient does, component by component. The embedded model's generator
// builds its components in this order; a model built elsewhere with the same layout keeps
// these names only if it keeps that order.
constexpr const char* names[expression_name_count] = {
    "jaw_drop",               // 0: mouth opening by the jaw
    "smile",                  // 1: both lip corners pulled up and out
    "brow_raise",             // 2
    "lip_corner_pull_right",  // 3
    "lip_corner_pull_left",   // 4
    "lip_stretch",            // 5
    "brow_lowerer",           // 6: frown
    "pucker",                 // 7
    "lip_press",              // 8
    "upper_lip_raise",        // 9
    "lower_lip_depress",      // 10
    "eye_closure",            // 11: both eyes
    "jaw_sideways",           // 12: towards the person's left (model x+)
    "mouth_sideways",         // 13: towards the person's left
    "inner_brow_raise",       // 14
    "cheek_puff",             // 15
    "lip_funnel",             // 16
    "jaw_forward",            // 17
    "wink_right",             // 18
    "wink_left",              // 19
    "brow_raise_right",       // 20
    "brow_raise_left",        // 21
    "nose_wrinkle",           // 22
    "lip_corner_depress",     // 23
    "chin_raise",             // 24
    "eye_widen",              // 25
    "lip_suck",               // 26
    "lip_tightener",          // 27: dimpler
    "squint",                 // 28
};

}  // namespace

const char* expression_name(int index) {
    if (index < 0 || index >= expression_name_count) return nullptr;
    return names[index];
}

}  // namespace face_fit
