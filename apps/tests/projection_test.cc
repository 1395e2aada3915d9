// The annotation's head axes: its own pinhole projection gives cv::projectPoints' points, so
// face-fit-dlib needs no calib3d (and the shared objects that module brings).
#include <gtest/gtest.h>

#ifdef FACE_FIT_HAVE_VIDEO

#  include <cmath>

#  ifdef FACE_FIT_HAVE_CALIB3D
#    include <opencv2/calib3d.hpp>
#  endif

#  include "annotate.h"
#  include "test_support.h"

namespace face_fit_apps {
namespace {

#  ifdef FACE_FIT_HAVE_CALIB3D
TEST(Annotation, ProjectionIsOpenCvs) {
    const std::vector<cv::Point3d> points = {
        {0, 0, 0}, {90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {-40, 25, -60}};
    struct pose_case {
        std::array<double, 3> rvec, tvec;
        double focal;
    };
    const pose_case cases[] = {
        {{0, 0, 0}, {0, 0, 600}, 640},             // frontal
        {{0.1, -0.3, 0.05}, {20, -15, 550}, 800},  // turned
        {{3.1, 0.02, -0.01}, {-5, 3, 700}, 500},   // near half a turn (the model's z to the camera)
        {{1e-9, 0, 0}, {0, 0, 400}, 1000},         // a rotation too small to normalise well
        {{-0.7, 1.2, 0.4}, {100, 80, 2000}, 1200},
    };
    for (const pose_case& c : cases) {
        const cv::Matx33d k(c.focal, 0, 320, 0, c.focal, 240, 0, 0, 1);
        std::vector<cv::Point2d> expected;
        cv::projectPoints(points, cv::Vec3d(c.rvec.data()), cv::Vec3d(c.tvec.data()), k,
                          cv::noArray(), expected);
        const auto got = project_points(points, c.rvec.data(), c.tvec.data(), k);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t j = 0; j < got.size(); ++j) {
            EXPECT_NEAR(got[j].x, expected[j].x, 1e-6) << j;
            EXPECT_NEAR(got[j].y, expected[j].y, 1e-6) << j;
        }
    }
    // A point behind the camera is not drawn.
    const double r[3] = {0, 0, 0}, t[3] = {0, 0, -10};
    const auto behind =
        project_points({{0, 0, 0}}, r, t, cv::Matx33d(500, 0, 0, 0, 500, 0, 0, 0, 1));
    EXPECT_TRUE(std::isnan(behind[0].x));
}
#  endif

#  ifdef FACE_FIT_DLIB_HOST
// The host links only the OpenCV modules it calls.
TEST(Annotation, TheHostNeedsNoOpenCvModuleItDoesNotCall) {
    testing::scratch_dir dir;
    const auto list = dir / "needed";
    if (testing::run_shell("readelf -d " + testing::shell_quote(FACE_FIT_DLIB_HOST) + " >" +
                           testing::shell_quote(list.string()) + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "readelf (binutils) is not installed";
    }
    std::vector<std::string> modules;
    for (const std::string& line : testing::lines_of(testing::read_text(list))) {
        const auto at = line.find("[libopencv_");
        if (at != std::string::npos)
            modules.push_back(line.substr(at + 11, line.find('.', at) - at - 11));
    }
    std::sort(modules.begin(), modules.end());
    // highgui: the --preview window.
    EXPECT_EQ(modules,
              (std::vector<std::string>{"core", "highgui", "imgcodecs", "imgproc", "videoio"}));
}
#  endif

}  // namespace
}  // namespace face_fit_apps

#endif
