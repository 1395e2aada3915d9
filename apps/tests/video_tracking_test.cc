// The building blocks of video tracking: the box model, the scene-cut detector, the ordered
// frame pipeline and the stop on signals.
#ifdef FACE_FIT_HAVE_VIDEO_TRACKING

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "box_model.h"
#include "ordered_pipeline.h"
#include "scene_cut.h"
#include "stop_signals.h"

namespace face_fit_apps {
namespace {

using points68 = std::array<float, 136>;

// 68 points of a face-like layout: centroid (cx, cy), spread proportional to size.
points68 face_points(double cx, double cy, double size) {
    points68 p{};
    for (int k = 0; k < 68; ++k) {
        const double a = 0.37 * k, r = size * (0.3 + 0.7 * ((k * 7) % 11) / 10.0);
        p[2 * k] = float(cx + r * std::cos(a));
        p[2 * k + 1] = float(cy + 1.2 * r * std::sin(a));
    }
    // Put the centroid exactly at (cx, cy).
    const landmark_frame f = describe_landmarks(p.data());
    for (int k = 0; k < 68; ++k) {
        p[2 * k] += float(cx - f.x);
        p[2 * k + 1] += float(cy - f.y);
    }
    return p;
}

box box_from(const points68& p, const box_geometry& g) {
    const landmark_frame f = describe_landmarks(p.data());
    const double cx = f.x + g.offset_x * f.spread, cy = f.y + g.offset_y * f.spread;
    return {cx - g.width * f.spread / 2, cy - g.height * f.spread / 2,
            cx + g.width * f.spread / 2, cy + g.height * f.spread / 2};
}

void expect_box_near(const box& a, const box& b, double tol) {
    EXPECT_NEAR(a.left, b.left, tol);
    EXPECT_NEAR(a.top, b.top, tol);
    EXPECT_NEAR(a.right, b.right, tol);
    EXPECT_NEAR(a.bottom, b.bottom, tol);
}

TEST(BoxModel, LandmarkFrameRejectsPointsThatGiveNoScale) {
    const points68 good = face_points(100, 80, 30);
    const landmark_frame f = describe_landmarks(good.data());
    EXPECT_TRUE(f.valid);
    EXPECT_NEAR(f.x, 100, 1e-4);
    EXPECT_NEAR(f.y, 80, 1e-4);
    EXPECT_GT(f.spread, 10);

    points68 nan = good;
    nan[77] = std::numeric_limits<float>::quiet_NaN();
    points68 one_place;
    one_place.fill(5.0f);
    EXPECT_FALSE(describe_landmarks(nan.data()).valid);
    EXPECT_FALSE(describe_landmarks(one_place.data()).valid);
    EXPECT_FALSE(describe_landmarks(nullptr).valid);
    EXPECT_EQ(box_width(box_model().box_for(nan.data())), 0);
}

TEST(BoxModel, FollowsTheLandmarksInPositionAndSize) {
    const box_model model;
    const box a = model.box_for(face_points(100, 80, 30).data());
    const box b = model.box_for(face_points(160, 50, 60).data());
    // Twice the size: twice the box; the box's centre keeps its offset in spread units.
    EXPECT_NEAR(box_width(b), 2 * box_width(a), 1e-3);
    EXPECT_NEAR(box_height(b), 2 * box_height(a), 1e-3);
    const box_geometry g = box_model::default_geometry();
    expect_box_near(a, box_from(face_points(100, 80, 30), g), 1e-3);
    expect_box_near(b, box_from(face_points(160, 50, 60), g), 1e-3);
}

TEST(BoxModel, LearnsATracksOwnGeometryPulledTowardsThePrior) {
    const box_geometry prior{0, 0.2, 2.5, 2.5}, own{0.3, -0.1, 3.5, 3.1};
    box_model model(prior, 4);
    EXPECT_EQ(model.detections(), 0);
    EXPECT_DOUBLE_EQ(model.geometry().width, 2.5);

    // Four detections against a prior weight of 4: half way.
    for (int k = 0; k < 4; ++k) {
        const points68 p = face_points(100 + 10 * k, 90, 25 + 5 * k);
        EXPECT_TRUE(model.add_detection(p.data(), box_from(p, own)));
    }
    EXPECT_EQ(model.detections(), 4);
    const box_geometry half = model.geometry();
    EXPECT_NEAR(half.offset_x, 0.15, 1e-6);
    EXPECT_NEAR(half.offset_y, 0.05, 1e-6);
    EXPECT_NEAR(half.width, 3.0, 1e-6);
    EXPECT_NEAR(half.height, 2.8, 1e-6);

    // Many more: the track's own geometry, so its boxes land where the detector's do.
    for (int k = 0; k < 396; ++k) {
        const points68 p = face_points(200, 150, 40);
        model.add_detection(p.data(), box_from(p, own));
    }
    const points68 q = face_points(300, 220, 50);
    expect_box_near(model.box_for(q.data()), box_from(q, own), 0.01 * 50);

    // Unusable detections teach nothing.
    points68 nan = q;
    nan[0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(model.add_detection(nan.data(), box_from(q, own)));
    EXPECT_FALSE(model.add_detection(q.data(), box{10, 10, 10, 40}));
    EXPECT_EQ(model.detections(), 400);

    model.reset();
    EXPECT_EQ(model.detections(), 0);
    EXPECT_DOUBLE_EQ(model.geometry().offset_x, prior.offset_x);
}

TEST(BoxModel, NextBoxIsEmptyOnlyWhenTheFaceHasLeftTheImage) {
    const box_model model(box_geometry{0, 0, 2, 2}, 1);
    // Spread of face_points(.., size 30) times 2 is the box's side.
    const double side = box_width(model.box_for(face_points(0, 0, 30).data()));
    struct row {
        double cx, cy;
        bool kept;
    } rows[] = {
        {320, 240, true},               // inside
        {0.3 * side, 240, true},        // 80 % inside, reaching past the left edge
        {-0.1 * side, 240, false},      // 40 % inside
        {320, 480 + 0.4 * side, false}, // below the image
        {-side * 5, 240, false},        // far off
    };
    for (const row& r : rows) {
        const points68 p = face_points(r.cx, r.cy, 30);
        const box b = next_box(model, p.data(), 640, 480);
        EXPECT_EQ(box_width(b) > 0, r.kept) << r.cx << ", " << r.cy;
        // A kept box is the model's box as it is: clipping would change its size, which the
        // predictor reads.
        if (r.kept) expect_box_near(b, model.box_for(p.data()), 1e-9);
    }
}

// A synthetic scene: a background gradient in one hue range with a few blobs, moved by
// shift pixels, plus noise.
cv::Mat scene(int hue, int shift, unsigned seed) {
    cv::Mat hsv(240, 320, CV_8UC3);
    for (int y = 0; y < hsv.rows; ++y) {
        for (int x = 0; x < hsv.cols; ++x) {
            const int xs = x + shift;
            hsv.at<cv::Vec3b>(y, x) = cv::Vec3b(
                cv::saturate_cast<uchar>((hue + (xs / 40) * 4) % 180),
                cv::saturate_cast<uchar>(120 + (y * 100) / 240),
                cv::saturate_cast<uchar>(90 + (xs * 120) / 340));
        }
    }
    cv::circle(hsv, {120 - shift, 100}, 40, cv::Scalar((hue + 20) % 180, 200, 220), -1);
    cv::rectangle(hsv, {200 - shift, 150, 60, 50}, cv::Scalar((hue + 150) % 180, 80, 140), -1);
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    cv::Mat noise(bgr.size(), bgr.type());
    cv::theRNG().state = seed;
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
    cv::add(bgr, noise, bgr);
    return bgr;
}

TEST(SceneCut, HistogramDistanceSeparatesAMovingSceneFromACut) {
    const cv::Mat hist = colour_histogram(scene(10, 0, 1));
    EXPECT_NEAR(cv::sum(hist)[0], 1.0, 1e-5);
    EXPECT_NEAR(histogram_distance(hist, hist), 0, 1e-6);

    scene_cut_detector cuts;
    const cut_thresholds& t = cuts.thresholds();
    EXPECT_EQ(cuts.next_frame(scene(10, 0, 1)), 0);  // nothing before the first frame
    for (int k = 1; k < 6; ++k) {
        const double d = cuts.next_frame(scene(10, 3 * k, 1 + k));
        EXPECT_LT(d, t.histogram) << "frame " << k;
        EXPECT_FALSE(cuts.is_cut(d, {}));
    }
    const double cut = cuts.next_frame(scene(100, 0, 9));
    EXPECT_GE(cut, t.histogram_certain);
    EXPECT_TRUE(cuts.is_cut(cut, {0.0}));

    cuts.reset();
    EXPECT_EQ(cuts.next_frame(scene(100, 0, 9)), 0);
    // A large frame is read from a small copy: the same distance within rounding.
    cv::Mat big_a, big_b;
    cv::resize(scene(10, 0, 1), big_a, {1280, 960}, 0, 0, cv::INTER_NEAREST);
    cv::resize(scene(100, 0, 9), big_b, {1280, 960}, 0, 0, cv::INTER_NEAREST);
    EXPECT_NEAR(histogram_distance(colour_histogram(big_a), colour_histogram(big_b)), cut, 0.05);
}

TEST(SceneCut, DecisionNeedsEveryFollowedFaceToChangeUnlessTheCutIsCertain) {
    const cut_thresholds t{0.5, 0.7, 0.5};
    const scene_cut_detector cuts(t);
    struct row {
        double distance;
        std::vector<double> face_changes;
        bool cut;
    } rows[] = {
        {0.49, {}, false},            // below the histogram threshold: never
        {0.49, {5.0, 5.0}, false},
        {0.50, {}, true},             // no face followed: the histogram decides
        {0.60, {0.8, 0.5}, true},     // every face changed
        {0.60, {0.8, 0.1}, false},    // one face carried on: a lighting change, a pan
        {0.70, {0.1}, true},          // certain
    };
    for (const row& r : rows) {
        EXPECT_EQ(cuts.is_cut(r.distance, r.face_changes), r.cut) << r.distance;
    }
}

TEST(SceneCut, FaceRegionDistanceReadsOnlyTheBox) {
    const cv::Mat a = scene(10, 0, 1);
    cv::Mat b = a.clone();
    cv::rectangle(b, {0, 0, 100, 100}, cv::Scalar(255, 0, 0), -1);  // another face there
    EXPECT_NEAR(face_region_distance(a, b, {150, 120, 100, 100}), 0, 1e-6);
    EXPECT_GE(face_region_distance(a, b, {0, 0, 100, 100}), 0.9);
    // Clipped to the frame; nothing left of it, or frames that do not match: changed.
    EXPECT_NEAR(face_region_distance(a, b, {280, 200, 100, 100}), 0, 1e-6);
    EXPECT_EQ(face_region_distance(a, b, {400, 0, 50, 50}), 1);
    cv::Mat small;
    cv::resize(a, small, {160, 120});
    EXPECT_EQ(face_region_distance(a, small, {0, 0, 50, 50}), 1);
}

TEST(SceneCut, LandmarkJumpInSpreadUnits) {
    const points68 a = face_points(100, 100, 30);
    const double spread = describe_landmarks(a.data()).spread;
    points68 moved = a;
    for (int k = 0; k < 68; ++k) moved[2 * k] += float(0.1 * spread);
    EXPECT_NEAR(landmark_jump(a.data(), moved.data()), 0.1, 1e-4);
    EXPECT_NEAR(landmark_jump(a.data(), a.data()), 0, 1e-9);
    points68 bad = a;
    bad[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isinf(landmark_jump(a.data(), bad.data())));
}

// Frames 0..count-1 through the pipeline with a stage that sleeps a random 0..2 ms.
struct numbered_run {
    int count;
    std::vector<int> out;
    std::atomic<int> reads{0};
    std::atomic<int> delivered{0};  // out.size(), readable from the reading thread
    std::atomic<int> most_in_flight{0};

    std::size_t go(int workers, std::size_t in_flight = 0,
                   const std::atomic<bool>* stop = nullptr,
                   std::function<bool(int)> on_deliver = nullptr, int throw_at = -1,
                   bool throw_in_read = false) {
        return run_ordered<int, int>(
            [&](int& item) {
                if (reads == count) return false;
                if (throw_in_read && reads == throw_at) throw std::runtime_error("read");
                item = reads++;
                const int now = reads - delivered;
                if (now > most_in_flight) most_in_flight = now;
                return true;
            },
            [&](int&& item) {
                thread_local std::mt19937 rng(std::hash<std::thread::id>()(std::this_thread::get_id()));
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(rng)));
                if (!throw_in_read && item == throw_at) throw std::runtime_error("work");
                return item * 10;
            },
            [&](int&& result) {
                out.push_back(result / 10);
                ++delivered;
                return on_deliver ? on_deliver(result / 10) : true;
            },
            pipeline_settings{workers, in_flight}, stop);
    }
};

void expect_prefix(const std::vector<int>& out) {
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], int(k));
}

