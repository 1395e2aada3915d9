// The face-fit program, run as a user would, against the library's own results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>

#include "face_fit/face_fit.h"
#include "fit_record.h"
#include "record_fields.h"
#include "json.h"
#include "landmark_input.h"
#include "test_support.h"
#include "tool_options.h"

namespace face_fit_apps {
namespace {

using testing::fitter_ptr;
using testing::landmark_dir;
using testing::lines_of;
using testing::names_in;
using testing::read_text;
using testing::ready_fitter;
using testing::scratch_dir;
using testing::write_text;

const std::string cli = FACE_FIT_CLI;

testing::run_result face_fit(const std::vector<std::string>& args, const scratch_dir& dir,
                             const std::string& stdin_file = "") {
    return testing::run(cli, args, dir, stdin_file);
}

landmark_frame load_frame(const std::string& file) {
    const std::string text = read_text(landmark_dir() / file);
    landmark_file f = read_landmarks(text, file, detect_format(file, text));
    EXPECT_FALSE(f.error);
    return f.frames.at(0);
}

// The library's full-fit results for frames fitted one after another on one fresh fitter.
std::vector<fit_result> library_full_fit(const std::vector<landmark_frame>& frames, bool reset,
                                         const fit_settings& settings = {}, int width = 0,
                                         int height = 0) {
    fitter_ptr fitter = ready_fitter();
    std::vector<fit_result> results;
    for (const landmark_frame& f : frames) {
        if (reset) face_fit_clear(fitter.get());
        fit_result r;
        EXPECT_EQ(fit_frame(fitter.get(), settings.options(), f.points.data(),
                            f.width ? f.width : width, f.width ? f.height : height, r),
                  FACE_FIT_OK);
        results.push_back(r);
    }
    return results;
}

// The library's fit (face_fit_fit), likewise.
std::vector<testing::plain_fit> library_fit(const std::vector<landmark_frame>& frames,
                                            bool all_landmarks) {
    fitter_ptr fitter = ready_fitter();
    std::vector<testing::plain_fit> results;
    for (const landmark_frame& f : frames) {
        testing::plain_fit r;
        EXPECT_TRUE(testing::fit(fitter.get(), f.points.data(), f.width, f.height, 3,
                                 all_landmarks, r));
        results.push_back(r);
    }
    return results;
}

std::vector<json_value> records_of(const std::string& out) {
    std::vector<json_value> records;
    for (const std::string& line : lines_of(out)) {
        json_reader reader(line);
        records.push_back(reader.read_value());
        EXPECT_TRUE(reader.at_end());
    }
    return records;
}

std::array<float, 136> numbers(const json_value* array) {
    std::array<float, 136> out{};
    EXPECT_TRUE(array && array->items.size() == 136);
    for (int k = 0; array && k < 136 && k < int(array->items.size()); ++k) {
        const json_value& v = array->items[k];
        out[k] = v.type == json_value::kind::null ? NAN : float(v.number);
    }
    return out;
}

// A record holds the library's full-fit numbers, exactly where they are floats.
void expect_record(const json_value& v, const fit_result& r) {
    for (const char* key : {"yaw", "pitch", "roll", "error", "residual", "quality", "scale"}) {
        ASSERT_NE(v.find(key), nullptr) << key;
        EXPECT_EQ(v.find(key)->type, json_value::kind::number) << key;
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(float(v.find("rotation")->items.at(k).number), r.full.rotation[k]);
    EXPECT_EQ(float(v.find("error")->number), r.full.error);
    EXPECT_EQ(float(v.find("scale")->number), r.full.scale);
    EXPECT_NEAR(v.find("quality")->number, r.full.quality, 1e-5);
    EXPECT_NEAR(v.find("yaw")->number, r.full.yaw, 1e-3);
    EXPECT_NEAR(v.find("pitch")->number, r.full.pitch, 1e-3);
    EXPECT_NEAR(v.find("roll")->number, r.full.roll, 1e-3);
    EXPECT_EQ(v.find("landmark_set")->text, landmark_set_name(r.full.landmark_set));
    std::vector<int> used;
    for (const json_value& id : v.find("used")->items) used.push_back(int(id.number));
    EXPECT_EQ(used, r.used);
    ASSERT_EQ(v.find("weights")->items.size(), 68u);
    ASSERT_EQ(v.find("expression")->members.size(), 29u);
    EXPECT_EQ(v.find("expression")->members[0].first, face_fit_expression_name(0));
    EXPECT_EQ(float(v.find("expression")->members[28].second.number), r.full.expression[28]);
    ASSERT_EQ(v.find("blendshapes")->members.size(), std::size_t(FACE_FIT_BLENDSHAPE_COUNT));
    for (int k = 0; k < FACE_FIT_BLENDSHAPE_COUNT; ++k) {
        EXPECT_EQ(v.find("blendshapes")->members[k].first, face_fit_blendshape_name(k));
        EXPECT_NEAR(v.find("blendshapes")->members[k].second.number, r.full.blendshapes[k], 1e-6);
    }
    EXPECT_EQ(numbers(v.find("landmarks")), r.input);
    EXPECT_EQ(numbers(v.find("fitted")), testing::points_of(r.full.fitted));
    const auto frontal = numbers(v.find("frontal"));
    for (int k = 0; k < 136; ++k) {
        if (!std::isnan(r.full.frontal[k]) || !std::isnan(frontal[k]))
            EXPECT_EQ(frontal[k], r.full.frontal[k]) << k;
    }
}

TEST(Cli, RealSetsGiveTheLibrarysNumbers) {
    scratch_dir dir;
    for (const std::string& name : testing::real_sets()) {
        SCOPED_TRACE(name);
        const landmark_frame json = load_frame(name + ".json");
        const auto from_json = face_fit({(landmark_dir() / (name + ".json")).string()}, dir);
        ASSERT_EQ(from_json.exit_code, 0) << from_json.err;
        EXPECT_EQ(from_json.err, "");
        const auto records = records_of(from_json.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].find("width")->number, json.width);
        expect_record(records[0], library_full_fit({json}, false)[0]);
        // Without --focal the focal length is the image width, and said to be assumed.
        EXPECT_EQ(records[0].find("focal_length")->number, json.width);
        EXPECT_TRUE(records[0].find("focal_assumed")->boolean);

        // The .pts twin needs the size from the command line.
        const std::string size = std::to_string(json.width) + "x" + std::to_string(json.height);
        const auto from_pts =
            face_fit({"--size", size, (landmark_dir() / (name + ".pts")).string()}, dir);
        ASSERT_EQ(from_pts.exit_code, 0) << from_pts.err;
        expect_record(
            records_of(from_pts.out).at(0),
            library_full_fit({load_frame(name + ".pts")}, false, {}, json.width, json.height)[0]);
    }
}

// sample3_f0..f2 as one JSON array: three frames of one sequence.
std::string three_frame_array(std::vector<landmark_frame>& frames) {
    std::string text = "[";
    for (int k = 0; k < 3; ++k) {
        const std::string name = "sample3_f" + std::to_string(k) + ".json";
        frames.push_back(load_frame(name));
        text += (k ? ",\n" : "") + read_text(landmark_dir() / name);
    }
    return text + "]\n";
}

TEST(Cli, VisibleHalfWithoutRobustIsExactlyTheLibrarysFit) {
    scratch_dir dir;
    std::vector<landmark_frame> frames;
    write_text(dir / "seq.json", three_frame_array(frames));
    for (const std::string& name : testing::real_sets())
        frames.push_back(load_frame(name + ".json"));
    std::string all = "";
    for (const landmark_frame& f : frames) all += read_text(landmark_dir() / f.source) + "\n";
    write_text(dir / "all.jsonl", all);
    // One sequence: the identity carried over must match too.
    for (const bool all_landmarks : {false, true}) {
        SCOPED_TRACE(all_landmarks ? "all" : "visible-half");
        const auto r = face_fit({"--landmarks", all_landmarks ? "all" : "visible-half",
                                 "--no-robust", (dir / "all.jsonl").string()},
                                dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto records = records_of(r.out);
        const auto expected = library_fit(frames, all_landmarks);
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
            SCOPED_TRACE(frames[k].source);
            const json_value& v = records[k];
            const testing::plain_fit& e = expected[k];
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(float(v.find("rotation")->items.at(i).number), e.rotation[i]);
            EXPECT_EQ(float(v.find("error")->number), e.error);
            std::vector<int> used;
            for (const json_value& id : v.find("used")->items) used.push_back(int(id.number));
            EXPECT_EQ(used, e.used);
            const auto fitted = numbers(v.find("fitted")), frontal = numbers(v.find("frontal"));
            for (const int i : e.used) {
                for (const int c : {2 * i, 2 * i + 1}) {
                    EXPECT_EQ(fitted[c], e.fitted[c]) << c;
                    EXPECT_EQ(frontal[c], e.frontal[c]) << c;
                }
            }
        }
    }
}

TEST(Cli, EachFileIsOneSequence) {
    scratch_dir dir;
    std::vector<landmark_frame> frames;
    write_text(dir / "seq.json", three_frame_array(frames));
    const auto carried = library_full_fit(frames, false);
    const auto cleared = library_full_fit(frames, true);
    // The identity carries over, so the later frames differ between the two.
    ASSERT_NE(carried[2].full.error, cleared[2].full.error);

    const auto sequence = face_fit({(dir / "seq.json").string()}, dir);
    ASSERT_EQ(sequence.exit_code, 0) << sequence.err;
    const auto seq_records = records_of(sequence.out);
    ASSERT_EQ(seq_records.size(), 3u);
    for (int k = 0; k < 3; ++k) expect_record(seq_records[k], carried[k]);

    const auto reset = face_fit({"--reset", (dir / "seq.json").string()}, dir);
    const auto reset_records = records_of(reset.out);
    ASSERT_EQ(reset_records.size(), 3u);
    for (int k = 0; k < 3; ++k) expect_record(reset_records[k], cleared[k]);

    // Separate files are separate sequences.
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k)
        files.push_back((landmark_dir() / ("sample3_f" + std::to_string(k) + ".json")).string());
    const auto separate = face_fit(files, dir);
    const auto separate_records = records_of(separate.out);
    ASSERT_EQ(separate_records.size(), 3u);
    for (int k = 0; k < 3; ++k) expect_record(separate_records[k], cleared[k]);
}

// Frames of a head turning: the 3D shape the full fit gives a real face, seen
// orthographically at each yaw with a constant pitch (a person's straight ahead is not the
// model's frontal), with a little deterministic jitter so that no two frames are alike.
// Frame `garbled` has its points in reverse order: fitted, but not plausible as a face.
std::string turning_head(const std::vector<double>& yaws, double pitch, int garbled = -1) {
    const fit_result face = library_full_fit({load_frame("astronaut_f0.json")}, false).at(0);
    const double rad = 3.14159265358979323846 / 180.0;
    unsigned jitter = 12345;
    std::string text;
    for (std::size_t f = 0; f < yaws.size(); ++f) {
        const double cy = std::cos(yaws[f] * rad), sy = std::sin(yaws[f] * rad);
        const double cp = std::cos(pitch * rad), sp = std::sin(pitch * rad);
        text += "{\"width\": 640, \"height\": 480, \"landmarks\": [";
        for (int k = 0; k < 68; ++k) {
            const float* p = face.full.shape3d + 3 * (int(f) == garbled ? 67 - k : k);
            // R = Ry(yaw) Rx(pitch), then x right and y up in the image.
            const double y1 = cp * p[1] - sp * p[2], z1 = sp * p[1] + cp * p[2];
            const double x = cy * p[0] + sy * z1;
            double u[2] = {320 + 2.5 * x, 240 - 2.5 * y1};
            for (double& c : u) {
                jitter = jitter * 1103515245u + 12345u;
                c += ((jitter >> 16) % 1000) / 1000.0 * 0.4 - 0.2;
            }
            text += (k ? ", " : "") + json_number(u[0], 9) + ", " + json_number(u[1], 9);
        }
        text += "]}\n";
    }
    return text;
}

// --neutral-after N: the first N good frames of a sequence have no relative pose (an
// implausible frame does not count); the frames after them carry it, near 0 on a still head
// whose absolute pitch is not, then following the turn. Every file (and with --reset every
// frame) starts again.
TEST(Cli, NeutralAfterTakesTheStartOfEachSequence) {
    scratch_dir dir;
    const std::vector<double> yaws = {0, 0, 0, 0, 0, 0, 10, 20, 30};
    write_text(dir / "a.jsonl", turning_head(yaws, 12));
    write_text(dir / "b.jsonl", turning_head(yaws, 12, 1));
    const auto r = face_fit({"--neutral-after", "3", (dir / "a.jsonl").string(),
                             (dir / "b.jsonl").string()},
                            dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto records = records_of(r.out);
    ASSERT_EQ(records.size(), 2 * yaws.size());
    std::vector<double> first;  // the yaws of the file's first three good frames
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::size_t at = k % yaws.size();
        SCOPED_TRACE(k);
        if (at == 0) first.clear();
        const json_value& v = records[k];
        const bool good = v.find("quality")->number >= FACE_FIT_QUALITY_THRESHOLD;
        EXPECT_EQ(good, k != yaws.size() + 1);  // b's frame 1 is the garbled one
        const bool neutral = first.size() >= 3;
        EXPECT_EQ(v.find("has_neutral")->boolean, neutral);
        for (const char* key : {"relative_yaw", "relative_pitch", "relative_roll"}) {
            EXPECT_EQ(v.find(key)->type, neutral ? json_value::kind::number : json_value::kind::null)
                << key;
        }
        if (!neutral) {
            if (good) first.push_back(v.find("yaw")->number);
            continue;
        }
        // The neutral's yaw: the median of the first three good frames' yaws, near enough.
        std::vector<double> sorted = first;
        std::sort(sorted.begin(), sorted.end());
        const double relative_yaw = v.find("relative_yaw")->number;
        EXPECT_NEAR(relative_yaw, v.find("yaw")->number - sorted[1], 0.5);
        EXPECT_NEAR(relative_yaw, yaws[at], yaws[at] == 0 ? 0.5 : 3.0);
        if (yaws[at] == 0) {
            EXPECT_GT(std::fabs(v.find("pitch")->number), 5.0);
            EXPECT_NEAR(v.find("relative_pitch")->number, 0.0, 0.5);
            EXPECT_NEAR(v.find("relative_roll")->number, 0.0, 0.5);
        }
    }
    // Off by default; with --reset every frame is a sequence of one.
    for (const auto& args : {std::vector<std::string>{(dir / "a.jsonl").string()},
                             {"--reset", "--neutral-after=3", (dir / "a.jsonl").string()}}) {
        const auto plain = face_fit(args, dir);
        ASSERT_EQ(plain.exit_code, 0) << plain.err;
        for (const json_value& v : records_of(plain.out)) {
            EXPECT_FALSE(v.find("has_neutral")->boolean);
            EXPECT_EQ(v.find("relative_yaw")->type, json_value::kind::null);
        }
    }
    // The CSV has the same fields, empty before the neutral.
    const auto csv = face_fit(
        {"--format=csv", "--neutral-after", "3", (dir / "a.jsonl").string()}, dir);
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const auto rows = lines_of(csv.out);
    ASSERT_EQ(rows.size(), yaws.size() + 1);
    const auto header = testing::csv_cells(rows[0]);
    const auto column = std::find(header.begin(), header.end(), "relative_yaw") - header.begin();
    ASSERT_LT(column, long(header.size()));
    for (std::size_t k = 0; k < yaws.size(); ++k) {
        const auto cells = testing::csv_cells(rows[k + 1]);
        ASSERT_EQ(cells.size(), header.size());
        EXPECT_EQ(cells[column].empty(), k < 3) << k;
    }
}

TEST(Cli, CameraOptionsReachTheFit) {
    scratch_dir dir;
    const landmark_frame frame = load_frame("astronaut_f0.json");
    fit_settings settings;
    settings.focal_length = 900;
    settings.has_principal_point = true;
    settings.principal_point[0] = 250;
    settings.principal_point[1] = 260.5f;
    const auto r = face_fit({"--focal=900", "--principal", "250,260.5",
                             (landmark_dir() / "astronaut_f0.json").string()},
                            dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json_value v = records_of(r.out).at(0);
    const fit_result e = library_full_fit({frame}, false, settings)[0];
    expect_record(v, e);
    EXPECT_EQ(v.find("focal_length")->number, 900);
    EXPECT_EQ(v.find("principal_point")->items.at(1).number, 260.5);
    EXPECT_FALSE(v.find("focal_assumed")->boolean);
    ASSERT_TRUE(e.has_camera) << "the full fit computed no camera-frame pose";
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(float(v.find("camera_rotation")->items.at(k).number), e.full.camera_rotation[k]);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(float(v.find("translation")->items.at(k).number), e.full.translation[k]);
    ASSERT_EQ(v.find("rvec")->type,
              e.has_rvec_tvec ? json_value::kind::array : json_value::kind::null);
    for (int k = 0; k < 3 && e.has_rvec_tvec; ++k) {
        // Written with 17 significant digits.
        EXPECT_NEAR(v.find("rvec")->items.at(k).number, e.rvec[k], 1e-11 * std::abs(e.rvec[k]));
        EXPECT_NEAR(v.find("tvec")->items.at(k).number, e.tvec[k], 1e-11 * std::abs(e.tvec[k]));
    }
    EXPECT_EQ(float(v.find("distance")->number), e.full.distance);
}

struct bad_run {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> options;
    std::string message;  // expected after "face-fit: <scratch>/"
    std::size_t frames_written;
};

TEST(Cli, BadInputIsOneLineNamingFileAndLineAfterTheFramesBefore) {
    const std::string good_pts = read_text(landmark_dir() / "astronaut_f0.pts");
    const std::string good_json = read_text(landmark_dir() / "astronaut_f0.json");
    std::string good_row = "512,512";
    for (const float v : load_frame("astronaut_f0.json").points) good_row += "," + json_number(v);
    std::string huge_row = "512,512";
    for (int k = 0; k < 136; ++k) huge_row += k % 3 ? ",1e30" : ",-2e30";
    std::string mac_pts = good_pts;
    for (char& c : mac_pts) {
        if (c == '\n') c = '\r';
    }
    std::string pairs = "{\"landmarks\": [";
    for (int k = 0; k < 67; ++k) pairs += std::string(k ? "," : "") + "[1, 2]";
    pairs += "]}";

    const bad_run cases[] = {
        {"short file",
         {{"a.pts", good_pts}, {"b.pts", good_pts.substr(0, 300)}},
         {"--size", "512x512"},
         "b.pts:21: short file: cut off at point 17 of 68",
         1},
        {"old Mac line endings",
         {{"a.pts", mac_pts}},
         {"--size", "512x512"},
         "a.pts:1: the lines end in a carriage return alone (old Mac line endings)",
         0},
        {"non-number",
         {{"a.csv", good_row + "\n" + good_row.substr(0, 20) + "x" + good_row.substr(20) + "\n"}},
         {},
         "a.csv:2: field ",
         1},
        {"wrong point count",
         {{"a.json", "[" + good_json + ",\n{\"landmarks\": [1, 2]}]"}},
         {},
         "a.json:2: wrong point count",
         1},
        {"67 pairs",
         {{"a.json", good_json + "\n" + pairs + "\n"}},
         {},
         "a.json:2: wrong point count: \"landmarks\" has 67 pairs [x, y], expected 68",
         1},
        {"refused frame",
         {{"a.csv", good_row + "\n\n" + huge_row + "\n" + good_row + "\n"}},
         {},
         "a.csv:3: the fitter refused the frame: ",
         1},
        {"no image size", {{"a.pts", good_pts}}, {}, "a.pts:1: no image size", 0},
        {"binary junk",
         {{"a.json", good_json}, {"b.json", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}},
         {},
         "b.json:1: JSON: expected a value, found byte 0x89",
         1},
        {"missing file",
         {{"a.json", good_json}},
         {"missing.json"},
         "missing.json: cannot read: No such file",
         1},
    };
    for (const bad_run& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        std::vector<std::string> args = c.options;
        for (auto& a : args) {
            if (a == "missing.json") a = (dir / a).string();
        }
        for (const auto& [name, content] : c.files) {
            write_text(dir / name, content);
            args.insert(args.end() - (c.options.size() && c.options.back() == "missing.json"),
                        (dir / name).string());
        }
        const auto r = face_fit(args, dir);
        EXPECT_EQ(r.exit_code, 1);
        const auto err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("face-fit: " + (dir / c.message).string(), 0), 0u) << err[0];
        EXPECT_EQ(records_of(r.out).size(), c.frames_written);
    }
}

TEST(Cli, OutputFileIsReplacedWholeOnSuccessAndUntouchedOtherwise) {
    const std::string input = (landmark_dir() / "grace_hopper_f0.json").string();
    scratch_dir base;
    const auto expected = face_fit({input}, base).out;
    ASSERT_NE(expected, "");

    struct output_case {
        const char* what;
        std::vector<std::string>
            args;  // "OUT" is the output file, "BAD" a bad input, "GOOD" a good one
        bool stdin_is_output;
        int exit_code;
        const char* message;
    };
    const output_case cases[] = {
        {"success", {"GOOD", "GOOD"}, false, 0, ""},
        {"missing input", {"GOOD", "MISSING"}, false, 1, "cannot read"},
        {"bad input after a good one", {"GOOD", "BAD"}, false, 1, "JSON"},
        {"the output as input", {"GOOD", "OUT"}, false, 2, "is also the output file"},
        {"the output as standard input", {"-"}, true, 2, "standard input is also the output file"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const auto out = dir / "out.jsonl";
        const std::string old_contents = expected + "{\"note\": \"old\"}\n";
        write_text(out, old_contents);
        write_text(dir / "bad.json", "{\"landmarks\": [1,");
        std::vector<std::string> args = {"--output=" + out.string()};
        for (const std::string& a : c.args) {
            args.push_back(a == "GOOD"      ? input
                           : a == "BAD"     ? (dir / "bad.json").string()
                           : a == "OUT"     ? out.string()
                           : a == "MISSING" ? (dir / "missing.json").string()
                                            : a);
        }
        const auto r = face_fit(args, dir, c.stdin_is_output ? out.string() : "");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_text(out), c.exit_code == 0 ? expected + expected : old_contents);
        // No temporary file is left behind.
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"bad.json", "out.jsonl"}));
    }

    // An output that cannot be created: an error before any work, and nothing written.
    scratch_dir dir;
    const auto nowhere =
        face_fit({"--output", (dir / "no/such/dir/out.jsonl").string(), input}, dir);
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_NE(nowhere.err.find("cannot create"), std::string::npos) << nowhere.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(Cli, KilledMidRunLeavesTheOutputAsItWasAndNoTemporaryFile) {
    const std::string frame = read_text(landmark_dir() / "grace_hopper_f0.json") + "\n";
    for (const int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        scratch_dir dir;
        const auto out = dir / "out.jsonl";
        write_text(out, "old\n");
        testing::child_process child(cli, {"--output", out.string(), "-"}, (dir / "err").string());
        ASSERT_TRUE(child.write(frame));
        // Wait until the first record is in the (unnamed) temporary output: a descriptor of
        // the process that points into the folder and holds data.
        bool holds_record = false;
        for (int k = 0; k < 3000 && !holds_record; ++k) {
            for (const auto& e : std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(child.pid()) + "/fd")) {
                std::error_code ec;
                const auto target = std::filesystem::read_symlink(e.path(), ec).string();
                if (target.rfind(dir.path().string(), 0) == 0 &&
                    target.find("err") == std::string::npos &&
                    std::filesystem::file_size(e.path(), ec) > 0 && !ec) {
                    holds_record = true;
                }
            }
            if (!holds_record) usleep(10000);
        }
        ASSERT_TRUE(holds_record);
        kill(child.pid(), signal_number);
        EXPECT_EQ(child.wait(), -signal_number);
        EXPECT_EQ(read_text(out), "old\n");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"err", "out.jsonl"}));
    }
}

