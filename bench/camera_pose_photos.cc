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
#include <vector>

#include <Eigen/Core>

#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "real_landmarks.h"

namespace {

using namespace face_fit::test_support;

const double deg = 180.0 / M_PI;

Eigen::Matrix3d of_quaternion(const float* q) {
    double w = q[0], x = q[1], y = q[2], z = q[3];
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    Eigen::Matrix3d r;
    r << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
    return r;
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main() {
    face_fit::fit_face68 mean;  // the embedded mean face: identity mean + expression mean
    if (mean.fit_initial(nullptr) != 0) return 1;

    std::printf("| landmarks | image | line of sight y, p, r | camera frame y, p, r | "
                "solvePnP y, p, r | camera vs solvePnP | line of sight vs solvePnP | "
                "distance: ours, solvePnP (mm) |\n|---|---|---|---|---|---|---|---|\n");
    std::vector<double> cam_diff, los_diff;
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
        cv::Mat pnp_rvec, pnp_tvec, pnp_r;
        cv::solvePnP(object, image, k, cv::noArray(), pnp_rvec, pnp_tvec, false,
                     cv::SOLVEPNP_ITERATIVE);
        cv::Rodrigues(pnp_rvec, pnp_r);
        Eigen::Matrix3d pnp;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) pnp(i, j) = pnp_r.at<double>(i, j);
        pnp.row(1) *= -1.0;  // OpenCV axes -> y up, z towards the viewer
        pnp.row(2) *= -1.0;

        const Eigen::Matrix3d cam = of_quaternion(r.camera_rotation);
        const Eigen::Matrix3d los = of_quaternion(r.rotation);
        const Eigen::Vector3d a_los = angles(los), a_cam = angles(cam), a_pnp = angles(pnp);
        cam_diff.push_back(angle_deg(cam, pnp));
        los_diff.push_back(angle_deg(los, pnp));
        const double pnp_distance = cv::norm(pnp_tvec);
        std::printf("| %s | %d x %d | %.1f, %.1f, %.1f | %.1f, %.1f, %.1f | %.1f, %.1f, %.1f | "
                    "%.1f | %.1f | %.0f, %.0f |\n",
                    name.c_str(), s.width, s.height, a_los[0], a_los[1], a_los[2], a_cam[0],
                    a_cam[1], a_cam[2], a_pnp[0], a_pnp[1], a_pnp[2], cam_diff.back(),
                    los_diff.back(), double(r.distance), pnp_distance);
    }
    std::printf("\nmedian difference to solvePnP: camera frame %.1f deg (largest %.1f), line of "
                "sight %.1f deg (largest %.1f)\n",
                median(cam_diff), *std::max_element(cam_diff.begin(), cam_diff.end()),
                median(los_diff), *std::max_element(los_diff.begin(), los_diff.end()));
    return 0;
}
