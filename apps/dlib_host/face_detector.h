// dlib's frontal face detector with its scores and the 68-point shape predictor, on OpenCV
// frames.
#ifndef FACE_FIT_APPS_DLIB_HOST_FACE_DETECTOR_H
#define FACE_FIT_APPS_DLIB_HOST_FACE_DETECTOR_H

#include <array>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/core.hpp>

#include "tracks.h"

namespace face_fit_apps {

struct detected_face {
    box where;                      // pixels, right and bottom exclusive
    double score = 0;               // the detector's confidence (above 0: a face)
    std::array<float, 136> points;  // the 68 predicted landmarks, x, y
};

class face_detector {
public:
    /// Loads the shape predictor; throws std::runtime_error naming the problem.
    explicit face_detector(const std::string& predictor_file);

    /// The faces of a BGR frame, left to right. A small frame (longest side up to 1600
    /// pixels) that shows none is searched again at twice its size, since the detector's
    /// smallest face is about 80 pixels wide.
    std::vector<dlib::rect_detection> detect(const cv::Mat& bgr);

    /// The 68 landmarks inside a detection.
    std::array<float, 136> landmarks(const cv::Mat& bgr, const dlib::rectangle& face);

private:
    dlib::frontal_face_detector detector_;
    dlib::shape_predictor predictor_;
};

}  // namespace face_fit_apps

#endif
