#include "face_detector.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include <dlib/image_transforms.h>
#include <dlib/opencv/cv_image.h>

namespace face_fit_apps {

landmark_predictor::landmark_predictor(const std::string& predictor_file) {
    try {
        dlib::deserialize(predictor_file) >> predictor_;
    } catch (const std::bad_alloc&) {
        throw;  // out of memory, not a bad file
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot load the shape predictor: ") + e.what());
    }
    if (predictor_.num_parts() != 68) {
        throw std::runtime_error("the shape predictor gives " +
                                 std::to_string(predictor_.num_parts()) + " points, not 68");
    }
}

points68 landmark_predictor::landmarks(const cv::Mat& bgr, const box& where) const {
    const dlib::cv_image<dlib::bgr_pixel> img(bgr);
    const dlib::rectangle face(std::lround(where.left + shift_), std::lround(where.top),
                               std::lround(where.right + shift_) - 1,
                               std::lround(where.bottom) - 1);
    const dlib::full_object_detection shape = predictor_(img, face);
    points68 points{};
    for (unsigned long k = 0; k < 68; ++k) {
        points[2 * k] = static_cast<float>(shape.part(k).x());
        points[2 * k + 1] = static_cast<float>(shape.part(k).y());
    }
    return points;
}

std::vector<detected_face> face_detector::detect(const cv::Mat& bgr,
                                                 const landmark_predictor& predictor) {
    const dlib::cv_image<dlib::bgr_pixel> img(bgr);
    std::vector<dlib::rect_detection> found;
    detector_(img, found);
    if (found.empty() && std::max(bgr.rows, bgr.cols) <= 1600) {
        dlib::array2d<dlib::bgr_pixel> up;
        dlib::pyramid_down<2> pyramid;
        dlib::pyramid_up(img, up, pyramid);
        detector_(up, found);
        for (auto& face : found) face.rect = pyramid.rect_down(face.rect);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.rect.left() < b.rect.left(); });
    std::vector<detected_face> faces(found.size());
    for (std::size_t j = 0; j < found.size(); ++j) {
        const dlib::rectangle& r = found[j].rect;
        faces[j].where = {double(r.left()), double(r.top()), double(r.right() + 1),
                          double(r.bottom() + 1)};
        faces[j].score = found[j].detection_confidence;
        faces[j].points = predictor.landmarks(bgr, faces[j].where);
    }
    return faces;
}

detector_pool::lease detector_pool::take() {
    std::unique_ptr<face_detector> d;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!free_.empty()) {
            d = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!d) d = std::make_unique<face_detector>();
    return lease(*this, std::move(d));
}

void detector_pool::reserve(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_);
    // Copies of one: a copy takes far less time than reading the detector's model again.
    if (free_.empty() && n > 0) free_.push_back(std::make_unique<face_detector>());
    while (free_.size() < n) free_.push_back(std::make_unique<face_detector>(*free_.front()));
}

void detector_pool::give_back(std::unique_ptr<face_detector> d) {
    if (!d) return;
    std::lock_guard<std::mutex> lock(m_);
    free_.push_back(std::move(d));
}

}  // namespace face_fit_apps
