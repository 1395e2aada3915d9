// Draws a fitted face onto a BGR frame with OpenCV's anti-aliased drawing: the detection
// box, the detected points (yellow rings), the fitted points (blue), the head's axes at the
// nose tip projected with the camera-frame pose (x red, y green, z purple) and a label beside
// the face with the track, yaw, pitch, roll (camera frame, degrees) and the distance. Sizes follow
// the face and the frame, so the drawing reads the same at any resolution. On request the
// label also lists the strongest expression activations with a bar each.
#ifndef FACE_FIT_APPS_ANNOTATE_H
#define FACE_FIT_APPS_ANNOTATE_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face_fit/face_fit.h"
#include "face_record.h"
#include "pose.h"
#include "tracks.h"

namespace face_fit_apps {

struct face_drawing {
    box where;
    int track = 0;
    bool tracked = false;  // the box was placed from the track, not detected
    double detection_score = 0;
    const float* detected = nullptr;          // 136
    int32_t status = FACE_FIT_OK;             // the library's status for the face
    const face_fit_result* fit = nullptr;     // the result when status is OK
    const smoothed_face* smoothed = nullptr;  // when given, its pose and points are drawn
    int blendshape_bars = 0;  // the label lists this many strongest activations (>= 0.05), barred
};

/// labels: places the label must not cover (the frame's faces and earlier labels); the
/// label's place is added. May be null.
void annotate_face(cv::Mat& bgr, const face_drawing& face, std::vector<cv::Rect>* labels);

/// Pinhole projection of points by the Rodrigues vector rvec and translation tvec (OpenCV's
/// camera frame: x right, y down, z forward) with camera matrix k and no distortion, as
/// cv::projectPoints gives it; a point not in front of the camera is NaN.
std::vector<cv::Point2d> project_points(const std::vector<cv::Point3d>& points,
                                        const double rvec[3], const double tvec[3],
                                        const cv::Matx33d& k);

/// A line of text at the top left of the frame (the frame number, "no face").
void annotate_frame(cv::Mat& bgr, const std::string& text);

}  // namespace face_fit_apps

#endif
