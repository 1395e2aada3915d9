// An SVG picture of one fitted frame, framed on the face: the input points (black rings), the
// fitted points and outline (blue), the frontal points and outline (orange), the head's x, y
// and z axes drawn from the fitted nose tip (red, green, purple), and the pose and error.
#ifndef FACE_FIT_APPS_SVG_H
#define FACE_FIT_APPS_SVG_H

#include <string>

#include "record_fields.h"

namespace face_fit_apps {

std::string svg_picture(const record_context& context, const fit_result& result);

/// The file of picture number `index` out of `count`: the path itself when there is one
/// picture, otherwise the index inserted before the extension ("out.svg" -> "out_0003.svg").
std::string numbered_path(const std::string& path, int index, int count);

}  // namespace face_fit_apps

#endif