TEST(Cli, StreamsAnswerEachRecordBeforeTheNextArrives) {
    scratch_dir dir;
    std::vector<landmark_frame> frames;
    three_frame_array(frames);
    const auto expected = library_full_fit(frames, false);
    std::string header = "width,height,id";
    for (int k = 0; k < 68; ++k) header += ",x" + std::to_string(k) + ",y" + std::to_string(k);
    const auto csv_row = [&](int k) {
        std::string row = std::to_string(frames[k].width) + "," + std::to_string(frames[k].height) +
                          ",r" + std::to_string(k);
        for (const float v : frames[k].points) row += "," + json_number(v);
        return row + "\n";
    };
    const auto json_line = [&](int k) {
        std::string line = read_text(landmark_dir() / frames[k].source);
        line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
        return line + "\n";
    };
    for (const bool csv : {false, true}) {
        SCOPED_TRACE(csv ? "csv" : "json");
        testing::child_process child(cli, {"-"}, (dir / "err").string());
        if (csv) ASSERT_TRUE(child.write(header + "\n"));
        for (int k = 0; k < 3; ++k) {
            // The record of frame k comes while standard input is still open.
            ASSERT_TRUE(child.write(csv ? csv_row(k) : json_line(k)));
            std::string line;
            ASSERT_TRUE(child.read_line(line))
                << "no answer to frame " << k << ": " << read_text(dir / "err");
            json_reader reader(line);
            const json_value v = reader.read_value();
            expect_record(v, expected[k]);
            if (csv) EXPECT_EQ(v.find("id")->text, "r" + std::to_string(k));
        }
        child.close_input();
        EXPECT_EQ(child.wait(), 0) << read_text(dir / "err");
    }
}