TEST(OrderedPipeline, DeliversInInputOrderForAnyNumberOfWorkers) {
    for (int workers = 1; workers <= 8; ++workers) {
        numbered_run r{60};
        EXPECT_EQ(r.go(workers, 5), 60u) << workers;
        ASSERT_EQ(r.out.size(), 60u);
        expect_prefix(r.out);
        EXPECT_LE(r.most_in_flight, 5);  // bounded
    }
    numbered_run empty{0};
    EXPECT_EQ(empty.go(4), 0u);
}

TEST(OrderedPipeline, StopDrainsWhatWasReadAndLeavesAPrefix) {
    for (int workers : {1, 3, 8}) {
        std::atomic<bool> stop{false};
        numbered_run r{1000};
        const std::size_t n = r.go(workers, 0, &stop, [&](int k) {
            if (k == 20) stop = true;
            return true;
        });
        EXPECT_EQ(n, r.out.size());
        EXPECT_EQ(int(n), r.reads.load()) << "every frame read is delivered";
        EXPECT_GE(n, 21u);
        EXPECT_LT(n, 21u + 2 * workers + 2 + 1);
        expect_prefix(r.out);
    }
    // The consumer's own refusal (a write error) stops at once.
    numbered_run r{1000};
    EXPECT_EQ(r.go(4, 0, nullptr, [](int k) { return k < 9; }), 10u);
    expect_prefix(r.out);
}

