// What the tools write and say about names and text they were given: no output replaces an
// input, links are written through, CSV cells are never spreadsheet formulas, JSON is always
// valid UTF-8, and messages show control characters escaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "atomic_file.h"
#include "json.h"
#include "messages.h"
#include "record_fields.h"
#include "test_support.h"
#include "tool_options.h"

namespace face_fit_apps {
namespace {

namespace fs = std::filesystem;
using testing::landmark_dir;
using testing::lines_of;
using testing::names_in;
using testing::read_text;
using testing::scratch_dir;
using testing::write_text;

const std::string cli = FACE_FIT_CLI;

TEST(OutputSafety, CsvCellsThatAFormulaCouldStartGetAnApostrophe) {
    const std::pair<const char*, const char*> cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1+2", "'+1+2"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"-", "-"},  // standard input's name
        {"--", "'--"},
        {"-inf", "'-inf"},
        {"-0x10", "'-0x10"},
        // Numbers stay numbers; other text as it was.
        {"-1.5", "-1.5"},
        {"+3", "+3"},
        {"-2.5e-3", "-2.5e-3"},
        {"12345678901234567890", "12345678901234567890"},
        {"a=b", "a=b"},
        {"cam 1", "cam 1"},
        {"", ""},
    };
    for (const auto& [text, cell] : cases) EXPECT_EQ(csv_text(text), cell) << text;
}

TEST(OutputSafety, PrintableEscapesControlCharactersAndBadBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {"cr\rlf\nnul", "cr\\x0dlf\\x0anul"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\xc2\\x9b2J"},  // CSI as a UTF-8 C1 control
        {"raw \x9b"
         "2J",
         "raw \\x9b2J"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"cut \xE2\x82", "cut \\xe2\\x82"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(printable(text), shown) << text;
}

// A file name and input text with terminal escape sequences reach the messages escaped.
TEST(OutputSafety, MessagesNeverCarryRawControlCharacters) {
    scratch_dir dir;
    const std::string name = (dir / "x\x1b]0;title\x07\x1b[2J.json").string();
    write_text(name, "{\"landmarks\": [1, \x1b[31m 2]}\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{name},
          {(dir / "no\x1b[1m.json").string()},
          {"--output", (dir / "no\x1b" / "out").string(), name}}) {
        const auto r = testing::run(cli, args, dir);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find_first_of("\x1b\x07\r"), std::string::npos) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    }
}

// Ids pass through: JSON as valid UTF-8 (bad bytes as U+FFFD), CSV without formulas.
TEST(OutputSafety, IdsAreValidUtf8AndNeverFormulas) {
    scratch_dir dir;
    std::string points;
    {
        json_reader reader(read_text(landmark_dir() / "astronaut_f0.json"));
        const json_value v = reader.read_value();
        for (const json_value& n : v.find("landmarks")->items) {
            points += (points.empty() ? "" : ",") + n.text;
            for (const json_value& m : n.items) points += (points.empty() ? "" : ",") + m.text;
        }
    }
    struct id_case {
        const char* id_json;  // as written in the input
        const char* json;     // the record's id
        const char* csv;      // the CSV cell
    };
    const id_case cases[] = {
        {"\"bad \xFF\xC3 bytes\"", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes",
         "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
        {"\"=1+2\"", "=1+2", "'=1+2"},
        {"\"@cmd\"", "@cmd", "'@cmd"},
        {"-3", "-3", "-3"},
    };
    for (const id_case& c : cases) {
        SCOPED_TRACE(c.id_json);
        write_text(dir / "in.json", std::string("{\"width\": 512, \"height\": 512, \"id\": ") +
                                        c.id_json + ", \"landmarks\": [" + points + "]}\n");
        const auto json = testing::run(cli, {(dir / "in.json").string()}, dir);
        ASSERT_EQ(json.exit_code, 0) << json.err;
        EXPECT_EQ(valid_utf8(json.out), json.out);
        json_reader reader(json.out);
        EXPECT_EQ(reader.read_value().find("id")->text, c.json);
        const auto csv = testing::run(cli, {"--format=csv", (dir / "in.json").string()}, dir);
        ASSERT_EQ(csv.exit_code, 0) << csv.err;
        const auto rows = lines_of(csv.out);
        ASSERT_EQ(rows.size(), 2u);
        const std::string after_frame = rows[1].substr(rows[1].find(",0,") + 3);
        EXPECT_EQ(after_frame.substr(0, after_frame.find(",512,")), c.csv);
    }
    // The same through a CSV input's id column.
    write_text(
        dir / "in.csv", "id,width,height" +
                            [] {
                                std::string h;
                                for (int k = 0; k < 68; ++k)
                                    h += ",x" + std::to_string(k) + ",y" + std::to_string(k);
                                return h;
                            }() +
                            "\n\xFF=x,512,512," + points + "\n");
    const auto r = testing::run(cli, {(dir / "in.csv").string()}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json_reader reader(r.out);
    EXPECT_EQ(reader.read_value().find("id")->text, "\xEF\xBF\xBD=x");
}

// Every output of face-fit is checked against every input: the same file, a hard link, a
// symbolic link; a failed check changes nothing.
TEST(ToolFiles, NoOutputOfFaceFitReplacesAnInput) {
    struct file_case {
        const char* what;
        std::vector<std::string> args;  // IN: the input, names in the scratch folder otherwise
        int exit_code;
        const char* message;
    };
    const file_case cases[] = {
        {"--svg the input", {"--svg", "in.json", "IN"}, 2, "is also the output file"},
        {"--svg a symbolic link to it", {"--svg", "link.json", "IN"}, 2, "is also the output"},
        {"--svg a hard link to it", {"--svg", "hard.json", "IN"}, 2, "is also the output file"},
        {"--output a hard link to it", {"--output", "hard.json", "IN"}, 2, "is also the output"},
        {"--output a symbolic link", {"--output", "link.json", "IN"}, 2, "is also the output"},
        {"--svg and --output the same",
         {"--svg", "o.svg", "--output", "o.svg", "IN"},
         2,
         "name the same file"},
        {"a numbered picture over the second input",
         {"--svg", "p.svg", "three.json", "p_0002.svg"},
         1,
         "would replace the input"},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const std::string input = read_text(landmark_dir() / "astronaut_f0.json");
        write_text(dir / "in.json", input);
        write_text(dir / "three.json", "[" + input + "," + input + "," + input + "]");
        write_text(dir / "p_0002.svg", input);
        fs::create_symlink("in.json", dir / "link.json");
        fs::create_hard_link(dir / "in.json", dir / "hard.json");
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            args.push_back(a.rfind("--", 0) == 0 ? a
                                                 : (dir / (a == "IN" ? "in.json" : a)).string());
        }
        const auto before = names_in(dir);
        const auto r = testing::run(cli, args, dir);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_text(dir / "in.json"), input);
        EXPECT_EQ(read_text(dir / "p_0002.svg"), input);
        EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
        // Refused before any work, except a numbered picture (its name is known only when
        // the second frame comes): the pictures before it stay.
        if (c.exit_code == 2) EXPECT_EQ(names_in(dir), before);
    }
}

// An output named by a symbolic link is written to the link's target; the link stays.
TEST(ToolFiles, OutputsThroughSymbolicLinksWriteTheirTarget) {
    struct link_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name -> what it points at
        const char* written;                                     // the file that gets the text
    };
    const link_case cases[] = {
        {"a link to a file", {{"out", "target"}}, "target"},
        {"a link to a file not there yet", {{"out", "new"}}, "new"},
        {"a chain of relative links", {{"out", "sub/l2"}, {"sub/l2", "../target"}}, "target"},
        {"an absolute link", {{"out", "ABS/target"}}, "target"},
        {"a loop", {{"out", "l2"}, {"l2", "out"}}, nullptr},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        fs::create_directories(dir / "sub");
        write_text(dir / "target", "old\n");
        for (const auto& [name, to] : c.links) {
            std::string points_at = to;
            if (to.rfind("ABS/", 0) == 0) points_at = (dir / to.substr(4)).string();
            fs::create_symlink(points_at, dir / name);
        }
        const std::string out = (dir / "out").string();
        EXPECT_EQ(write_file_atomically(out, "new\n"), c.written != nullptr);
        EXPECT_TRUE(fs::is_symlink(dir / "out"));
        if (c.written) {
            EXPECT_EQ(read_text(dir / c.written), "new\n");
            EXPECT_EQ(read_text(out), "new\n");
            EXPECT_EQ(fs::canonical(link_target(out)), fs::canonical(dir / c.written));
        } else {
            EXPECT_EQ(errno, ELOOP);
            EXPECT_EQ(read_text(dir / "target"), "old\n");
        }
    }
    // Through the tool.
    scratch_dir dir;
    fs::create_symlink("records.jsonl", dir / "out.jsonl");
    const auto r = testing::run(
        cli,
        {"--output", (dir / "out.jsonl").string(), (landmark_dir() / "astronaut_f0.json").string()},
        dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "out.jsonl"));
    EXPECT_EQ(lines_of(read_text(dir / "records.jsonl")).size(), 1u);
}

