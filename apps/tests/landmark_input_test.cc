// The landmark readers and the JSON reader under them.
#include "landmark_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "json.h"
#include "test_support.h"

namespace face_fit_apps {
namespace {

using testing::landmark_dir;
using testing::read_text;

std::string pts_text(int points, const std::string& extra_line = "") {
    std::string s = "version: 1\nn_points: 68\n{\n";
    for (int k = 0; k < points; ++k) {
        s += std::to_string(100 + k) + ".5 " + std::to_string(200 + k) + ".25\n";
        if (k == 10 && !extra_line.empty()) s += extra_line + "\n";
    }
    return s + "}\n";
}

std::string csv_row(int numbers, const std::string& prefix = "") {
    std::string s = prefix;
    for (int k = 0; k < numbers; ++k)
        s += (k || !prefix.empty() ? "," : "") + std::to_string(k + 1);
    return s + "\n";
}

// A frame object with `numbers` landmark entries; entry `odd` (if any) written as odd_text.
std::string json_frame(int numbers, const std::string& size = "\"width\": 640, \"height\": 480, ",
                       int odd = -1, const std::string& odd_text = "") {
    std::string s = "{" + size + "\"landmarks\": [";
    for (int k = 0; k < numbers; ++k) {
        s += (k ? ", " : "") + (k == odd ? odd_text : std::to_string(k));
    }
    return s + "]}";
}

TEST(LandmarkInput, RealSetsReadTheSameFromPtsAndJson) {
    for (const std::string& name : testing::real_sets()) {
        SCOPED_TRACE(name);
        const auto pts_path = landmark_dir() / (name + ".pts");
        const auto json_path = landmark_dir() / (name + ".json");
        const std::string pts = read_text(pts_path), json = read_text(json_path);
        ASSERT_EQ(detect_format(pts_path.string(), pts), input_format::pts);
        const landmark_file a = read_landmarks(pts, name, input_format::pts);
        const landmark_file b = read_landmarks(json, name, detect_format(json_path.string(), json));
        ASSERT_FALSE(a.error) << a.error->line << ": " << a.error->what();
        ASSERT_FALSE(b.error) << b.error->line << ": " << b.error->what();
        ASSERT_EQ(a.frames.size(), 1u);
        ASSERT_EQ(b.frames.size(), 1u);
        EXPECT_EQ(a.frames[0].width, 0);
        EXPECT_GT(b.frames[0].width, 0);
        EXPECT_GT(b.frames[0].height, 0);
        for (int k = 0; k < 136; ++k)
            EXPECT_NEAR(a.frames[0].points[k], b.frames[0].points[k], 6e-4f) << k;
    }
}

TEST(LandmarkInput, ReadsEachFormatsFrames) {
    const landmark_file pts = read_landmarks("\n" + pts_text(68), "a.pts", input_format::pts);
    ASSERT_FALSE(pts.error);
    ASSERT_EQ(pts.frames.size(), 1u);
    EXPECT_EQ(pts.frames[0].line, 2);
    EXPECT_EQ(pts.frames[0].points[0], 100.5f);
    EXPECT_EQ(pts.frames[0].points[135], 267.25f);

    const std::string csv =
        "\xEF\xBB\xBF# x0,y0,...\n" + csv_row(136) + "\r\n" + csv_row(136, "1920,1080");
    const landmark_file c = read_landmarks(csv, "a.csv", input_format::csv);
    ASSERT_FALSE(c.error) << c.error->what();
    ASSERT_EQ(c.frames.size(), 2u);
    EXPECT_EQ(c.frames[0].line, 2);
    EXPECT_EQ(c.frames[0].width, 0);
    EXPECT_EQ(c.frames[0].points[135], 136.0f);
    EXPECT_EQ(c.frames[1].line, 4);
    EXPECT_EQ(c.frames[1].index, 1);
    EXPECT_EQ(c.frames[1].width, 1920);
    EXPECT_EQ(c.frames[1].height, 1080);
    EXPECT_EQ(c.frames[1].points[0], 1.0f);

    // An array, one object per line, extra members ignored, size optional.
    for (const std::string& text :
         {"[" + json_frame(136) + ",\n" + json_frame(136, "\"image\": \"x.png\", ") + "]",
          json_frame(136) + "\n" + json_frame(136, "\"animated\": false, \"n\": null, ") + "\n"}) {
        const landmark_file j = read_landmarks(text, "a.json", input_format::json);
        ASSERT_FALSE(j.error) << j.error->what();
        ASSERT_EQ(j.frames.size(), 2u);
        EXPECT_EQ(j.frames[0].width, 640);
        EXPECT_EQ(j.frames[1].width, 0);
        EXPECT_EQ(j.frames[1].line, 2);
        EXPECT_EQ(j.frames[1].points[135], 135.0f);
    }
}

// Pairs, ids and CSV header rows, as face-fit's own output and other tools write them.
TEST(LandmarkInput, ReadsPairsIdsAndHeaderRows) {
    std::string pairs = "{\"id\": \"a\\\"b\", \"landmarks\": [";
    for (int k = 0; k < 68; ++k)
        pairs += std::string(k ? ", " : "") + "[" + std::to_string(k) + ".5, " +
                 std::to_string(-k) + "]";
    pairs += "]}\n" + json_frame(136, "\"id\": 12345678901234567890, ");
    const landmark_file j = read_landmarks(pairs, "a.json", input_format::json);
    ASSERT_FALSE(j.error) << j.error->what();
    ASSERT_EQ(j.frames.size(), 2u);
    EXPECT_EQ(j.frames[0].points[2 * 67], 67.5f);
    EXPECT_EQ(j.frames[0].points[2 * 67 + 1], -67.0f);
    EXPECT_EQ(j.frames[0].id, "\"a\\\"b\"");
    EXPECT_EQ(j.frames[1].id, "12345678901234567890");  // the number as written

    // A header row: columns in any order, lx/ly (the input, as face-fit writes it) taken
    // over x/y (face-fit's fitted points), quoted fields with commas, quotes and newlines.
    std::string header = "source,id,width,height",
                row = "\"a,b.json\",\"cam \"\"1\"\"\nsecond line\",640,480";
    for (int k = 0; k < 68; ++k) {
        header += ",x" + std::to_string(k) + ",y" + std::to_string(k) + ",lx" + std::to_string(k) +
                  ",ly" + std::to_string(k);
        row += ",1,1," + std::to_string(k) + "," + std::to_string(100 + k);
    }
    std::string plain_header = "y0,x0";
    for (int k = 1; k < 68; ++k)
        plain_header += ",x" + std::to_string(k) + ",y" + std::to_string(k);
    const landmark_file c = read_landmarks(
        "# comment\n" + header + "\n" + row + "\n\n" + row + "\n", "a.csv", input_format::csv);
    ASSERT_FALSE(c.error) << c.error->line << ": " << c.error->what();
    ASSERT_EQ(c.frames.size(), 2u);
    EXPECT_EQ(c.frames[0].line, 3);
    EXPECT_EQ(c.frames[1].line, 6);
    EXPECT_EQ(c.frames[1].index, 1);
    EXPECT_EQ(c.frames[0].width, 640);
    EXPECT_EQ(c.frames[0].height, 480);
    EXPECT_EQ(c.frames[0].id, "\"cam \\\"1\\\"\\u000asecond line\"");
    EXPECT_EQ(c.frames[0].points[2 * 67], 67.0f);
    EXPECT_EQ(c.frames[0].points[2 * 67 + 1], 167.0f);
    const landmark_file p =
        read_landmarks(plain_header + "\n" + csv_row(136), "p.csv", input_format::csv);
    ASSERT_FALSE(p.error) << p.error->what();
    EXPECT_EQ(p.frames[0].points[0], 2.0f);  // x0 is the second column
    EXPECT_EQ(p.frames[0].points[1], 1.0f);
    EXPECT_EQ(p.frames[0].width, 0);
    EXPECT_EQ(p.frames[0].id, "");
}

// Read from a pipe in small pieces, a stream gives the same frames and errors as the same text
// in memory: nothing depends on where the reads of the descriptor happen to end.
TEST(LandmarkInput, PiecesThroughAPipeReadAsTheWholeText) {
    std::string header = "id,width,height", row = "\"a\nb\",640,480";
    for (int k = 0; k < 68; ++k) {
        header += ",x" + std::to_string(k) + ",y" + std::to_string(k);
        row += "," + std::to_string(k) + ".25,-" + std::to_string(k);
    }
    const std::pair<input_format, std::string> texts[] = {
        {input_format::pts, "\xEF\xBB\xBF" + pts_text(68)},
        {input_format::json,
         "[" + json_frame(136) + ",\n" + json_frame(136, "\"id\": \"\\ud83d\\ude00\", ") + "]\n"},
        {input_format::json,
         json_frame(136) + "\n" + json_frame(136, "\"id\": 7, ") + "\n{\"landmarks\": [1,"},
        {input_format::csv, header + "\r\n" + row + "\r\n" + row + "\n"},
    };
    for (const auto& [format, text] : texts) {
        const landmark_file whole = read_landmarks(text, "f", format);
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
            SCOPED_TRACE(text.substr(0, 20) + " in pieces of " + std::to_string(piece));
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            std::thread writer([&, fd = fds[1]] {
                for (std::size_t at = 0; at < text.size(); at += piece) {
                    if (::write(fd, text.data() + at, std::min(piece, text.size() - at)) < 0) break;
                }
                close(fd);
            });
            landmark_file streamed;
            {
                byte_stream in(fds[0]);
                try {
                    landmark_reader reader(in, "f", detect_format("-", in));
                    landmark_frame frame;
                    while (reader.next(frame)) streamed.frames.push_back(frame);
                } catch (const input_error& e) {
                    streamed.error = e;
                }
            }
            writer.join();
            close(fds[0]);
            ASSERT_EQ(streamed.frames.size(), whole.frames.size());
            for (std::size_t k = 0; k < whole.frames.size(); ++k) {
                EXPECT_EQ(streamed.frames[k].points, whole.frames[k].points);
                EXPECT_EQ(streamed.frames[k].id, whole.frames[k].id);
                EXPECT_EQ(streamed.frames[k].line, whole.frames[k].line);
                EXPECT_EQ(streamed.frames[k].width, whole.frames[k].width);
            }
            ASSERT_EQ(bool(streamed.error), bool(whole.error));
            if (whole.error) {
                EXPECT_STREQ(streamed.error->what(), whole.error->what());
                EXPECT_EQ(streamed.error->line, whole.error->line);
            }
        }
    }
}

TEST(LandmarkInput, DetectsTheFormat) {
    EXPECT_EQ(detect_format("x.PTS", ""), input_format::pts);
    EXPECT_EQ(detect_format("x.jsonl", ""), input_format::json);
    EXPECT_EQ(detect_format("x.csv", "{"), input_format::csv);
    EXPECT_EQ(detect_format("-", "  [{}]"), input_format::json);
    EXPECT_EQ(detect_format("-", "version: 1\n"), input_format::pts);
    EXPECT_EQ(detect_format("-", "1,2,3"), input_format::csv);
}

struct bad_input {
    const char* what;
    input_format format;
    std::string text;
    int line;            // where the error is reported
    const char* reason;  // part of the message
    std::size_t frames_before;
};

TEST(LandmarkInput, BadInputNamesTheLineAndKeepsTheFramesBefore) {
    const std::string good_csv = csv_row(136);
    const std::string good_json = json_frame(136) + "\n";
    const bad_input cases[] = {
        {"empty pts", input_format::pts, "", 1, "short file", 0},
        {"pts without points", input_format::pts, "version: 1\nn_points: 68\n", 2, "short file", 0},
        {"pts cut short", input_format::pts, pts_text(68).substr(0, pts_text(68).find("113.5")), 16,
         "short file: 13 of 68 points", 0},
        {"pts with 67 points", input_format::pts, pts_text(67), 71, "wrong point count", 0},
        {"pts with 69 points", input_format::pts, pts_text(69), 72, "more than 68", 0},
        {"pts n_points", input_format::pts, "version: 1\nn_points: 5\n{\n}\n", 2, "n_points", 0},
        {"pts non-number", input_format::pts, pts_text(68, "1.5 abc"), 15, "'abc'", 0},
        {"pts nan", input_format::pts, pts_text(68, "nan 1"), 15, "not a finite number", 0},
        {"pts cut mid-line", input_format::pts,
         pts_text(68).substr(0, pts_text(68).find("113.5") + 3), 17,
         "short file: cut off at point 13", 0},
        {"pts three numbers", input_format::pts, pts_text(68, "1 2 3"), 15, "two numbers", 0},
        {"pts trailing text", input_format::pts, pts_text(68) + "x\n", 73, "after the closing", 0},
        {"pts header", input_format::pts, "hello\n{\n", 1, "header", 0},
        {"csv empty", input_format::csv, "\n# nothing\n", 1, "no landmark frames", 0},
        {"csv short row", input_format::csv, good_csv + csv_row(135), 2, "wrong point count", 1},
        {"csv cut off", input_format::csv, good_csv + good_csv.substr(0, 30), 2,
         "short file: the last row is cut off", 1},
        {"csv non-number", input_format::csv, good_csv + good_csv + "x," + csv_row(135), 3,
         "field 1: not a finite number: 'x'", 2},
        {"csv empty field", input_format::csv,
         csv_row(134).substr(0, csv_row(134).size() - 1) + ",,7\n", 1, "field 135", 0},
        {"csv overflow", input_format::csv, "1e39," + csv_row(135), 1, "not a finite", 0},
        {"csv bad size", input_format::csv, csv_row(136, "0,480"), 1, "positive integers", 0},
        {"json syntax", input_format::json, good_json + "{\"landmarks\": [1,]}", 2, "JSON", 1},
        {"json count", input_format::json, good_json + good_json + json_frame(134), 3,
         "has 134 numbers", 2},
        {"json non-number", input_format::json,
         "[" + good_json + ", " + json_frame(136, "", 7, "\n\"7\"") + "]", 3,
         "element 7 is not a number", 1},
        {"json no landmarks", input_format::json, "{\"width\": 1, \"height\": 1}", 1,
         "no \"landmarks\"", 0},
        {"json one size", input_format::json, json_frame(136, "\"width\": 5, "), 1, "only one", 0},
        {"json fractional size", input_format::json,
         json_frame(136, "\"width\": 5.5, \"height\": 5, "), 1, "positive integer", 0},
        {"json not an object", input_format::json, good_json + "[1, 2]", 2, "frame object", 1},
        {"json unterminated array", input_format::json, "[" + good_json, 2, "expected ']'", 1},
        {"json after array", input_format::json, "[" + good_json + "] x", 2, "after the array", 1},
        {"json number range", input_format::json, "{\"landmarks\": [1e999]}", 1, "out of range", 0},
        {"json float range", input_format::json, json_frame(136, "", 3, "1e300"), 1,
         "not a number in float range", 0},
        {"json 68 numbers", input_format::json, json_frame(68), 1,
         "has 68 numbers, expected 136 (68 points x, y) or 68 pairs [x, y]", 0},
        {"json 69 pairs", input_format::json,
         "{\"landmarks\": [" +
             [] {
                 std::string p = "[1, 2]";
                 for (int k = 1; k < 69; ++k) p += ", [1, 2]";
                 return p;
             }() +
             "]}",
         1, "has 69 pairs [x, y], expected 68", 0},
        {"json bad pair", input_format::json,
         "{\"landmarks\": [" +
             [] {
                 std::string p = "[1, 2]";
                 for (int k = 1; k < 68; ++k) p += k == 5 ? ", [1, 2, 3]" : ", [1, 2]";
                 return p;
             }() +
             "]}",
         1, "point 5 is not a pair", 0},
        {"json id object", input_format::json, json_frame(136, "\"id\": {}, "), 1,
         "\"id\" must be a string or a number", 0},
        {"json too many values", input_format::json,
         "[" + good_json + ",\n[" +
             [] {
                 std::string p = "0";
                 for (int k = 0; k < (1 << 20); ++k) p += ",0";
                 return p;
             }() +
             "]]",
         3, "more than 1048576 values", 1},
        {"pts old Mac line endings", input_format::pts,
         [] {
             std::string t = pts_text(68);
             for (char& ch : t)
                 if (ch == '\n') ch = '\r';
             return t;
         }(),
         1, "carriage return alone (old Mac line endings)", 0},
        {"csv old Mac line endings", input_format::csv,
         good_csv +
             [&] {
                 std::string t = good_csv + good_csv;
                 for (char& ch : t)
                     if (ch == '\n') ch = '\r';
                 return t;
             }(),
         2, "carriage return alone", 1},
        {"csv header without landmarks", input_format::csv, "x0,y0,x1\n" + good_csv, 1,
         "does not name the landmark columns", 0},
        {"csv header with only width", input_format::csv,
         "width,lx0" +
             [] {
                 std::string h = ",ly0";
                 for (int k = 1; k < 68; ++k)
                     h += ",lx" + std::to_string(k) + ",ly" + std::to_string(k);
                 return h;
             }() +
             "\n",
         1, "only one of width and height", 0},
        {"csv row shorter than header", input_format::csv,
         [] {
             std::string h = "x0,y0";
             for (int k = 1; k < 68; ++k) h += ",x" + std::to_string(k) + ",y" + std::to_string(k);
             return h;
         }() +
             "\n" + good_csv + csv_row(135),
         3, "the row has 135 fields, the header row 136", 1},
        {"csv header row bad cell", input_format::csv,
         [] {
             std::string h = "x0,y0";
             for (int k = 1; k < 68; ++k) h += ",x" + std::to_string(k) + ",y" + std::to_string(k);
             return h;
         }() +
             "\n" + "z" + good_csv.substr(1),
         2, "column x0 (field 1): not a finite number: 'z'", 0},
        {"csv open quote", input_format::csv, good_csv + "\"abc," + good_csv, 2,
         "quoted field is not closed", 1},
    };
    for (const bad_input& c : cases) {
        SCOPED_TRACE(c.what);
        const landmark_file f = read_landmarks(c.text, "f", c.format);
        ASSERT_TRUE(f.error);
        EXPECT_EQ(f.error->line, c.line) << f.error->what();
        EXPECT_NE(std::string(f.error->what()).find(c.reason), std::string::npos)
            << f.error->what();
        EXPECT_EQ(f.frames.size(), c.frames_before);
    }
}

TEST(LandmarkInput, NoPrefixOrCorruptionOfARealFileThrowsOrCrashes) {
    for (const char* name : {"sample3_f1.json", "sample3_f1.pts"}) {
        const std::string text = read_text(landmark_dir() / name);
        const input_format format = detect_format(name, text);
        for (std::size_t n = 0; n < text.size(); n += 7) {
            const landmark_file f = read_landmarks(text.substr(0, n), name, format);
            EXPECT_TRUE(f.error || !f.frames.empty()) << n;
            std::string broken = text;
            broken[n] = "\x01}]\"-.e9 ,\n"[n % 11];
            (void)read_landmarks(broken, name, format);  // must return, whatever it says
        }
    }
}

TEST(JsonReader, ParsesValuesWithTheirLines) {
    json_reader r(
        "{\"a\": [1, -2.5e2, true, false, null],\n \"b\\n\\u00e9\\ud83d\\ude00\": \"x\",\n\"a\": "
        "0}");
    const json_value v = r.read_value();
    EXPECT_TRUE(r.at_end());
    ASSERT_EQ(v.type, json_value::kind::object);
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].second.items[1].number, -250.0);
    EXPECT_TRUE(v.members[0].second.items[2].boolean);
    EXPECT_EQ(v.members[0].second.items[4].type, json_value::kind::null);
    EXPECT_EQ(v.members[1].first, "b\n\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v.members[1].second.line, 2);
    EXPECT_EQ(v.find("a")->number, 0.0);  // the last of a repeated key
    EXPECT_EQ(v.find("a")->line, 3);
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
    const char* cases[] = {"01",          "1.",      ".5",          "-",         "1e",
                           "+1",          "NaN",     "[1,]",        "{\"a\" 1}", "{'a': 1}",
                           "{\"a\": 1,}", "\"\\x\"", "\"\\ud800\"", "\"a\tb\"",  "\"open",
                           "tru",         "[",       "{\"a\":",     "nul"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        json_reader r(text);
        EXPECT_THROW(
            {
                r.read_value();
                if (!r.at_end()) throw input_error(r.line(), "trailing text");
            },
            input_error);
    }
    // Deep nesting is refused, not followed down the stack.
    json_reader deep(std::string(100000, '['));
    EXPECT_THROW(deep.read_value(), input_error);
}

}  // namespace
}  // namespace face_fit_apps
