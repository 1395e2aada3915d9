// The camera-frame pose on the real landmark sets of tests/data/landmarks next to the usual
// cv::solvePnP recipe (ITERATIVE, the embedded mean face at the landmarks the fit used,
// focal length = image width, principal point at the centre), and the line-of-sight rotation
// against the same. Prints a Markdown table (the README's "Camera-frame pose" section).
//
//   build/bench/camera_pose_photos

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "camera/quaternion.h"
#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "support/real_landmarks.h"

namespace {

using namespace face_fit::test_support;

const double deg = 180.0 / M_PI;

Eigen::Matrix3d of_quaternion(const float* q) {
    return face_fit::rotation_matrix_of({q[0], q[1], q[2], q[3]});
}

double angle_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    const double c = std::clamp(((a.transpose() * b).trace() - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * deg;
}

// yaw, pitch, roll of R = Ry(yaw) Rx(pitch) Rz(roll), degrees.
Eigen::Vector3d angles(const Eigen::Matrix3d& r) {
    return {std::atan2(r(0, 2), r(2, 2)) * deg, std::asin(std::clamp(-r(1, 2), -1.0, 1.0)) * deg,
            std::atan2(r(1, 0), r(1, 1)) * deg};
}

struct pnp_pose {
    Eigen::Matrix3d r;  // y up, z towards the viewer, as the library reports
    double distance;    // mm
    double rms_px;      // RMS reprojection of the mean face
    bool behind;        // the solution puts the face behind the camera (tvec z <= 0)
};

double rms_px(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
              const cv::Mat& rvec, const cv::Mat& tvec, const cv::Matx33d& k) {
    std::vector<cv::Point2d> again;
    cv::projectPoints(object, rvec, tvec, k, cv::noArray(), again);
    double sum = 0.0;
    for (std::size_t i = 0; i < again.size(); ++i) {
        const cv::Point2d d = again[i] - image[i];
        sum += d.dot(d);
    }
    return std::sqrt(sum / double(again.size()));
}

pnp_pose solve(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
               const cv::Matx33d& k, int method) {
    cv::Mat rvec, tvec, r;
    cv::solvePnP(object, image, k, cv::noArray(), rvec, tvec, false, method);
    cv::Rodrigues(rvec, r);
    pnp_pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.r(i, j) = r.at<double>(i, j);
    p.r.row(1) *= -1.0;  // OpenCV axes -> y up, z towards the viewer
    p.r.row(2) *= -1.0;
    p.distance = cv::norm(tvec);
    p.behind = tvec.at<double>(2) <= 0.0;
    p.rms_px = rms_px(object, image, rvec, tvec, k);
    return p;
}

std::string ypr(const Eigen::Matrix3d& r) {
    const Eigen::Vector3d a = angles(r);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f, %.1f, %.1f", a[0], a[1], a[2]);
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main() {
    face_fit::fit_face68 mean;  // the embedded mean face: identity mean + expression mean
    if (fit_initial(mean, nullptr) != 0) return 1;

    std::printf(
        "| landmarks | image | line of sight | camera frame | ITERATIVE | ITERATIVE "
        "face | SQPNP | camera vs ITERATIVE | camera vs SQPNP | line of sight vs SQPNP | "
        "distance (mm): ours, SQPNP | RMS reprojection (px): ours, SQPNP |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> cam_diff, cam_sq, los_sq;
    std::vector<double> cam_front;  // where ITERATIVE has the face in front of the camera
    int behind = 0;
    for (const std::string& name : real_set_names()) {
        const real_set s = load_real_set(name);
        face_fit_fitter* h = face_fit_create();
        if (!h || face_fit_initial(h, nullptr) != 0) return 1;
        face_fit_result r{};
        r.struct_size = sizeof r;
        if (face_fit_fit_frame(h, nullptr, s.landmarks.data(), s.width, s.height, &r) !=
            FACE_FIT_OK) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), face_fit_status_text(r.status));
            return 1;
        }
        double rvec[3], tvec[3];
        face_fit_result_rvec_tvec(&r, rvec, tvec);
        face_fit_destroy(h);

        std::vector<cv::Point3d> object;
        std::vector<cv::Point2d> image;
        for (int k = 0; k < 68; ++k) {
            if (!r.used[k]) continue;
            object.emplace_back(mean.current_shape[3 * k] / 1000.0,
                                mean.current_shape[3 * k + 1] / 1000.0,
                                mean.current_shape[3 * k + 2] / 1000.0);
            image.emplace_back(s.landmarks[2 * k], s.landmarks[2 * k + 1]);
        }
        const cv::Matx33d k(s.width, 0, 0.5 * s.width, 0, s.width, 0.5 * s.height, 0, 0, 1);
        const pnp_pose iterative = solve(object, image, k, cv::SOLVEPNP_ITERATIVE);
        const pnp_pose sqpnp = solve(object, image, k, cv::SOLVEPNP_SQPNP);

        // RMS reprojection of the fitted shape with our rvec/tvec, over the landmarks used.
        std::vector<cv::Point3d> fitted;
        for (int j = 0; j < 68; ++j) {
            if (r.used[j])
                fitted.emplace_back(r.shape3d[3 * j], r.shape3d[3 * j + 1], r.shape3d[3 * j + 2]);
        }
        const double ours_px =
            rms_px(fitted, image, cv::Mat(3, 1, CV_64F, rvec), cv::Mat(3, 1, CV_64F, tvec), k);

        const Eigen::Matrix3d cam = of_quaternion(r.camera_rotation);
        const Eigen::Matrix3d los = of_quaternion(r.rotation);
        cam_diff.push_back(angle_deg(cam, iterative.r));
        cam_sq.push_back(angle_deg(cam, sqpnp.r));
        los_sq.push_back(angle_deg(los, sqpnp.r));
        if (iterative.behind)
            ++behind;
        else
            cam_front.push_back(cam_diff.back());
        std::printf(
            "| %s | %d x %d | %s | %s | %s | %s | %s | %.1f | %.1f | %.1f | %.0f, %.0f | "
            "%.1f, %.1f |\n",
            name.c_str(), s.width, s.height, ypr(los).c_str(), ypr(cam).c_str(),
            ypr(iterative.r).c_str(), iterative.behind ? "**behind**" : "in front",
            ypr(sqpnp.r).c_str(), cam_diff.back(), cam_sq.back(), los_sq.back(), double(r.distance),
            sqpnp.distance, ours_px, sqpnp.rms_px);
    }
    std::printf(
        "\nITERATIVE behind the camera on %d of %zu; median difference to ITERATIVE: "
        "camera frame %.1f deg (%.1f where it is in front); to SQPNP: camera frame %.1f deg "
        "(largest %.1f), line of "
        "sight %.1f deg (largest %.1f)\n",
        behind, cam_diff.size(), median(cam_diff), median(cam_front), median(cam_sq),
        *std::max_element(cam_sq.begin(), cam_sq.end()), median(los_sq),
        *std::max_element(los_sq.begin(), los_sq.end()));
    return 0;
}
