// The parts of the video host that need no detector: the One Euro filter, image headers,
// tracks across missed frames, the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "one_euro.h"
#include "tracks.h"

#ifdef FACE_FIT_HAVE_VIDEO
#  include <opencv2/imgcodecs.hpp>

#  include "face_record.h"
#  include "image_file.h"
#  include "json.h"
#  include "progress.h"
#endif

namespace face_fit_apps {
namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1) + 0.5)];
}

struct step_figures {
    int frames_to_half = 0, frames_to_90 = 0;    // after the step, at 30 frames per second
    double raw_jitter = 0, smoothed_jitter = 0;  // median frame-to-frame change, still part
};

// A still signal with noise, then a step of 10 units at frame 60, sampled at 30 fps.
step_figures step_response(const one_euro_parameters& p) {
    one_euro_filter f(p);
    std::mt19937 rng(16);
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<double> raw, smooth;
    step_figures s{-1, -1, 0, 0};
    for (int k = 0; k < 120; ++k) {
        const double truth = k < 60 ? 0.0 : 10.0;
        const double x = truth + (k < 60 ? noise(rng) : 0.0);
        const double y = f.filter(k / 30.0, {x})[0];
        if (k < 60) {
            raw.push_back(x);
            smooth.push_back(y);
        } else {
            if (s.frames_to_half < 0 && y >= 5.0) s.frames_to_half = k - 60;
            if (s.frames_to_90 < 0 && y >= 9.0) s.frames_to_90 = k - 60;
        }
    }
    std::vector<double> dr, ds;
    for (std::size_t k = 1; k < raw.size(); ++k) {
        dr.push_back(std::abs(raw[k] - raw[k - 1]));
        ds.push_back(std::abs(smooth[k] - smooth[k - 1]));
    }
    s.raw_jitter = percentile(dr, 0.5);
    s.smoothed_jitter = percentile(ds, 0.5);
    return s;
}

TEST(OneEuro, SmoothsAStillSignalAndFollowsAStepQuickly) {
    // The rotation filter's defaults of the dlib host: cut-off 1 Hz, beta 0.03 per deg/s.
    const step_figures s = step_response({1.0, 0.03, 1.0});
    std::printf(
        "step of 10 at 30 fps: half after %d frames, 90%% after %d; still jitter %.3f "
        "raw, %.3f smoothed\n",
        s.frames_to_half, s.frames_to_90, s.raw_jitter, s.smoothed_jitter);
    EXPECT_LT(s.smoothed_jitter, s.raw_jitter / 3);
    EXPECT_GE(s.frames_to_half, 0);
    EXPECT_LE(s.frames_to_90, 6);
    // Without the speed term the same cut-off lags far behind.
    const step_figures plain = step_response({1.0, 0.0, 1.0});
    EXPECT_GT(plain.frames_to_90, 2 * s.frames_to_90);

    one_euro_filter f;
    EXPECT_EQ(f.filter(0.0, {3.0, -1.0}), (std::vector<double>{3.0, -1.0}));  // first sample
    const std::vector<double> same_time = f.filter(0.0, {4.0, -1.0});         // no division by zero
    EXPECT_TRUE(std::isfinite(same_time[0]) && same_time[0] > 3.0 && same_time[0] < 4.0);
}

