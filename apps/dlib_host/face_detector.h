// dlib's frontal face detector with its scores and the 68-point shape predictor, on OpenCV
// frames. The predictor (about 100 MB) is loaded once and shared by every thread, as it is
// only read; each thread that detects has a face_detector of its own (the detector keeps
// scratch images).
#ifndef FACE_FIT_APPS_DLIB_HOST_FACE_DETECTOR_H
#define FACE_FIT_APPS_DLIB_HOST_FACE_DETECTOR_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/core.hpp>

#include "face_tracker.h"

namespace face_fit_apps {

class landmark_predictor {
public:
    /// Loads the shape predictor; throws std::runtime_error naming the problem.
    explicit landmark_predictor(const std::string& predictor_file);

    /// The 68 landmarks inside a box (pixels, right and bottom exclusive). Safe to call from
    /// several threads at once.
    points68 landmarks(const cv::Mat& bgr, const box& where) const;

    /// Moves every box it reads by dx pixels to the right (measurements only: how far a
    /// pixel of box moves the pose). Set before any thread uses it.
    void set_box_shift(double dx) { shift_ = dx; }

private:
    dlib::shape_predictor predictor_;
    double shift_ = 0;
};

class face_detector {
public:
    face_detector() : detector_(dlib::get_frontal_face_detector()) {}

    /// The faces of a BGR frame, left to right, each with its landmarks. A small frame
    /// (longest side up to 1600 pixels) that shows none is searched again at twice its size,
    /// since the detector's smallest face is about 80 pixels wide.
    std::vector<detected_face> detect(const cv::Mat& bgr, const landmark_predictor& predictor);

private:
    dlib::frontal_face_detector detector_;
};

/// Detectors for the threads of a run: each caller takes one and gives it back, so a
/// detector is made once per thread that needs one, not per frame.
class detector_pool {
public:
    class lease {
    public:
        lease(detector_pool& pool, std::unique_ptr<face_detector> d) : pool_(pool), d_(std::move(d)) {}
        ~lease() { pool_.give_back(std::move(d_)); }
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        face_detector& operator*() { return *d_; }
        face_detector* operator->() { return d_.get(); }

    private:
        detector_pool& pool_;
        std::unique_ptr<face_detector> d_;
    };

    lease take();
    /// Makes detectors until n are free, so that the memory a run takes does not depend on
    /// how many threads happened to detect at once.
    void reserve(std::size_t n);

private:
    void give_back(std::unique_ptr<face_detector> d);
    std::mutex m_;
    std::vector<std::unique_ptr<face_detector>> free_;
};

}  // namespace face_fit_apps

#endif
