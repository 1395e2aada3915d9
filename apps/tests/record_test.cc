// Pose angles, output records, options, picture names and face tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "fit_record.h"
#include "record_fields.h"
#include "json.h"
#include "neutral_pose.h"
#include "options.h"
#include "pose.h"
#include "svg.h"
#include "test_support.h"
#include "tool_options.h"
#include "tracks.h"

namespace face_fit_apps {
namespace {

using quaternion = std::array<double, 4>;

quaternion multiply(const quaternion& a, const quaternion& b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

quaternion about(int axis, double degrees) {
    const double h = degrees * 3.14159265358979323846 / 360.0;
    quaternion q{std::cos(h), 0, 0, 0};
    q[1 + axis] = std::sin(h);
    return q;
}

// Ry(yaw) Rx(pitch) Rz(roll) as a quaternion w, x, y, z.
std::array<float, 4> from_angles(double yaw, double pitch, double roll) {
    const quaternion q = multiply(multiply(about(1, yaw), about(0, pitch)), about(2, roll));
    return {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
}

TEST(Pose, AnglesComeBackFromTheirRotation) {
    const double cases[][3] = {{0, 0, 0},    {30, 0, 0},    {0, 20, 0},     {0, 0, -15},
                               {-40, 10, 5}, {25, -35, 12}, {170, 5, -170}, {-60, 80, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        auto q = from_angles(c[0], c[1], c[2]);
        euler_angles a = euler_degrees(q);
        EXPECT_NEAR(a.yaw, c[0], 1e-4);
        EXPECT_NEAR(a.pitch, c[1], 1e-4);
        EXPECT_NEAR(a.roll, c[2], 1e-4);
        for (float& v : q) v = -v;  // -q is the same rotation
        a = euler_degrees(q);
        EXPECT_NEAR(a.yaw, c[0], 1e-4);
    }
}

TEST(Pose, SignsMatchWhatTheImageShows) {
    // Yaw > 0: the nose (model z) turns towards the image's right (+x).
    EXPECT_GT(image_axes(from_angles(30, 0, 0))[2][0], 0.4);
    // Pitch > 0: the nose turns down, +y in the image.
    EXPECT_GT(image_axes(from_angles(0, 30, 0))[2][1], 0.4);
    // Roll > 0: counter-clockwise in the image, so the head's x axis points up (-y).
    EXPECT_LT(image_axes(from_angles(0, 0, 30))[0][1], -0.4);
    // Frontal: x to the right, y up, z foreshortened to nothing.
    const auto axes = image_axes({1, 0, 0, 0});
    EXPECT_EQ(axes[0][0], 1.0);
    EXPECT_EQ(axes[1][1], -1.0);
    EXPECT_EQ(std::hypot(axes[2][0], axes[2][1]), 0.0);
}

TEST(Pose, ResidualIsTheRmsPointDistanceOverTheEyeCorners) {
    std::array<float, 136> p{};
    p[72] = 10;
    p[73] = 20;  // 36
    p[90] = 40;
    p[91] = 60;  // 45: 50 px from 36
    EXPECT_DOUBLE_EQ(normalised_residual(12.5f, p.data()), 5.0 / 50.0);
    p[90] = 10;
    p[91] = 20;
    EXPECT_FALSE(std::isfinite(normalised_residual(1.0f, p.data())));
}

// A fitted frame as the full fit gives it, without the camera-frame pose.
fit_result sample_result() {
    fit_result r;
    face_fit_result& f = r.full;
    f.struct_size = sizeof f;
    const std::array<float, 4> q = {0.9f, 0.1f, -0.3f, 0.2f};
    for (int k = 0; k < 4; ++k) f.rotation[k] = q[k];
    const euler_angles a = euler_degrees(q);
    f.yaw = float(a.yaw);
    f.pitch = float(a.pitch);
    f.roll = float(a.roll);
    f.error = 1.0f / 3.0f;
    f.quality = 0.75f;
    f.landmark_set = FACE_FIT_LANDMARKS_ALL;
    for (int k = 0; k < 136; ++k) {
        r.input[k] = 100.0f + k / 7.0f;
        f.fitted[k] = r.input[k] + 0.1f;
        f.frontal[k] = k < 16 ? std::numeric_limits<float>::quiet_NaN() : r.input[k] * 1.01f;
    }
    for (int k = 8; k < 68; ++k) {
        f.used[k] = 1;
        r.used.push_back(k);
    }
    f.residual = float(normalised_residual(f.error, r.input.data()));
    return r;
}

TEST(Records, JsonRecordReadsBackExactly) {
    const fit_result r = sample_result();
    record_context context{"dir/a \"b\".json", 4, 640, 480, {{"face", "2"}}};
    const std::string line = json_record(context, r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    json_reader reader(line);
    const json_value v = reader.read_value();
    ASSERT_TRUE(reader.at_end());
    EXPECT_EQ(v.find("source")->text, context.source);
    EXPECT_EQ(v.find("frame")->number, 4);
    EXPECT_EQ(v.find("face")->number, 2);
    EXPECT_EQ(v.find("width")->number, 640);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(float(v.find("rotation")->items[k].number), r.full.rotation[k]);
    EXPECT_EQ(float(v.find("error")->number), r.full.error);
    EXPECT_NEAR(v.find("yaw")->number, r.full.yaw, 1e-4);
    EXPECT_NEAR(v.find("residual")->number, r.full.residual, 1e-6);
    EXPECT_EQ(v.find("landmark_set")->text, "all");
    // Not computed: the camera-frame pose is null.
    EXPECT_EQ(v.find("camera_rotation")->type, json_value::kind::null);
    EXPECT_EQ(v.find("rvec")->type, json_value::kind::null);
    ASSERT_EQ(v.find("used")->items.size(), 60u);
    EXPECT_EQ(v.find("used")->items[0].number, 8);
    for (int k = 0; k < 136; ++k) {
        EXPECT_EQ(float(v.find("landmarks")->items[k].number), r.input[k]);
        EXPECT_EQ(float(v.find("fitted")->items[k].number), r.full.fitted[k]);
        const json_value& f = v.find("frontal")->items[k];
        if (k < 16) {
            EXPECT_EQ(f.type, json_value::kind::null);
        } else {
            EXPECT_EQ(float(f.number), r.full.frontal[k]);
        }
    }
}

using testing::csv_cells;

TEST(Records, CsvRowMatchesItsHeader) {
    const fit_result r = sample_result();
    const auto header = csv_cells(csv_header());
    const auto row = csv_cells(csv_record({"a,\"b\".csv", 1, 640, 480, {}}, r));
    ASSERT_EQ(row.size(), header.size());
    ASSERT_EQ(std::set<std::string>(header.begin(), header.end()).size(), header.size());
    const auto cell = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        return row[at - header.begin()];
    };
    EXPECT_EQ(cell("source"), "a,\"b\".csv");
    EXPECT_EQ(std::stof(cell("qy")), r.full.rotation[2]);
    EXPECT_EQ(std::stof(cell("error")), r.full.error);
    EXPECT_EQ(cell("used").substr(0, 6), "8 9 10");
    EXPECT_EQ(std::stof(cell("y67")), r.full.fitted[135]);
    EXPECT_EQ(std::stof(cell("lx1")), r.input[2]);
    EXPECT_EQ(std::stof(cell("quality")), r.full.quality);
    EXPECT_EQ(cell("landmark_set"), "all");
    EXPECT_EQ(cell("camera_qw"), "");  // not computed
    EXPECT_EQ(cell("fx0"), "");        // not finite
    EXPECT_EQ(std::stof(cell("fy67")), r.full.frontal[135]);
}

// The learned shape by mode name and the pose relative to the neutral, in JSON and in CSV
// columns after every earlier one; null (empty cells) where the fit has none, and a record
// without a fit has the header's column count.
TEST(Records, LearnedShapeAndRelativePoseAreNamedFieldsAfterTheOthers) {
    struct case_ {
        bool learned, neutral;
    };
    for (const case_ c : {case_{true, true}, case_{false, false}}) {
        SCOPED_TRACE(c.learned);
        fit_result r = sample_result();
        face_fit_result& f = r.full;
        f.shape_learned = c.learned;
        f.has_neutral = c.neutral;
        for (int k = 0; k < FACE_FIT_SHAPE_MODES; ++k) {
            f.shape[k] = 0.5f * k - 2;
            f.shape_sd[k] = 1.0f + k;
        }
        f.shape_frames = 7.5f;
        f.relative_yaw = -3.25f;
        f.relative_pitch = 1.5f;
        f.relative_roll = 0.75f;
        const record_context context{"a.json", 2, 640, 480, {}};

        json_reader reader(json_record(context, r));
        const json_value v = reader.read_value();
        const json_value* shape = v.find("shape");
        const json_value* shape_sd = v.find("shape_sd");
        ASSERT_TRUE(shape && shape_sd);
        if (c.learned) {
            ASSERT_EQ(shape->members.size(), std::size_t(FACE_FIT_SHAPE_MODES));
            for (int k = 0; k < FACE_FIT_SHAPE_MODES; ++k) {
                EXPECT_EQ(shape->members[k].first, face_fit_shape_mode_name(k));
                EXPECT_EQ(float(shape->members[k].second.number), f.shape[k]);
                EXPECT_EQ(shape_sd->members[k].first, face_fit_shape_mode_name(k));
                EXPECT_EQ(float(shape_sd->members[k].second.number), f.shape_sd[k]);
            }
        } else {
            EXPECT_EQ(shape->type, json_value::kind::null);
            EXPECT_EQ(shape_sd->type, json_value::kind::null);
        }
        EXPECT_EQ(v.find("shape_frames")->number, 7.5);
        EXPECT_EQ(v.find("has_neutral")->boolean, c.neutral);
        if (c.neutral) {
            EXPECT_EQ(v.find("relative_yaw")->number, -3.25);
            EXPECT_EQ(v.find("relative_pitch")->number, 1.5);
            EXPECT_EQ(v.find("relative_roll")->number, 0.75);
        } else {
            EXPECT_EQ(v.find("relative_roll")->type, json_value::kind::null);
        }

        const auto header = csv_cells(csv_header());
        const auto row = csv_cells(csv_record(context, r));
        ASSERT_EQ(row.size(), header.size());
        const auto at = [&](const std::string& name) {
            return long(std::find(header.begin(), header.end(), name) - header.begin());
        };
        // The first version's columns end with the frontal points; the new ones follow.
        const long first_new = at("shape_" + std::string(face_fit_shape_mode_name(0)));
        EXPECT_GT(first_new, at("fy67"));
        EXPECT_GT(first_new, at("blendshape_" + blendshape_column(0)));
        EXPECT_EQ(at("relative_roll"), long(header.size()) - 1);
        const std::string jaw_depth = "jaw_depth";
        EXPECT_EQ(row[at("shape_" + jaw_depth)], c.learned ? json_number(f.shape[2], 6) : "");
        EXPECT_EQ(row[at("shape_sd_" + jaw_depth)], c.learned ? "3" : "");
        EXPECT_EQ(row[at("shape_frames")], "7.5");
        EXPECT_EQ(row[at("has_neutral")], c.neutral ? "1" : "0");
        EXPECT_EQ(row[at("relative_yaw")], c.neutral ? "-3.25" : "");

        // A frame without a fit: every column there, only what identifies it filled.
        const auto empty = csv_cells(csv_record(context, r.input.data()));
        ASSERT_EQ(empty.size(), header.size());
        EXPECT_EQ(empty[at("lx0")], "100");
        EXPECT_EQ(empty[at("shape_" + jaw_depth)], "");
        EXPECT_EQ(empty[at("has_neutral")], "");
        json_reader no_fit(json_record(context, r.input.data()));
        EXPECT_EQ(no_fit.read_value().find("has_neutral"), nullptr);
    }
    EXPECT_STREQ(face_fit_shape_mode_name(2), "jaw_depth");
}

// The median rotation stays with the majority: frames a few tenths of a degree apart around
// one pose, given with either quaternion sign, and a minority turned far away.
TEST(NeutralPose, MedianRotationIgnoresAMinorityFarAway) {
    std::vector<std::array<float, 4>> rotations;
    for (int k = 0; k < 7; ++k) {
        std::array<float, 4> q = from_angles(10 + 0.3 * (k % 3 - 1), -6 + 0.2 * (k % 2), 2);
        if (k % 2) {
            for (float& v : q) v = -v;
        }
        rotations.push_back(q);
    }
    rotations.push_back(from_angles(70, 30, -20));  // a wrong fit or a glance away
    rotations.push_back(from_angles(-50, 0, 0));
    rotations.push_back(from_angles(10, 60, 0));
    const euler_angles median = euler_degrees(median_rotation(rotations));
    EXPECT_NEAR(median.yaw, 10, 0.5);
    EXPECT_NEAR(median.pitch, -5.9, 0.5);
    EXPECT_NEAR(median.roll, 2, 0.5);
    // One rotation is its own median; none gives the identity.
    const std::array<float, 4> one = from_angles(-20, 5, 1);
    const std::array<float, 4> got = median_rotation({one});
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], one[k], 1e-6);
    EXPECT_EQ(median_rotation({}), (std::array<float, 4>{1, 0, 0, 0}));
}

TEST(Options, ParsesWhatHelpDescribes) {
    const cli_options o =
        parse_options({"--iterations", "0", "--all-landmarks", "--size=640x480", "--format", "csv",
                       "-o", "out.csv", "--svg", "p.svg", "--reset", "--no-robust", "--focal=800",
                       "--principal", "320.5,-2", "a.pts", "-", "--", "--odd-name"})
            .options;
    EXPECT_EQ(o.fit.iterations, 0);
    EXPECT_EQ(o.fit.landmark_set, FACE_FIT_LANDMARKS_ALL);
    EXPECT_FALSE(o.fit.robust);
    EXPECT_EQ(o.fit.focal_length, 800.0f);
    EXPECT_TRUE(o.fit.has_principal_point);
    EXPECT_EQ(o.fit.principal_point[0], 320.5f);
    EXPECT_EQ(o.fit.principal_point[1], -2.0f);
    EXPECT_TRUE(o.reset);
    EXPECT_EQ(o.fit.neutral_frames, 0);
    EXPECT_EQ(parse_options({"--neutral-after", "30", "a"}).options.fit.neutral_frames, 30);
    EXPECT_EQ(parse_options({"--neutral-after=0", "a"}).options.fit.neutral_frames, 0);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.out.format, record_format::csv);
    EXPECT_EQ(o.out.output, "out.csv");
    EXPECT_EQ(o.svg, "p.svg");
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.pts", "-", "--odd-name"}));

    // Defaults, and every option in both spellings.
    const cli_options d = parse_options({"a"}).options;
    EXPECT_EQ(d.fit.iterations, 3);
    EXPECT_EQ(d.fit.landmark_set, FACE_FIT_LANDMARKS_AUTO);
    EXPECT_TRUE(d.fit.robust);
    EXPECT_EQ(d.fit.focal_length, 0.0f);
    EXPECT_FALSE(d.fit.has_principal_point);
    EXPECT_EQ(d.out.format, record_format::json);
    for (const char* set : {"auto", "visible-half", "all", "inner"}) {
        const int a = parse_options({"--landmarks", set, "a"}).options.fit.landmark_set;
        EXPECT_EQ(parse_options({std::string("--landmarks=") + set, "a"}).options.fit.landmark_set,
                  a);
        EXPECT_STREQ(landmark_set_name(a), set);
    }
    EXPECT_EQ(parse_options({"--output=x", "a"}).options.out.output, "x");
    EXPECT_EQ(parse_options({"--svg=x", "--iterations=100", "a"}).options.fit.iterations, 100);
    EXPECT_TRUE(parse_options({"--help"}).help_or_version);
    EXPECT_TRUE(parse_options({"--version"}).help_or_version);
}

TEST(Options, RefusesBadUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--iterations", "x", "a"},
        {"--iterations", "-1", "a"},
        {"--iterations", "3.5", "a"},
        {"--iterations", "101", "a"},  // above FACE_FIT_MAX_ITERATIONS
        {"--iterations", "2147483648", "a"},
        {"--iterations"},
        {"--size", "640", "a"},
        {"--size", "0x480", "a"},
        {"--size", "640x480x2", "a"},
        {"--format", "xml", "a"},
        {"--landmarks", "half", "a"},
        {"--focal", "0", "a"},
        {"--focal", "nan", "a"},
        {"--principal", "1", "a"},
        {"--principal", "1,inf", "a"},
        {"--neutral-after", "-1", "a"},
        {"--neutral-after", "2.5", "a"},
        {"--neutral-after", "90001", "a"},
        {"--reset=1", "a"},
        {"--no-robust=0", "a"},
        {"--bogus", "a"},
        {"--output=", "a"},
    };
    for (const auto& args : cases) {
        EXPECT_THROW(parse_options(args), usage_error) << (args.empty() ? "" : args[0]);
    }
    try {
        parse_options({"--iterations=1000", "a"});
    } catch (const usage_error& e) {
        EXPECT_STREQ(e.what(), "--iterations wants an integer from 0 to 100, not '1000'");
    }
}

TEST(Pictures, SeriesAreNumberedBeforeTheExtension) {
    EXPECT_EQ(numbered_path("out.svg", 3, 1), "out.svg");
    EXPECT_EQ(numbered_path("out.svg", 3, 10), "out_0003.svg");
    EXPECT_EQ(numbered_path("a.b/out", 12, 20), "a.b/out_0012");
    EXPECT_EQ(numbered_path("dir/.svg", 0, 2), "dir/.svg_0000");
}

TEST(Pictures, SvgDrawsEveryLayer) {
    const std::string svg = svg_picture({"a<b>.pts", 0, 640, 480, {}, ""}, sample_result());
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(svg.find("a&lt;b&gt;.pts"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    for (const char* colour : {"#1f77b4", "#ff7f0e", "#d62728", "#2ca02c", "#9467bd"}) {
        EXPECT_NE(svg.find(colour), std::string::npos) << colour;
    }
}

// Every header text fits the picture's width at 0.6 em per character, for a small face, a
// long file name and long numbers: the lines used to run off the right edge.
TEST(Pictures, SvgHeaderTextFitsThePicture) {
    fit_result r = sample_result();
    for (int k = 0; k < 136; ++k)
        r.input[k] = r.full.fitted[k] = r.full.frontal[k] = 50 + (k % 2 ? 0.2f : 0.1f) * k;
    r.full.error = 123456.789f;
    r.full.residual = 0.000123456f;
    for (const std::string& source :
         {std::string("a.json"), "dir/" + std::string(300, 'n') + "_0001.json"}) {
        SCOPED_TRACE(source.size());
        const std::string svg = svg_picture({source, 12345, 640, 480, {}, ""}, r);
        double vx = 0, vy = 0, vw = 0, vh = 0;
        const auto box = svg.find("viewBox=\"");
        ASSERT_NE(box, std::string::npos);
        ASSERT_EQ(std::sscanf(svg.c_str() + box, "viewBox=\"%lf %lf %lf %lf\"", &vx, &vy, &vw, &vh),
                  4);
        int header_lines = 0;
        for (std::size_t at = svg.find("<text x="); at != std::string::npos;
             at = svg.find("<text x=", at + 1)) {
            double x = 0, y = 0, size = 0;
            ASSERT_EQ(std::sscanf(
                          svg.c_str() + at,
                          "<text x=\"%lf\" y=\"%lf\" font-family=\"sans-serif\" font-size=\"%lf\"",
                          &x, &y, &size),
                      3);
            const auto open = svg.find('>', at) + 1, close = svg.find("</text>", open);
            std::size_t glyphs = 0;
            for (std::size_t k = open; k < close; ++k)
                glyphs += (static_cast<unsigned char>(svg[k]) & 0xC0) != 0x80;
            if (y > vy + 0.3 * vh) continue;  // the axis labels, not the header
            ++header_lines;
            EXPECT_LE(x + 0.6 * size * glyphs, vx + vw) << svg.substr(open, close - open);
            EXPECT_GE(x, vx);
            EXPECT_GE(y - size, vy);
        }
        EXPECT_GE(header_lines, 5);
        EXPECT_NE(svg.find(source.size() > 100 ? "n_0001.json #12345" : "a.json #12345"),
                  std::string::npos);
    }
}

TEST(Tracks, FacesKeepTheirTrackWhileTheyOverlap) {
    track_matcher m;
    EXPECT_EQ(m.assign({{0, 0, 10, 10}, {50, 0, 60, 10}}), (std::vector<int>{0, 1}));
    // Both moved a little, listed in the other order; a third face appears.
    EXPECT_EQ(m.assign({{52, 1, 62, 11}, {100, 0, 110, 10}, {1, 1, 11, 11}}),
              (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(m.ended().empty());
    // Face 0 jumps away: a new track; 1 and 2 end.
    EXPECT_EQ(m.assign({{300, 300, 310, 310}}), (std::vector<int>{3}));
    EXPECT_EQ(m.ended(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(overlap({0, 0, 10, 10}, {5, 0, 15, 10}), 1.0 / 3.0);
    EXPECT_EQ(overlap({0, 0, 0, 10}, {0, 0, 0, 10}), 0.0);
}

}  // namespace
}  // namespace face_fit_apps