TEST(OneEuro, QuaternionsStayUnitAndIgnoreTheirSign) {
    quaternion_smoother s({1.0, 0.03, 1.0});
    const float q[4] = {0.9f, 0.1f, 0.3f, 0.2f};
    const float n = std::sqrt(0.81f + 0.01f + 0.09f + 0.04f);
    const float a[4] = {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
    const float minus_a[4] = {-a[0], -a[1], -a[2], -a[3]};
    float out[4];
    s.filter(0.0, a, out);
    for (int k = 1; k < 20; ++k) {
        s.filter(k / 30.0, k % 2 ? minus_a : a, out);  // the same rotation, flipping sign
        double norm = 0, dot = 0;
        for (int c = 0; c < 4; ++c) {
            norm += double(out[c]) * out[c];
            dot += double(out[c]) * a[c];
        }
        EXPECT_NEAR(norm, 1.0, 1e-6);
        EXPECT_NEAR(std::abs(dot), 1.0, 1e-6) << "frame " << k;
    }
}

TEST(Tracks, AFaceMissedForAFewFramesKeepsItsTrack) {
    track_matcher m(2);
    EXPECT_EQ(m.assign({{0, 0, 10, 10}}), (std::vector<int>{0}));
    EXPECT_EQ(m.assign({}), (std::vector<int>{}));
    EXPECT_EQ(m.assign({{50, 50, 60, 60}}), (std::vector<int>{1}));
    EXPECT_EQ(m.assign({{1, 0, 11, 10}, {51, 50, 61, 60}}), (std::vector<int>{0, 1}));
    for (int k = 0; k < 3; ++k) m.assign({{51, 50, 61, 60}});
    EXPECT_EQ(m.ended(), (std::vector<int>{0}));  // missed a third time: ended
    EXPECT_EQ(m.assign({{1, 0, 11, 10}}), (std::vector<int>{2}));
    m.end_all();
    EXPECT_EQ(m.ended().size(), 2u);
    EXPECT_EQ(m.assign({{1, 0, 11, 10}}), (std::vector<int>{3}));
}

#ifdef FACE_FIT_HAVE_VIDEO
TEST(ImageFile, SizesFromHeadersAndTruncatedJpegs) {
    const cv::Mat img(30, 40, CV_8UC3, cv::Scalar(20, 120, 220));
    for (const char* ext : {".png", ".jpg"}) {
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(cv::imencode(ext, img, encoded));
        const std::string bytes(encoded.begin(), encoded.end());
        const image_header h = read_image_header(bytes);
        EXPECT_TRUE(h.known) << ext;
        EXPECT_EQ(h.width, 40u) << ext;
        EXPECT_EQ(h.height, 30u) << ext;
        EXPECT_FALSE(jpeg_is_truncated(bytes)) << ext;
        if (std::string(ext) == ".jpg") {
            EXPECT_TRUE(jpeg_is_truncated(bytes.substr(0, bytes.size() - 2)));
            EXPECT_TRUE(jpeg_is_truncated(bytes.substr(0, bytes.size() / 2)));
            EXPECT_FALSE(jpeg_is_truncated(bytes + "trailing bytes"));
        }
        EXPECT_FALSE(read_image_header(bytes.substr(0, 10)).known) << ext;
    }
    EXPECT_FALSE(read_image_header("GIF89a...").known);
}

// Every kind of record has the header's columns in CSV and reads as JSON: a frame without a
// face, a refused face, a fitted face, each with and without the smoothed columns.
TEST(FaceRecord, AllKindsHaveTheHeadersColumns) {
    const auto split_cells = [](const std::string& row) {  // no quoted cells here
        std::vector<std::string> out(1);
        for (const char c : row) {
            if (c == ',') {
                out.emplace_back();
            } else {
                out.back() += c;
            }
        }
        return out;
    };
    std::array<float, 136> points{};
    for (int k = 0; k < 136; ++k) points[k] = 100.0f + k;
    fit_result fitted;
    fitted.full.struct_size = sizeof fitted.full;
    smoothed_face smoothed{};
    smoothed.rotation[0] = smoothed.camera_rotation[0] = 1.0f;
    for (const bool smoothing : {false, true}) {
        const std::string header = face_record_csv_header(smoothing);
        face_record r;
        r.source = "clip.mp4";
        r.frame = 7;
        r.timestamp_ms = 280.0;
        r.width = 320;
        r.height = 234;
        std::vector<face_record> kinds(3, r);
        kinds[1].faces = kinds[2].faces = 2;
        kinds[1].face = 1;
        kinds[1].where = kinds[2].where = {10, 20, 90, 100};
        kinds[1].landmarks = kinds[2].landmarks = points.data();
        kinds[1].status = FACE_FIT_DEGENERATE_LANDMARKS;
        kinds[2].fit = &fitted;
        kinds[2].smoothed = smoothing ? &smoothed : nullptr;
        // What identifies a record comes first, then the pose, then the long arrays.
        const std::vector<std::string> names = split_cells(header);
        const std::vector<std::string> first = {
            "source",   "frame",   "timestamp_ms", "track",      "face", "detection_score",
            "box_left", "box_top", "box_right",    "box_bottom", "status", "cut"};
        ASSERT_GT(names.size(), first.size());
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + first.size()), first);
        const auto at = [&](const std::string& name) {
            return std::find(names.begin(), names.end(), name) - names.begin();
        };
        EXPECT_LT(at("yaw"), at("w0"));
        EXPECT_LT(at("expression_smile"), at("lx0"));
        // The columns added since the first version come last, after the smoothed points.
        const long later = long(split_cells(csv_header(csv_part::later)).size());
        EXPECT_EQ(at("fy67"), long(names.size()) - (smoothing ? 137 : 1) - later);
        EXPECT_EQ(at("blendshape_" + blendshape_column(0)), long(names.size()) - later);
        EXPECT_EQ(at("relative_roll"), long(names.size()) - 1);
        if (smoothing) EXPECT_LT(at("smoothed_yaw"), at("w0"));
        for (const face_record& k : kinds) {
            SCOPED_TRACE(std::to_string(k.faces) + " faces, status " + std::to_string(k.status));
            const std::vector<std::string> row = split_cells(face_record_csv(k, smoothing));
            ASSERT_EQ(row.size(), names.size());
            EXPECT_EQ(row[at("frame")], "7");
            EXPECT_EQ(row[at("box_left")], k.faces ? "10" : "");
            // (a fitted record writes the points the fit was given: here zeros)
            EXPECT_EQ(row[at("lx0")], k.fit ? "0" : k.faces ? "100" : "");
            EXPECT_EQ(row[at("width")], "320");
            json_reader reader(face_record_json(k));
            const json_value v = reader.read_value();
            EXPECT_EQ(v.find("frame")->number, 7);
            EXPECT_EQ(v.find("timestamp_ms")->number, 280);
            EXPECT_EQ(v.find("faces")->number, k.faces);
            EXPECT_EQ(v.find("track")->type,
                      k.faces ? json_value::kind::number : json_value::kind::null);
            EXPECT_EQ(v.find("smoothed") != nullptr, smoothing && k.fit != nullptr);
            const std::string status = k.faces == 0 ? "no face"
                                       : k.fit      ? "ok"
                                                    : face_fit_status_text(k.status);
            EXPECT_EQ(v.find("status")->text, status);
            EXPECT_EQ(v.find("landmarks") != nullptr, k.faces > 0);
        }
    }
}

TEST(Progress, LineShowsFramesRateAndTimeLeft) {
    EXPECT_EQ(progress_meter::line("clip.mp4", 120, 270, 4.0),
              "clip.mp4: frame 120/270 (44%), 30.0 fps, 0:05 left");
    EXPECT_EQ(progress_meter::line("camera:0", 50, 0, 2.0), "camera:0: frame 50, 25.0 fps");
    EXPECT_EQ(progress_meter::line("long.mp4", 10, 100000, 1.0),
              "long.mp4: frame 10/100000 (0%), 10.0 fps, 2:46:39 left");
}
#endif

}  // namespace
}  // namespace face_fit_apps
