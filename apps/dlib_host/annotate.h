// Draws a fitted face onto a colour image: the detected points, the fitted points, the head
// axes from the fitted nose tip and the pose as text above the face.
#ifndef FACE_FIT_APPS_ANNOTATE_H
#define FACE_FIT_APPS_ANNOTATE_H

#include <dlib/array2d.h>
#include <dlib/pixel.h>

#include "fit_record.h"
#include "tracks.h"

namespace face_fit_tools {

void annotate_face(dlib::array2d<dlib::rgb_pixel>& image, const box& face,
                   const fit_result& result);

}  // namespace face_fit_tools

#endif