TEST(OrderedPipeline, AnExceptionInAnyStageReachesTheCaller) {
    for (int workers : {1, 4}) {
        {
            numbered_run r{200};
            EXPECT_THROW(r.go(workers, 0, nullptr, nullptr, 37), std::runtime_error);
            EXPECT_LE(r.out.size(), 37u);
            expect_prefix(r.out);
        }
        {
            numbered_run r{200};
            EXPECT_THROW(r.go(workers, 0, nullptr, nullptr, 37, true), std::runtime_error);
            expect_prefix(r.out);
        }
        {
            numbered_run r{200};
            EXPECT_THROW(r.go(workers, 0, nullptr,
                              [](int k) -> bool {
                                  if (k == 5) throw std::logic_error("deliver");
                                  return true;
                              }),
                         std::logic_error);
            EXPECT_EQ(r.out.size(), 6u);
        }
    }
}

std::atomic<int>& counted() {
    static std::atomic<int> n{0};
    return n;
}
extern "C" void note_signal(int) { ++counted(); }

TEST(StopOnSignals, SignalsSetTheFlagAndThePreviousHandlersComeBack) {
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction mine {}, saved{};
        mine.sa_handler = note_signal;
        sigemptyset(&mine.sa_mask);
        ASSERT_EQ(sigaction(sig, &mine, &saved), 0);
        counted() = 0;
        {
            stop_on_signals stop;
            EXPECT_FALSE(stop.requested());
            EXPECT_EQ(stop.signal_number(), 0);
            EXPECT_THROW(stop_on_signals{}, std::logic_error);
            ASSERT_EQ(raise(sig), 0);
            EXPECT_TRUE(stop.requested());
            EXPECT_TRUE(stop_on_signals::flag().load());
            EXPECT_EQ(stop.signal_number(), sig);
            EXPECT_EQ(counted(), 0);
        }
        ASSERT_EQ(raise(sig), 0);  // the handler from before the helper
        EXPECT_EQ(counted(), 1);
        {
            stop_on_signals again;  // one may be made once the first has gone, flag cleared
            EXPECT_FALSE(again.requested());
        }
        sigaction(sig, &saved, nullptr);
    }
}

TEST(StopOnSignals, SigintStopsAPipelineWithAPrefixOfTheFrames) {
    struct sigaction mine {}, saved{};
    mine.sa_handler = note_signal;  // in case the helper were not in place: no kill
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &mine, &saved), 0);
    counted() = 0;
    {
        stop_on_signals stop;
        numbered_run r{100000};
        const std::size_t n = r.go(4, 0, &stop_on_signals::flag(), [](int k) {
            if (k == 12) raise(SIGINT);
            return true;
        });
        EXPECT_TRUE(stop.requested());
        EXPECT_GE(n, 13u);
        EXPECT_LT(n, 100u);
        EXPECT_EQ(int(n), r.reads.load());
        expect_prefix(r.out);
    }
    EXPECT_EQ(counted(), 0);
    sigaction(SIGINT, &saved, nullptr);
}

}  // namespace
}  // namespace face_fit_apps

#endif  // FACE_FIT_HAVE_VIDEO_TRACKING
