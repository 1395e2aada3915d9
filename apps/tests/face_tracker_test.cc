// The host's tracker on a synthetic face: a ring of 68 points that moves across the frame, a
// detector that finds it where it is and a predictor that finds it in any box that holds it.
#include <gtest/gtest.h>

#ifdef FACE_FIT_HAVE_VIDEO_TRACKING

#  include <cmath>
#  include <vector>

#  include "face_tracker.h"

namespace face_fit_apps {
namespace {

points68 ring(double cx, double cy, double radius) {
    points68 p{};
    for (int k = 0; k < 68; ++k) {
        const double a = 2 * M_PI * k / 68;
        p[2 * k] = float(cx + radius * std::cos(a));
        p[2 * k + 1] = float(cy + radius * std::sin(a) * (1 + 0.2 * (k % 3)));
    }
    return p;
}

// A scene of one face at (x, y); the detector's box sits a little off the points' centre.
struct scene {
    double x = 200, y = 200, radius = 30;
    int detections = 0;
    bool far_away = false;  // the predictor finds something else entirely

    detected_face face() const {
        return {{x - 50, y - 60, x + 50, y + 40}, 1.5, ring(x, y, radius)};
    }
    face_tracker::detect_fn detect() {
        return [this] {
            ++detections;
            return std::vector<detected_face>{face()};
        };
    }
    face_tracker::predict_fn predict() const {
        return [this](const box&) { return far_away ? ring(x + 300, y, radius) : ring(x, y, radius); };
    }
};

const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));

// Between detections the face is followed with its id; its box is placed where the latest
// detection put the box relative to the landmarks; every detect_every-th frame detects.
TEST(FaceTracker, FollowsAFaceBetweenDetections) {
    tracker_settings settings;
    settings.detect_every = 4;
    face_tracker tracker(settings);
    scene s;
    for (long n = 0; n < 9; ++n) {
        s.x = 200 + 3 * n;
        const auto r = tracker.next(image, n, 0.0, nullptr, s.detect(), s.predict());
        ASSERT_EQ(r.faces.size(), 1u) << n;
        EXPECT_EQ(r.faces[0].track, 0);
        EXPECT_EQ(r.detected, n % 4 == 0) << n;
        EXPECT_EQ(r.faces[0].tracked, n % 4 != 0);
        if (r.faces[0].tracked) {
            // Placed from the last frame's landmarks: one step (3 px) behind the face.
            EXPECT_NEAR(r.faces[0].face.where.left, s.x - 3 - 50, 1e-3) << n;
            EXPECT_NEAR(r.faces[0].face.where.bottom, s.y + 40, 1e-3) << n;
        }
        tracker.fitted(r.faces[0].track, r.faces[0].face.points.data(), 0.9);
    }
    EXPECT_EQ(s.detections, 3);
    EXPECT_TRUE(tracker.planned(8, 0.0));
    EXPECT_TRUE(tracker.planned(7, settings.cuts.histogram));  // a possible cut
    EXPECT_FALSE(tracker.planned(7, 0.0));
}

// A poor fit sends the next frame to the detector; landmarks that jump end the track.
TEST(FaceTracker, LosingTheFaceBringsTheDetectorBack) {
    tracker_settings settings;
    settings.detect_every = 100;
    face_tracker tracker(settings);
    scene s;
    auto r = tracker.next(image, 0, 0.0, nullptr, s.detect(), s.predict());
    tracker.fitted(0, r.faces[0].face.points.data(), 0.9);
    r = tracker.next(image, 1, 0.0, nullptr, s.detect(), s.predict());
    EXPECT_FALSE(r.detected);
    tracker.fitted(0, r.faces[0].face.points.data(), 0.1);  // below min_quality
    r = tracker.next(image, 2, 0.0, nullptr, s.detect(), s.predict());
    EXPECT_TRUE(r.detected);
    ASSERT_EQ(r.faces.size(), 1u);
    EXPECT_EQ(r.faces[0].track, 0);
    tracker.fitted(0, r.faces[0].face.points.data(), 0.9);

    s.far_away = true;
    r = tracker.next(image, 3, 0.0, nullptr, s.detect(), s.predict());
    EXPECT_TRUE(r.faces.empty());
    EXPECT_EQ(r.ended, std::vector<int>{0});
    s.far_away = false;
    r = tracker.next(image, 4, 0.0, nullptr, s.detect(), s.predict());
    EXPECT_TRUE(r.detected);
    ASSERT_EQ(r.faces.size(), 1u);
    EXPECT_EQ(r.faces[0].track, 1);  // a new track
}

// A large colour change is a cut: every track ends and the face comes back under a new id,
// from the detections the caller ran ahead.
TEST(FaceTracker, ACutEndsEveryTrack) {
    face_tracker tracker;
    scene s;
    auto r = tracker.next(image, 0, 0.0, nullptr, s.detect(), s.predict());
    EXPECT_FALSE(r.cut);
    const std::vector<detected_face> ahead = {s.face()};
    const double change = tracker.settings().cuts.histogram_certain;
    r = tracker.next(image, 1, change, &ahead, s.detect(), s.predict());
    EXPECT_TRUE(r.cut);
    EXPECT_EQ(r.ended, std::vector<int>{0});
    ASSERT_EQ(r.faces.size(), 1u);
    EXPECT_EQ(r.faces[0].track, 1);
    EXPECT_EQ(s.detections, 1);  // the planned frame used the faces given
    // A new input starts without a previous frame: no cut, and ids from 0 when asked.
    tracker.end_all(false);
    r = tracker.next(image, 0, change, &ahead, s.detect(), s.predict());
    EXPECT_FALSE(r.cut);
    EXPECT_EQ(r.faces.at(0).track, 0);
}

}  // namespace
}  // namespace face_fit_apps

#endif