// The peak virtual memory (kB) of a face-fit that has answered one frame on a pipe.
long baseline_vm_kb(const scratch_dir& dir) {
    testing::child_process child(cli, {"-"}, (dir / "err").string());
    std::string frame = read_text(landmark_dir() / "astronaut_f0.json");
    frame.erase(std::remove(frame.begin(), frame.end(), '\n'), frame.end());
    std::string line;
    if (!child.write(frame + "\n") || !child.read_line(line)) return -1;
    std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
    for (std::string row; std::getline(status, row);) {
        if (row.rfind("VmPeak:", 0) == 0) return std::stol(row.substr(7));
    }
    return -1;
}

TEST(Cli, MemoryIsOneRecordDeepAndRunningOutIsReported) {
    scratch_dir dir;
    const long base = baseline_vm_kb(dir);
    ASSERT_GT(base, 0);
    // 48 MB above what one frame needs; each input below is 64 MB, 1 MB per record.
    const long limit = base + 48 * 1024;
    const landmark_frame f = load_frame("astronaut_f0.json");
    const std::string pad(1 << 20, 'p');
    std::string points_json, points_csv, header = "id,width,height";
    for (int k = 0; k < 136; ++k) {
        points_json += (k ? "," : "") + json_number(f.points[k]);
        points_csv += "," + json_number(f.points[k]);
    }
    for (int k = 0; k < 68; ++k) header += ",x" + std::to_string(k) + ",y" + std::to_string(k);
    {
        std::ofstream json(dir / "big.jsonl"), csv(dir / "big.csv");
        csv << header << "\n";
        for (int k = 0; k < 64; ++k) {
            json << "{\"pad\": \"" << pad << "\", \"width\": 512, \"height\": 512, \"landmarks\": ["
                 << points_json << "]}\n";
            csv << pad << ",512,512" << points_csv << "\n";
        }
        // One record of 900000 numbers: more than the limit leaves room for.
        std::ofstream huge(dir / "huge.json");
        huge << "{\"landmarks\": [0";
        for (int k = 1; k < 900000; ++k) huge << ",0";
        huge << "]}\n";
    }
    struct memory_case {
        const char* input;
        int exit_code;
        std::size_t records;
        const char* message;
    };
    for (const memory_case& c :
         {memory_case{"big.jsonl", 0, 64, ""}, memory_case{"big.csv", 0, 64, ""},
          memory_case{"huge.json", 3, 0, "face-fit: out of memory\n"}}) {
        SCOPED_TRACE(c.input);
        const int code = testing::run_shell("ulimit -v " + std::to_string(limit) + " && exec " +
                                            testing::shell_quote(cli) + " " +
                                            testing::shell_quote((dir / c.input).string()) + " >" +
                                            testing::shell_quote((dir / "out").string()) + " 2>" +
                                            testing::shell_quote((dir / "err").string()));
        EXPECT_EQ(code, c.exit_code) << read_text(dir / "err");
        EXPECT_EQ(lines_of(read_text(dir / "out")).size(), c.records);
        EXPECT_EQ(read_text(dir / "err"), c.message);
    }
}

