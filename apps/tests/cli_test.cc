// The face-fit program, run as a user would, against the library's own results.
#include <gtest/gtest.h>

#include <cmath>

#include "face_fit/face_fit.h"
#include "fit_record.h"
#include "json.h"
#include "landmark_input.h"
#include "test_support.h"

namespace face_fit_tools {
namespace {

using testing::landmark_dir;
using testing::lines_of;
using testing::read_text;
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

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};

// The library's results for frames fitted one after another on one fresh fitter.
std::vector<fit_result> library_fit(const std::vector<landmark_frame>& frames, bool reset,
                                    int width = 0, int height = 0) {
    std::unique_ptr<face_fit_fitter, fitter_deleter> fitter(face_fit_create());
    EXPECT_EQ(face_fit_initial(fitter.get(), nullptr), 0);
    std::vector<fit_result> results;
    for (const landmark_frame& f : frames) {
        if (reset) face_fit_clear(fitter.get());
        fit_result r;
        EXPECT_TRUE(fit_frame(fitter.get(), f.points.data(), f.width ? f.width : width,
                              f.width ? f.height : height, 3, false, r));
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

// A record holds the library's numbers, exactly where they are floats, and finite ones.
void expect_record(const json_value& v, const fit_result& r) {
    for (const char* key : {"yaw", "pitch", "roll", "error", "residual"}) {
        ASSERT_NE(v.find(key), nullptr) << key;
        EXPECT_EQ(v.find(key)->type, json_value::kind::number) << key;
        EXPECT_TRUE(std::isfinite(v.find(key)->number)) << key;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(float(v.find("rotation")->items.at(k).number), r.rotation[k]);
    EXPECT_EQ(float(v.find("error")->number), r.error);
    EXPECT_NEAR(v.find("yaw")->number, r.angles.yaw, 1e-3);
    EXPECT_NEAR(v.find("pitch")->number, r.angles.pitch, 1e-3);
    EXPECT_NEAR(v.find("roll")->number, r.angles.roll, 1e-3);
    std::vector<int> used;
    for (const json_value& id : v.find("used")->items) used.push_back(int(id.number));
    EXPECT_EQ(used, r.used);
    EXPECT_TRUE(used.size() == 60 || used.size() == 68) << used.size();
    for (int k = 0; k < 136; ++k) {
        EXPECT_EQ(float(v.find("landmarks")->items.at(k).number), r.input[k]) << k;
        EXPECT_EQ(float(v.find("fitted")->items.at(k).number), r.fitted[k]) << k;
        const json_value& f = v.find("frontal")->items.at(k);
        if (std::isnan(r.frontal[k])) {
            EXPECT_EQ(f.type, json_value::kind::null) << k;
        } else {
            EXPECT_EQ(float(f.number), r.frontal[k]) << k;
        }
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
        expect_record(records[0], library_fit({json}, false)[0]);

        // The .pts twin needs the size from the command line.
        const std::string size = std::to_string(json.width) + "x" + std::to_string(json.height);
        const auto from_pts =
            face_fit({"--size", size, (landmark_dir() / (name + ".pts")).string()}, dir);
        ASSERT_EQ(from_pts.exit_code, 0) << from_pts.err;
        expect_record(records_of(from_pts.out).at(0),
                      library_fit({load_frame(name + ".pts")}, false, json.width, json.height)[0]);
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

TEST(Cli, EachFileIsOneSequence) {
    scratch_dir dir;
    std::vector<landmark_frame> frames;
    write_text(dir / "seq.json", three_frame_array(frames));
    const auto carried = library_fit(frames, false);
    const auto cleared = library_fit(frames, true);
    // The identity carries over, so the later frames differ between the two.
    ASSERT_NE(carried[2].error, cleared[2].error);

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
    for (int k = 0; k < 3; ++k) files.push_back((landmark_dir() / ("sample3_f" + std::to_string(k) + ".json")).string());
    const auto separate = face_fit(files, dir);
    const auto separate_records = records_of(separate.out);
    ASSERT_EQ(separate_records.size(), 3u);
    for (int k = 0; k < 3; ++k) expect_record(separate_records[k], cleared[k]);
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

    const bad_run cases[] = {
        {"short file", {{"a.pts", good_pts}, {"b.pts", good_pts.substr(0, 300)}}, {"--size", "512x512"},
         "b.pts:21: short file: cut off at point 17 of 68", 1},
        {"non-number", {{"a.csv", good_row + "\n" + good_row.substr(0, 20) + "x" + good_row.substr(20) + "\n"}}, {},
         "a.csv:2: field ", 1},
        {"wrong point count", {{"a.json", "[" + good_json + ",\n{\"landmarks\": [1, 2]}]"}}, {},
         "a.json:2: wrong point count", 1},
        {"refused frame", {{"a.csv", good_row + "\n\n" + huge_row + "\n" + good_row + "\n"}}, {},
         "a.csv:3: the fitter refused the frame", 1},
        {"no image size", {{"a.pts", good_pts}}, {}, "a.pts:1: no image size", 0},
        {"binary junk", {{"a.json", good_json}, {"b.json", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}}, {},
         "b.json:1: JSON: expected a value, found byte 0x89", 1},
        {"missing file", {{"a.json", good_json}}, {"missing.json"}, "missing.json: cannot read: No such file", 1},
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
            args.insert(args.end() - (c.options.size() && c.options.back() == "missing.json"), (dir / name).string());
        }
        const auto r = face_fit(args, dir);
        EXPECT_EQ(r.exit_code, 1);
        const auto err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("face-fit: " + (dir / c.message).string(), 0), 0u) << err[0];
        EXPECT_EQ(records_of(r.out).size(), c.frames_written);
    }
}

TEST(Cli, OutputFileIsReplacedWholeOrNotAtAll) {
    scratch_dir dir;
    const std::string input = (landmark_dir() / "grace_hopper_f0.json").string();
    const auto out = dir / "out.jsonl";
    write_text(out, "old contents\n");
    const auto expected = face_fit({input}, dir).out;

    const auto ok = face_fit({"--output", out.string(), input, input}, dir);
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(read_text(out), expected + expected);

    // A bad input after a good one: the file holds the whole records before it.
    write_text(dir / "bad.json", "{\"landmarks\": [1,");
    const auto bad = face_fit({"--output", out.string(), input, (dir / "bad.json").string()}, dir);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(read_text(out), expected);

    // No temporary file is left behind.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bad.json", "out.jsonl"}));

    // An output that cannot be created: an error, and nothing written.
    const auto nowhere = face_fit({"--output", (dir / "no/such/dir/out.jsonl").string(), input}, dir);
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_NE(nowhere.err.find("cannot create"), std::string::npos) << nowhere.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(Cli, CsvAndJsonCarryTheSameNumbersAndJsonReadsBack) {
    scratch_dir dir;
    std::vector<landmark_frame> frames;
    write_text(dir / "seq.json", three_frame_array(frames));
    const auto json = face_fit({"--output", (dir / "out.jsonl").string(), (dir / "seq.json").string()}, dir);
    const auto csv = face_fit({"--format", "csv", (dir / "seq.json").string()}, dir);
    ASSERT_EQ(json.exit_code, 0) << json.err;
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    const auto records = records_of(read_text(dir / "out.jsonl"));
    const auto rows = lines_of(csv.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], csv_header());
    for (int k = 0; k < 3; ++k) {
        // The record rewritten as CSV is the row face-fit wrote.
        const json_value& v = records[k];
        fit_result r;
        for (int i = 0; i < 4; ++i) r.rotation[i] = float(v.find("rotation")->items[i].number);
        r.error = float(v.find("error")->number);
        for (int i = 0; i < 136; ++i) {
            r.fitted[i] = float(v.find("fitted")->items[i].number);
            const json_value& f = v.find("frontal")->items[i];
            r.frontal[i] = f.type == json_value::kind::null ? NAN : float(f.number);
            r.input[i] = float(v.find("landmarks")->items[i].number);
        }
        for (const auto& id : v.find("used")->items) r.used.push_back(int(id.number));
        r.angles = euler_degrees(r.rotation);
        r.residual = normalised_residual(r.error, r.input.data());
        EXPECT_EQ(rows[k + 1], csv_record({v.find("source")->text, k, int(v.find("width")->number),
                                            int(v.find("height")->number), {}}, r));
    }
    // face-fit's JSON output is valid input: read back from standard input, the same frames
    // give the same records.
    const auto again = face_fit({"-"}, dir, (dir / "out.jsonl").string());
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const auto again_records = records_of(again.out);
    ASSERT_EQ(again_records.size(), 3u);
    const auto carried = library_fit(frames, false);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(again_records[k].find("source")->text, "<stdin>");
        expect_record(again_records[k], carried[k]);
    }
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
    ASSERT_EQ(face_fit({"--svg", (dir / "seq.svg").string(), (dir / "seq.json").string()}, dir).exit_code, 0);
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
    const auto version = face_fit({"--version"}, dir);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_NE(version.out.find(std::string("(library ") + face_fit_version() + ")"), std::string::npos);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--iterations", "many", "a.pts"}, {"--frobnicate"}}) {
        const auto r = face_fit(args, dir);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace face_fit_tools
