#include "face_detector.h"

#include <algorithm>
#include <stdexcept>

#include <dlib/image_transforms.h>
#include <dlib/opencv/cv_image.h>

namespace face_fit_apps {

face_detector::face_detector(const std::string& predictor_file)
    : detector_(dlib::get_frontal_face_detector()) {
    try {
        dlib::deserialize(predictor_file) >> predictor_;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot load the shape predictor: ") + e.what());
    }
    if (predictor_.num_parts() != 68) {
        throw std::runtime_error("the shape predictor gives " +
                                 std::to_string(predictor_.num_parts()) + " points, not 68");
    }
}

std::vector<dlib::rect_detection> face_detector::detect(const cv::Mat& bgr) {
    const dlib::cv_image<dlib::bgr_pixel> img(bgr);
    std::vector<dlib::rect_detection> faces;
    detector_(img, faces);
    if (faces.empty() && std::max(bgr.rows, bgr.cols) <= 1600) {
        dlib::array2d<dlib::bgr_pixel> up;
        dlib::pyramid_down<2> pyramid;
        dlib::pyramid_up(img, up, pyramid);
        detector_(up, faces);
        for (auto& face : faces) face.rect = pyramid.rect_down(face.rect);
    }
    std::sort(faces.begin(), faces.end(),
              [](const auto& a, const auto& b) { return a.rect.left() < b.rect.left(); });
    return faces;
}

std::array<float, 136> face_detector::landmarks(const cv::Mat& bgr, const dlib::rectangle& face) {
    const dlib::cv_image<dlib::bgr_pixel> img(bgr);
    const dlib::full_object_detection shape = predictor_(img, face);
    std::array<float, 136> points{};
    for (unsigned long k = 0; k < 68; ++k) {
        points[2 * k] = static_cast<float>(shape.part(k).x());
        points[2 * k + 1] = static_cast<float>(shape.part(k).y());
    }
    return points;
}

}  // namespace face_fit_apps