TEST(Cli, CsvAndJsonCarryTheSameNumbersAndBothReadBack) {
    scratch_dir dir;
    std::vector<landmark_frame> frames;
    write_text(dir / "seq.json", three_frame_array(frames));
    const auto json =
        face_fit({"--output", (dir / "out.jsonl").string(), (dir / "seq.json").string()}, dir);
    const auto csv = face_fit(
        {"--format", "csv", "-o", (dir / "out.csv").string(), (dir / "seq.json").string()}, dir);
    ASSERT_EQ(json.exit_code, 0) << json.err;
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const auto records = records_of(read_text(dir / "out.jsonl"));
    const auto rows = lines_of(read_text(dir / "out.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], csv_header());
    const auto carried = library_full_fit(frames, false);
    for (int k = 0; k < 3; ++k) {
        // The row is the library's result written as CSV.
        EXPECT_EQ(
            rows[k + 1],
            csv_record({(dir / "seq.json").string(), k, frames[k].width, frames[k].height, {}, ""},
                       carried[k]));
    }
    // face-fit's JSON and CSV output are valid input: read back, from a file and from
    // standard input, the same frames give the same records.
    for (const auto& [file, from_stdin] :
         {std::pair{"out.jsonl", true}, std::pair{"out.csv", false}}) {
        SCOPED_TRACE(file);
        const auto again = from_stdin ? face_fit({"-"}, dir, (dir / file).string())
                                      : face_fit({(dir / file).string()}, dir);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        const auto again_records = records_of(again.out);
        ASSERT_EQ(again_records.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(again_records[k].find("source")->text,
                      from_stdin ? "<stdin>" : (dir / file).string());
            expect_record(again_records[k], carried[k]);
        }
    }
}

TEST(Cli, IdsPassThroughAndPairsRead) {
    scratch_dir dir;
    const landmark_frame f = load_frame("astronaut_f0.json");
    const auto frame_text = [&](const std::string& id) {
        std::string text = "{\"width\": 512, \"height\": 512, " + id + "\"landmarks\": [";
        for (int k = 0; k < 68; ++k) {
            text += std::string(k ? ", " : "") + "[" + json_number(f.points[2 * k]) + ", " +
                    json_number(f.points[2 * k + 1]) + "]";
        }
        return text + "]}\n";
    };
    write_text(dir / "ids.jsonl", frame_text("\"id\": \"cam 1/\\u00e9\\\"x\\\"\", ") +
                                      frame_text("\"id\": 12345678901234567890, ") +
                                      frame_text("\"id\": null, ") + frame_text(""));
    for (const char* format : {"json", "csv"}) {
        SCOPED_TRACE(format);
        const auto r =
            face_fit({std::string("--format=") + format, (dir / "ids.jsonl").string()}, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<json_value> records;
        if (std::string(format) == "json") {
            records = records_of(r.out);
            ASSERT_EQ(records.size(), 4u);
            EXPECT_EQ(records[0].find("id")->text, "cam 1/\xC3\xA9\"x\"");
            EXPECT_EQ(records[1].find("id")->text, "12345678901234567890");  // as written
            EXPECT_EQ(records[2].find("id"), nullptr);
            EXPECT_EQ(records[3].find("id"), nullptr);
            expect_record(records[0], library_full_fit({f}, false)[0]);
        } else {
            // The CSV's id column reads back as the id of each record.
            write_text(dir / "ids.csv", r.out);
            const auto again = face_fit({(dir / "ids.csv").string()}, dir);
            ASSERT_EQ(again.exit_code, 0) << again.err;
            records = records_of(again.out);
            ASSERT_EQ(records.size(), 4u);
            EXPECT_EQ(records[0].find("id")->text, "cam 1/\xC3\xA9\"x\"");
            EXPECT_EQ(records[1].find("id")->text, "12345678901234567890");
            EXPECT_EQ(records[2].find("id"), nullptr);
        }
    }
}

TEST(Cli, FileNamesThatAreNotUtf8GiveValidJsonAndSvg) {
    scratch_dir dir;
    const std::string name = (dir / "caf\xE9 \xFF\xC3.json").string();  // Latin-1 and stray bytes
    write_text(name, read_text(landmark_dir() / "astronaut_f0.json"));
    const auto r = face_fit({"--svg", (dir / "p.svg").string(), name}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto records = records_of(r.out);
    ASSERT_EQ(records.size(), 1u);
    const std::string source = records[0].find("source")->text;
    EXPECT_EQ(source, (dir / "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD.json").string());
    EXPECT_TRUE(valid_utf8(r.out) == r.out);
    const std::string svg = read_text(dir / "p.svg");
    EXPECT_TRUE(valid_utf8(svg) == svg);
    EXPECT_NE(svg.find("caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD.json"), std::string::npos);
}

TEST(Cli, SvgIsOnePicturePerFrame) {
    scratch_dir dir;
    const std::string one = (landmark_dir() / "astronaut_f0.json").string();
    ASSERT_EQ(face_fit({"--svg", (dir / "one.svg").string(), one}, dir).exit_code, 0);
    const std::string svg = read_text(dir / "one.svg");
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(svg.find("yaw "), std::string::npos);

    std::vector<landmark_frame> frames;
    write_text(dir / "seq.json", three_frame_array(frames));
    ASSERT_EQ(
        face_fit({"--svg", (dir / "seq.svg").string(), (dir / "seq.json").string()}, dir).exit_code,
        0);
    for (const char* name : {"seq_0000.svg", "seq_0001.svg", "seq_0002.svg"}) {
        EXPECT_NE(read_text(dir / name).find("</svg>"), std::string::npos) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "seq.svg"));
}

TEST(Cli, HelpVersionAndUsage) {
    scratch_dir dir;
    const auto help = face_fit({"--help"}, dir);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("R = Ry(yaw) Rx(pitch) Rz(roll)"), std::string::npos);
    for (const char* option :
         {"--landmarks", "--no-robust", "--focal", "--principal", "--output", "--format"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const auto version = face_fit({"--version"}, dir);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_NE(version.out.find(std::string("(library ") + face_fit_version() + ")"),
              std::string::npos);
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--iterations", "many", "a.pts"},
                                                 {"--frobnicate"},
                                                 {"--iterations=101", "a.pts"}}) {
        const auto r = face_fit(args, dir);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(face_fit({"--iterations=101", "a.pts"}, dir).err.find("from 0 to 100"),
              std::string::npos);
}

}  // namespace
}  // namespace face_fit_apps