TEST(ToolFiles, SameFileSeesLinksAndNamesNotThereYet) {
    scratch_dir dir;
    write_text(dir / "a", "a");
    write_text(dir / "b", "b");
    fs::create_hard_link(dir / "a", dir / "hard");
    fs::create_symlink("a", dir / "soft");
    fs::create_symlink("new", dir / "dangling");
    fs::create_directories(dir / "sub");
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"a", "a", true},        {"a", "hard", true},     {"a", "soft", true},
        {"a", "b", false},       {"new", "new", true},    {"new", "sub/../new", true},
        {"new", "other", false}, {"a", "sub/../a", true}, {"dangling", "new", true},
    };
    for (const auto& [x, y, same] : cases) {
        EXPECT_EQ(same_file((dir / x).string(), (dir / y).string()), same) << x << " " << y;
    }
}

#ifdef FACE_FIT_DLIB_HOST
// The host's two outputs: never the same file, and the annotated video's temporaries that a
// killed run left are removed by the next run, while one a live run holds stays.
TEST(ToolFiles, TheHostsOutputsAreTwoFilesAndKilledRunsLeftoversGo) {
    if (!fs::exists("/usr/share/dlib/shape_predictor_68_face_landmarks.dat")) {
        GTEST_SKIP() << "the shape predictor is missing (Debian: libdlib-data)";
    }
    scratch_dir dir;
    const std::string clip =
        (fs::path(FACE_FIT_EXAMPLES_DIR) / "data" / "megamind_3s.mp4").string();
    const std::string out = (dir / "out.avi").string();
    fs::create_symlink("out.avi", dir / "link.avi");
    for (const std::string& other : {out, (dir / "link.avi").string()}) {
        const auto r = testing::run(FACE_FIT_DLIB_HOST,
                                    {"--annotate-video", out, "--output", other, clip}, dir);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("name the same file"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // What kill -9 leaves, and a temporary another run is writing (it holds the lock).
    write_text(dir / "out.avi.tmp-dead01.avi", "half a video");
    write_text(dir / "out.avi.tmp-live01.avi", "being written");
    write_text(dir / "other.avi.tmp-dead02.avi", "another output's");
    const int held = ::open((dir / "out.avi.tmp-live01.avi").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const auto r =
        testing::run(FACE_FIT_DLIB_HOST,
                     {"--no-progress", "--max-frames=2", "--annotate-video",
                      (dir / "link.avi").string(), "--output", (dir / "out.jsonl").string(), clip},
                     dir);
    close(held);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{"link.avi", "other.avi.tmp-dead02.avi", "out.avi",
                                        "out.avi.tmp-live01.avi", "out.jsonl"}));
    EXPECT_TRUE(fs::is_symlink(dir / "link.avi"));
    EXPECT_GT(fs::file_size(dir / "out.avi"), 0u);
}
#endif

TEST(Options, CountsAreWholeNumbersThatFit64Bits) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},
        {"100000000", true},
        {"18446744073709551615", true},
        {"18446744073709551616", false},  // 2^64
        {"99999999999999999999999", false},
        {"-1", false},
        {"+5", false},
        {" 5", false},
        {"5 ", false},
        {"1e3", false},
        {"0x10", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) {
        std::uint64_t n = 7;
        EXPECT_EQ(parse_count(text, n), ok) << text;
        if (!ok) EXPECT_EQ(n, 7u) << text;
    }
#ifdef FACE_FIT_DLIB_HOST
    scratch_dir dir;
    const auto r =
        testing::run(FACE_FIT_DLIB_HOST, {"--max-pixels=18446744073709551616", "photo.png"}, dir);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--max-pixels wants a whole number from 1 to 18446744073709551615"),
              std::string::npos)
        << r.err;
#endif
}

}  // namespace
}  // namespace face_fit_apps
