#include "scene_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "box_model.h"

namespace face_fit_apps {

cv::Mat colour_histogram(const cv::Mat& bgr) {
    CV_Assert(!bgr.empty() && bgr.type() == CV_8UC3);
    cv::Mat small = bgr;
    const int longest = std::max(bgr.cols, bgr.rows);
    if (longest > 160) {
        const double f = 160.0 / longest;
        // Bilinear, not area averaging: a twelfth of the time on a 720-pixel frame (0.09 against
        // 1.1 ms), and the histograms of a sample of the pixels separate the same cuts
        // (on real footage: cuts 0.30 to 0.31, other frames at most 0.10).
        cv::resize(bgr, small, cv::Size(), f, f, cv::INTER_LINEAR);
    }
    cv::Mat hsv;
    cv::cvtColor(small, hsv, cv::COLOR_BGR2HSV);
    const int channels[] = {0, 1};
    const int bins[] = {30, 32};
    const float hue[] = {0, 180}, saturation[] = {0, 256};
    const float* ranges[] = {hue, saturation};
    cv::Mat hist;
    cv::calcHist(&hsv, 1, channels, cv::Mat(), hist, 2, bins, ranges);
    cv::normalize(hist, hist, 1, 0, cv::NORM_L1);
    return hist;
}

double histogram_distance(const cv::Mat& a, const cv::Mat& b) {
    return cv::compareHist(a, b, cv::HISTCMP_BHATTACHARYYA);
}

double landmark_jump(const float* before, const float* after) {
    const landmark_frame f = describe_landmarks(before);
    const landmark_frame g = describe_landmarks(after);
    if (!f.valid || !g.valid) return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (int k = 0; k < 68; ++k) {
        sum += std::hypot(double(after[2 * k]) - before[2 * k],
                          double(after[2 * k + 1]) - before[2 * k + 1]);
    }
    return sum / 68 / f.spread;
}

double face_region_distance(const cv::Mat& before, const cv::Mat& after, const cv::Rect& box) {
    if (before.size() != after.size() || before.type() != after.type()) return 1;
    const cv::Rect r = box & cv::Rect(0, 0, before.cols, before.rows);
    if (r.empty()) return 1;
    return histogram_distance(colour_histogram(before(r)), colour_histogram(after(r)));
}

double scene_cut_detector::next_frame(const cv::Mat& bgr) {
    if (bgr.empty()) return 0;
    cv::Mat hist = colour_histogram(bgr);
    const double d = previous_.empty() ? 0 : histogram_distance(previous_, hist);
    previous_ = std::move(hist);
    return d;
}

bool scene_cut_detector::is_cut(double distance,
                                const std::vector<double>& face_changes) const {
    if (distance >= t_.histogram_certain) return true;
    if (distance < t_.histogram) return false;
    return std::all_of(face_changes.begin(), face_changes.end(),
                       [&](double c) { return c >= t_.face_change; });
}

}  // namespace face_fit_apps
