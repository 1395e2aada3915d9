#include "head_pictures.h"

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ground_truth.h"

namespace face_fit::eval {

bool write_head_pictures(const Eigen::VectorXd& shape, const std::vector<double>& yaws_deg,
                         const std::string& path) {
    constexpr double pi = 3.14159265358979323846;
    constexpr int panel = 420;
    constexpr double px_per_unit = 2.1e-3;  // 2.1 px per mm
    cv::Mat image(panel, panel * int(yaws_deg.size()), CV_8UC3, cv::Scalar(255, 255, 255));
    const std::array<contour_section, 17> sections = contour_sections(shape);
    for (std::size_t p = 0; p < yaws_deg.size(); ++p) {
        const Eigen::Matrix3d rot = rotation_from_ypr(yaws_deg[p], 0, 0);
        const Eigen::Vector3d to_viewer = rot.transpose() * Eigen::Vector3d::UnitZ();
        // The panel centred on the landmarks' centroid.
        Eigen::Vector3d centre = Eigen::Vector3d::Zero();
        for (int v = 0; v < 68; ++v) centre += shape.segment<3>(3 * v) / 68.0;
        const double centre_x = (rot * centre).x();
        auto pixel = [&](const Eigen::Vector3d& x) {
            const Eigen::Vector3d y = rot * x;
            return cv::Point2d(panel * (p + 0.5) + px_per_unit * (y.x() - centre_x),
                               0.45 * panel - px_per_unit * y.y());
        };
        auto segment = [&](const Eigen::Vector3d& a, const Eigen::Vector3d& b, bool facing) {
            cv::line(image, pixel(a), pixel(b),
                     facing ? cv::Scalar(90, 90, 90) : cv::Scalar(215, 215, 215), 1, cv::LINE_AA);
        };
        // The surface: each section from round the back (-90 deg) to the face side (+90),
        // and lines across the sections at fixed angles; grey where it faces away.
        for (int pass = 0; pass < 2; ++pass) {  // hidden lines first, visible on top
            for (int i = 0; i < 17; ++i) {
                for (int k = -18; k < 18; ++k) {
                    const double t0 = k * 5 * pi / 180, t1 = (k + 1) * 5 * pi / 180;
                    const bool facing =
                        sections[i].surface_normal(0.5 * (t0 + t1)).dot(to_viewer) > 0;
                    if (facing == (pass == 1))
                        segment(sections[i].at(t0), sections[i].at(t1), facing);
                }
            }
            for (int k = -90; k <= 90; k += 15) {
                const double th = k * pi / 180;
                for (int i = 0; i + 1 < 17; ++i) {
                    const bool facing = sections[i].surface_normal(th).dot(to_viewer) > 0 &&
                                        sections[i + 1].surface_normal(th).dot(to_viewer) > 0;
                    if (facing == (pass == 1)) {
                        segment(sections[i].at(th), sections[i + 1].at(th), facing);
                    }
                }
            }
        }
        // Inner landmarks (black), 3D contour points (green rings), outline points (red),
        // each outline point joined to its 3D point.
        for (int v = 17; v < 68; ++v) {
            cv::circle(image, pixel(shape.segment<3>(3 * v)), 2, cv::Scalar(0, 0, 0), -1,
                       cv::LINE_AA);
        }
        std::vector<cv::Point> outline;
        for (int i = 0; i < 17; ++i) {
            const Eigen::Vector3d o = outline_point(sections[i], to_viewer);
            cv::line(image, pixel(sections[i].point), pixel(o), cv::Scalar(0, 0, 200), 1,
                     cv::LINE_AA);
            cv::circle(image, pixel(sections[i].point), 4, cv::Scalar(0, 160, 0), 1, cv::LINE_AA);
            outline.push_back(pixel(o));
        }
        cv::polylines(image, outline, false, cv::Scalar(0, 0, 220), 1, cv::LINE_AA);
        for (const cv::Point& q : outline) {
            cv::circle(image, q, 3, cv::Scalar(0, 0, 220), -1, cv::LINE_AA);
        }
        cv::putText(image, "yaw " + std::to_string(int(std::lround(yaws_deg[p]))),
                    cv::Point(int(panel * p) + 10, panel - 14), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                    cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
    }
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace face_fit::eval
