#pragma once

namespace face_fit {

/// Pinhole camera in OpenCV's axes (x right, y down, z forward, pixels with the origin at the
/// top left): a point P in camera coordinates, P.z > 0, is imaged at
///   u = focal_length P.x / P.z + cx,   v = focal_length P.y / P.z + cy.
/// Square pixels, no skew, no lens distortion.
struct pinhole_camera {
    double focal_length;  ///< pixels
    double cx;            ///< principal point, pixels
    double cy;
};

}  // namespace face_fit
