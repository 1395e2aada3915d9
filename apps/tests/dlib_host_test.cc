// The dlib host on the committed photograph and video clip.
#include <gtest/gtest.h>

#ifdef FACE_FIT_HAVE_VIDEO  // the host is built only with OpenCV

#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/resource.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <algorithm>
#  include <chrono>
#  include <cmath>
#  include <future>
#  include <map>
#  include <set>
#  include <thread>

#  include <opencv2/imgcodecs.hpp>
#  include <opencv2/imgproc.hpp>
#  include <opencv2/videoio.hpp>

#  include "face_fit/face_fit.h"
#  include "fit_record.h"
#  include "record_fields.h"
#  include "json.h"
#  include "test_support.h"
#  include "tool_options.h"

extern char** environ;

namespace face_fit_apps {
namespace {

using testing::read_text;
using testing::ready_fitter;
using testing::scratch_dir;

#  ifdef FACE_FIT_DLIB_HOST
const char* const host = FACE_FIT_DLIB_HOST;
#  else
const char* const host = nullptr;
#  endif
const char* const predictor = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

#  define SKIP_WITHOUT_DLIB()                                                        \
    do {                                                                             \
      if (!host) {                                                                   \
        GTEST_SKIP() << "dlib was not found when the build was configured (Debian: " \
                        "libdlib-dev), so face-fit-dlib was not built";              \
      }                                                                              \
      if (!std::filesystem::exists(predictor)) {                                     \
        GTEST_SKIP() << predictor << " is missing (Debian: libdlib-data)";           \
      }                                                                              \
    } while (0)

const std::filesystem::path data_dir = std::filesystem::path(FACE_FIT_EXAMPLES_DIR) / "data";
const std::filesystem::path photo = data_dir / "astronaut.png";
const std::filesystem::path clip = data_dir / "megamind_3s.mp4";
constexpr int clip_frames = 72;

std::vector<json_value> records_of(const std::string& text) {
    std::vector<json_value> records;
    for (const std::string& line : testing::lines_of(text)) {
        json_reader reader(line);
        records.push_back(reader.read_value());
    }
    return records;
}

std::array<float, 136> numbers(const json_value& array) {
    std::array<float, 136> out{};
    for (int k = 0; k < 136; ++k) out[k] = float(array.items.at(k).number);
    return out;
}

const json_value& member(const json_value& v, const char* key) {
    static const json_value missing;
    const json_value* m = v.find(key);
    EXPECT_NE(m, nullptr) << key;
    return m ? *m : missing;
}

// The record of a face holds the library's own result for its detected points: the same
// status, and on success the same rotation and fitted points.
void expect_library_result(const json_value& record, face_fit_fitter* fitter, int width,
                           int height) {
    const std::array<float, 136> detected = numbers(member(record, "landmarks"));
    fit_result lib;
    const int32_t status =
        fit_frame(fitter, fit_settings{}.options(), detected.data(), width, height, lib);
    const std::string expected = status == FACE_FIT_OK ? "ok" : face_fit_status_text(status);
    EXPECT_EQ(member(record, "status").text, expected);
    if (status != FACE_FIT_OK) return;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(float(member(record, "rotation").items.at(k).number), lib.full.rotation[k]);
    }
    EXPECT_EQ(numbers(member(record, "fitted")), testing::points_of(lib.full.fitted));
    for (const char* key : {"quality", "residual", "scale", "landmark_set", "expression",
                            "camera_rotation", "translation", "distance", "focal_assumed"}) {
        EXPECT_NE(record.find(key), nullptr) << key;
    }
}

TEST(DlibHost, FitsTheAstronautAndWritesTheAnnotatedPicture) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const auto r = testing::run(host,
                                {"--output=" + (dir / "faces.jsonl").string(), "--annotate-dir",
                                 (dir / "pictures").string(), photo.string()},
                                dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("annotated picture: " + (dir / "pictures" / "astronaut_fit.png").string()),
              std::string::npos)
        << r.err;
    const cv::Mat picture = cv::imread((dir / "pictures" / "astronaut_fit.png").string());
    EXPECT_EQ(picture.size(), cv::Size(512, 512));

    const auto records = records_of(read_text(dir / "faces.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    const json_value& v = records[0];
    EXPECT_EQ(member(v, "width").number, 512);
    EXPECT_EQ(member(v, "faces").number, 1);
    EXPECT_EQ(member(v, "track").number, 0);
    EXPECT_EQ(member(v, "timestamp_ms").type, json_value::kind::null);
    EXPECT_GT(member(v, "detection_score").number, 0.0);
    EXPECT_EQ(member(v, "box").items.size(), 4u);

    // The detected points are those committed for this photograph.
    const std::array<float, 136> detected = numbers(member(v, "landmarks"));
    const std::string reference_text = read_text(std::filesystem::path(FACE_FIT_TEST_DATA_DIR) /
                                                 "landmarks" / "astronaut_f0.json");
    json_reader reference(reference_text);
    const std::array<float, 136> expected = numbers(*reference.read_value().find("landmarks"));
    for (int k = 0; k < 136; ++k) EXPECT_NEAR(detected[k], expected[k], 2.0f) << k;
    expect_library_result(v, ready_fitter().get(), 512, 512);

    // The library's fit exactly, with a camera given; the drawing as an MPEG-4 video.
    const auto exact =
        testing::run(host,
                     {"--no-annotate", "--annotate-video", (dir / "astronaut.mp4").string(),
                      "--landmarks=visible-half", "--no-robust", "--focal=600",
                      "--principal=250,260", photo.string()},
                     dir);
    ASSERT_EQ(exact.exit_code, 0) << exact.err;
    cv::VideoCapture video((dir / "astronaut.mp4").string());
    cv::Mat frame;
    ASSERT_TRUE(video.read(frame));
    EXPECT_EQ(frame.size(), cv::Size(512, 512));
    EXPECT_FALSE(video.read(frame));
    const auto exact_records = records_of(exact.out);
    ASSERT_EQ(exact_records.size(), 1u);
    const json_value& e = exact_records[0];
    EXPECT_EQ(member(e, "landmark_set").text, "visible-half");
    EXPECT_EQ(member(e, "focal_length").number, 600);
    EXPECT_EQ(member(e, "focal_assumed").boolean, false);
    EXPECT_EQ(member(e, "principal_point").items.at(1).number, 260);
    testing::plain_fit lib;
    ASSERT_TRUE(testing::fit(ready_fitter().get(), detected.data(), 512, 512, 3, false, lib));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(float(member(e, "rotation").items.at(k).number), lib.rotation[k]);
    }
    EXPECT_EQ(float(member(e, "error").number), lib.error);
    // fit leaves the landmarks it did not use as they came; the full fit fits all 68.
    const std::array<float, 136> fitted = numbers(member(e, "fitted"));
    for (const int k : lib.used) {
        EXPECT_EQ(fitted[2 * k], lib.fitted[2 * k]) << k;
        EXPECT_EQ(fitted[2 * k + 1], lib.fitted[2 * k + 1]) << k;
    }
}

TEST(DlibHost, AFolderIsOneSequenceUnlessIndependent) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    std::filesystem::create_directories(dir / "frames");
    for (const char* name : {"frame_000.png", "frame_001.png"}) {
        std::filesystem::copy_file(photo, dir / "frames" / name);
    }
    testing::write_text(dir / "frames" / "notes.txt", "not an image");
    for (const bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "independent" : "sequence");
        std::vector<std::string> args = {"--no-annotate", (dir / "frames").string()};
        if (independent) args.insert(args.begin(), "--independent");
        const auto r = testing::run(host, args, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto records = records_of(r.out);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(member(records[1], "frame").number, 1);
        // One sequence: the second frame continues track 0 on the first frame's fitter.
        // Independent: a new track on a fresh fitter.
        EXPECT_EQ(member(records[1], "track").number, independent ? 1 : 0);
        const testing::fitter_ptr fitter = ready_fitter();
        expect_library_result(records[0], fitter.get(), 512, 512);
        expect_library_result(records[1], independent ? ready_fitter().get() : fitter.get(), 512,
                              512);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_000_fit.png"));
}

// Pictures never replace an input or each other; an existing file only with --overwrite.
TEST(DlibHost, AnnotatedPicturesGetUniqueNamesAndReplaceNothingUnasked) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    for (const char* folder : {"a", "b"}) {
        std::filesystem::create_directories(dir / folder);
        std::filesystem::copy_file(photo, dir / folder / "face.png");
    }
    std::filesystem::copy_file(photo, dir / "a" / "face_fit.png");  // an input named like a picture
    const std::string input_bytes = read_text(dir / "a" / "face_fit.png");
    const std::vector<std::string> args = {
        "--annotate-dir", (dir / "a").string(), (dir / "a" / "face.png").string(),
        (dir / "b" / "face.png").string(), (dir / "a" / "face_fit.png").string()};
    const auto first = testing::run(host, args, dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(read_text(dir / "a" / "face_fit.png"), input_bytes);
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "face_fit_2.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "face_fit_3.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "face_fit_fit.png"));

    const auto again = testing::run(host, args, dir);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("exists already: not replaced (--overwrite allows it)"),
              std::string::npos)
        << again.err;
    std::vector<std::string> overwrite = args;
    overwrite.insert(overwrite.begin(), "--overwrite");
    const auto replaced = testing::run(host, overwrite, dir);
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_EQ(read_text(dir / "a" / "face_fit.png"), input_bytes);
}

TEST(DlibHost, BadInputsAndOutputsAreReported) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    testing::write_text(dir / "broken.png", "not a png");
    // A PNG header of 20000 x 20000 pixels: refused from the header, nothing decoded.
    const std::string huge_png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) +
                                 std::string("\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 13);
    testing::write_text(dir / "huge.png", huge_png);
    // The photograph as a JPEG cut off in the middle of its scan data.
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", cv::imread(photo.string()), jpeg);
    testing::write_text(dir / "cut.jpg", std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    struct case_ {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::string out = (dir / "out.jsonl").string();
    const std::string own_photo = (dir / "photo.png").string();
    std::filesystem::copy_file(photo, own_photo);
    const case_ cases[] = {
        {{(dir / "broken.png").string()}, 1, "broken.png: not a PNG or JPEG image"},
        {{(dir / "huge.png").string()},
         1,
         "huge.png: the image is 20000 x 20000 pixels, more than the limit of 100000000 "
         "(--max-pixels raises it)"},
        {{"--max-pixels=100", photo.string()}, 1, "more than the limit of 100 "},
        {{(dir / "cut.jpg").string()}, 1, "cut.jpg: truncated JPEG"},
        {{(dir / "missing.mp4").string()}, 1, "missing.mp4: no such file"},
        {{"--predictor", (dir / "broken.png").string(), photo.string()},
         1,
         "cannot load the shape predictor"},
        // Outputs are checked before any work.
        {{"--output", (dir / "no" / "such" / "out.jsonl").string(), photo.string()},
         1,
         "out.jsonl: cannot write"},
        {{"--output", own_photo, own_photo}, 2, "is an input: choose another output"},
        {{"--annotate-video", (dir / "out.mkv").string(), clip.string()},
         1,
         "must be .avi (MJPG) or .mp4 (MPEG-4)"},
        {{"--iterations=1000", photo.string()}, 2, "--iterations wants an integer from 0 to"},
        {{"--landmarks", "half", photo.string()}, 2, "--landmarks wants auto"},
    };
    for (const case_& c : cases) {
        std::vector<std::string> args = {"--no-annotate"};
        if (c.args[0] != "--output") args.insert(args.end(), {"--output", out});
        args.insert(args.end(), c.args.begin(), c.args.end());
        testing::write_text(out, "kept\n");
        const auto r = testing::run(host, args, dir);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("yaw"), std::string::npos) << "worked before failing: " << r.err;
        EXPECT_EQ(read_text(out), "kept\n") << "a failed run replaced the output";
    }
    EXPECT_EQ(read_text(own_photo), read_text(photo));
}

// A valid PNG of 30000 x 30000 pixels (2.7 GB decoded) under a 1.5 GB address-space limit:
// with the pixel limit raised, decoding runs out of memory, which has its own exit status.
TEST(DlibHost, OutOfMemoryIsReportedWithItsOwnStatus) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const char png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x75\x30"
        "\x00\x00\x75\x30\x08\x02\x00\x00\x00\xe9\x45\x6f\xed\x00\x00\x00\x11\x49\x44\x41"
        "\x54\x78\x9c\x63\x60\x18\x05\xa3\x60\x14\x0c\x77\x00\x00\x03\xe8\x00\x01\xb3\xa6"
        "\xd3\x46\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    testing::write_text(dir / "huge.png", std::string(png, sizeof png - 1));
    const auto r =
        testing::run("/bin/sh",
                     {"-c", "ulimit -v 1500000; exec \"$0\" \"$@\"", host, "--no-annotate",
                      "--max-pixels=1000000000", (dir / "huge.png").string()},
                     dir);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("face-fit-dlib: out of memory"), std::string::npos) << r.err;
}

// One run over the clip: records, tracks, the annotated video, smoothing.
TEST(DlibHost, VideoClipGivesARecordPerFaceAndFrameAndAnAnnotatedVideo) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const auto annotated = dir / "annotated.avi";
    const auto r = testing::run(
        host,
        {"--smooth", "--annotate-blendshapes", "--annotate-video=" + annotated.string(),
         clip.string()},
        dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("72 frames in"), std::string::npos) << r.err;
    const auto records = records_of(r.out);

    std::map<int, std::vector<const json_value*>> by_frame;
    for (const json_value& v : records) by_frame[int(member(v, "frame").number)].push_back(&v);
    ASSERT_EQ(by_frame.size(), std::size_t(clip_frames));
    EXPECT_EQ(by_frame.begin()->first, 0);
    int empty_frames = 0;
    double last_time = -1;
    std::map<int, int> track_frames;  // track -> frames it was seen in
    for (const auto& [frame, list] : by_frame) {
        const int faces = int(member(*list[0], "faces").number);
        EXPECT_EQ(list.size(), std::size_t(std::max(faces, 1))) << "frame " << frame;
        const double t = member(*list[0], "timestamp_ms").number;
        EXPECT_GT(t, last_time);
        last_time = t;
        if (faces == 0) {
            ++empty_frames;
            EXPECT_EQ(member(*list[0], "status").text, "no face");
            EXPECT_EQ(member(*list[0], "track").type, json_value::kind::null);
            continue;
        }
        for (const json_value* v : list) {
            ++track_frames[int(member(*v, "track").number)];
            if (member(*v, "status").text == "ok") {
                ASSERT_NE(v->find("smoothed"), nullptr);
                // Smoothed activations stay in [0, 1], one per name.
                const json_value* b = v->find("smoothed")->find("blendshapes");
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(b->members.size(), std::size_t(FACE_FIT_BLENDSHAPE_COUNT));
                for (const auto& [name, value] : b->members)
                    EXPECT_TRUE(value.number >= 0.0 && value.number <= 1.0) << name;
            }
        }
    }
    // The clip opens on two frames before the face is found, and the detector misses it
    // once more later: those frames have their records, and the face keeps its track. A
    // stray detection is followed until the next detection finds nothing there (5 frames
    // on at the default --detect-every).
    EXPECT_GE(empty_frames, 2);
    EXPECT_GE(track_frames[0], clip_frames - empty_frames - 1);
    for (const auto& [track, frames] : track_frames) {
        if (track != 0) EXPECT_LE(frames, 5) << "track " << track;
    }

    cv::VideoCapture back(annotated.string());
    ASSERT_TRUE(back.isOpened());
    int frames = 0;
    for (cv::Mat f; back.read(f); ++frames) EXPECT_EQ(f.size(), cv::Size(320, 234));
    EXPECT_EQ(frames, clip_frames);
}

// A child process whose standard input and output are pipes held by the test.
struct child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

child spawn(const std::vector<std::string>& args, const std::string& err_file = "") {
    int to_child[2], from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (!err_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    child c;
    EXPECT_EQ(posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    c.in = to_child[1];
    c.out = from_child[0];
    return c;
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A video arriving through a pipe: the first record comes out while the rest of the input
// is still held back by the test.
TEST(DlibHost, RecordsComeOutWhileTheVideoIsStillArriving) {
    SKIP_WITHOUT_DLIB();
    signal(SIGPIPE, SIG_IGN);
    const std::string bytes = read_text(clip);
    child c = spawn({host, "--no-progress", "--format=csv", "-"});
    ASSERT_GT(c.pid, 0);
    // The feeder writes the first half, then holds the rest back until the first record has
    // come out (or 30 s have passed); the records are read meanwhile, so neither side waits
    // on a full pipe.
    const std::size_t half = bytes.size() / 2;
    std::promise<void> first_record;
    std::future<void> seen = first_record.get_future();
    bool held_back = false;
    std::thread feeder([&] {
        EXPECT_EQ(write(c.in, bytes.data(), half), ssize_t(half));
        held_back = seen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_EQ(write(c.in, bytes.data() + half, bytes.size() - half),
                  ssize_t(bytes.size() - half));
        close(c.in);
    });
    EXPECT_EQ(read_line(c.out).rfind("source,frame,", 0), 0u);
    const std::string first = read_line(c.out);
    EXPECT_EQ(first.rfind("-,0,", 0), 0u) << first;
    int status = 0;
    EXPECT_EQ(waitpid(c.pid, &status, WNOHANG), 0) << "the host ended before its input did";
    first_record.set_value();
    int rows = 1;
    while (!read_line(c.out).empty()) ++rows;
    feeder.join();
    EXPECT_TRUE(held_back) << "the first record came out only after the whole input";
    close(c.out);
    ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(rows, clip_frames);
}

// Stopped by SIGINT or SIGTERM in the middle of a video arriving through a pipe, the host
// finishes the frames it has, replaces --output and the annotated video with what it did,
// prints its summary line and exits 0: every line is a complete record, frames 0 .. k - 1.
TEST(DlibHost, AStoppedRunKeepsTheRecordsOfTheFramesBeforeTheStop) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    for (const int signal_number : {SIGINT, SIGTERM}) {
        testing::write_text(dir / "records.jsonl", "kept\n");
        std::filesystem::remove(dir / "annotated.avi");
        child c = spawn({host, "--progress", "--output", (dir / "records.jsonl").string(),
                         "--annotate-video", (dir / "annotated.avi").string(), "-"},
                        (dir / "stderr.txt").string());
        ASSERT_GT(c.pid, 0);  // never kill(-1, ...)
        const std::string bytes = read_text(clip);
        // Half the video, then the input stays open: the host waits for the rest.
        EXPECT_EQ(write(c.in, bytes.data(), bytes.size() / 2), ssize_t(bytes.size() / 2));
        // The progress line shows frames done.
        bool working = false;
        for (int k = 0; k < 1500 && !working; ++k) {
            working = read_text(dir / "stderr.txt").find("frame ") != std::string::npos;
            if (!working) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(working);
        kill(c.pid, signal_number);
        close(c.in);  // as Ctrl-C in a shell ends the writer of the pipe too
        int status = 0;
        ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
        close(c.out);
        const std::string err = read_text(dir / "stderr.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_NE(err.find("frames in"), std::string::npos) << err;
        EXPECT_NE(err.find("stopped"), std::string::npos) << err;

        const std::vector<json_value> records = records_of(read_text(dir / "records.jsonl"));
        ASSERT_FALSE(records.empty());
        int next_frame = 0;
        for (const json_value& r : records) {
            const int frame = int(member(r, "frame").number);
            EXPECT_TRUE(frame == next_frame || frame == next_frame - 1) << frame;
            next_frame = frame + 1;
            for (const char* key : {"source", "timestamp_ms", "faces", "status", "cut"}) {
                EXPECT_NE(r.find(key), nullptr) << key;
            }
            if (member(r, "status").text == "ok") EXPECT_NE(r.find("frontal"), nullptr);
        }
        EXPECT_LT(next_frame, clip_frames);
        cv::VideoCapture back((dir / "annotated.avi").string());
        int frames = 0;
        for (cv::Mat f; back.read(f);) ++frames;
        EXPECT_EQ(frames, next_frame);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            left.push_back(e.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"annotated.avi", "records.jsonl", "stderr.txt"}));
    }
}

// The frames of the test clip, and a clip with a scene cut: its frames from..to, then the
// same frames mirrored with red and blue swapped (another face at another place in other
// colours) from the cut on.
std::vector<cv::Mat> clip_frames_of(int from, int to) {
    cv::VideoCapture in(clip.string());
    std::vector<cv::Mat> frames;
    cv::Mat f;
    for (int k = 0; k < to && in.read(f); ++k) {
        if (k >= from) frames.push_back(f.clone());
    }
    return frames;
}

constexpr int cut_at = 30;

std::filesystem::path write_cut_clip(const scratch_dir& dir) {
    const std::vector<cv::Mat> frames = clip_frames_of(5, 5 + 2 * cut_at);
    const auto path = dir / "cut.avi";
    cv::VideoWriter out(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                        24.0, frames.at(0).size());
    EXPECT_TRUE(out.isOpened());
    for (int k = 0; k < int(frames.size()); ++k) {
        if (k < cut_at) {
            out.write(frames[k]);
        } else {
            cv::Mat other;
            cv::flip(frames[k], other, 1);
            cv::cvtColor(other, other, cv::COLOR_BGR2RGB);
            out.write(other);
        }
    }
    return path;
}

// A scene cut ends every track, at any --detect-every: the first frame after it says so,
// and no track id is seen on both sides.
// A scene cut starts new tracks, and each track its own neutral pose (--neutral-after):
// the records of a track have one from the frame after its third plausible fit on.
TEST(DlibHost, AScenecutStartsNewTracks) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const auto video = write_cut_clip(dir);
    for (const char* every : {"--detect-every=1", "--detect-every=5"}) {
        const auto r =
            testing::run(host, {"--no-progress", "--neutral-after=3", every, video.string()}, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::set<int> before, after, cut_frames;
        std::map<int, int> good;  // plausible fits so far, per track
        int with_neutral = 0;
        for (const json_value& v : records_of(r.out)) {
            const int frame = int(member(v, "frame").number);
            if (member(v, "cut").boolean) cut_frames.insert(frame);
            if (member(v, "faces").number == 0) continue;
            const int track = int(member(v, "track").number);
            (frame < cut_at ? before : after).insert(track);
            if (member(v, "status").text != "ok") continue;
            EXPECT_EQ(member(v, "has_neutral").boolean, good[track] >= 3)
                << every << ": track " << track << ", frame " << frame;
            EXPECT_EQ(member(v, "relative_yaw").type == json_value::kind::number,
                      good[track] >= 3);
            with_neutral += good[track] >= 3;
            good[track] += member(v, "quality").number >= FACE_FIT_QUALITY_THRESHOLD;
        }
        EXPECT_GT(with_neutral, 0);
        EXPECT_EQ(cut_frames, std::set<int>{cut_at}) << every;
        EXPECT_FALSE(before.empty());
        EXPECT_FALSE(after.empty());
        for (const int t : after) EXPECT_EQ(before.count(t), 0u) << every << ": track " << t;
    }
}

// Between detections the faces are tracked, and the records say which boxes were placed
// from the track; --detect-every 1 detects every face. Every record of a face has the flag.
TEST(DlibHost, TrackedRecordsSayTheyWereTracked) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    for (const int every : {1, 5}) {
        const auto r = testing::run(
            host, {"--no-progress", "--detect-every=" + std::to_string(every), clip.string()}, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        int tracked = 0, faces = 0;
        for (const json_value& v : records_of(r.out)) {
            if (member(v, "faces").number == 0) {
                EXPECT_EQ(member(v, "tracked").type, json_value::kind::null);
                continue;
            }
            ++faces;
            const bool t = member(v, "tracked").boolean;
            tracked += t;
            // Every detect_every-th frame runs the detector.
            if (int(member(v, "frame").number) % every == 0) EXPECT_FALSE(t);
        }
        EXPECT_GT(faces, 60);
        if (every == 1) {
            EXPECT_EQ(tracked, 0);
        } else {
            EXPECT_GT(tracked, faces / 2) << r.err;
        }
    }
}

// The records do not depend on the number of threads, with tracking, cuts and the
// detector's extra runs in the mix.
TEST(DlibHost, RecordsAreTheSameForAnyNumberOfThreads) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const auto video = write_cut_clip(dir);
    for (const char* every : {"--detect-every=1", "--detect-every=4"}) {
        std::string reference;
        for (const char* threads : {"--threads=1", "--threads=4", "--threads=3"}) {
            const auto r =
                testing::run(host, {"--no-progress", "--smooth", every, threads, video.string()}, dir);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            if (reference.empty()) {
                reference = r.out;
                EXPECT_GT(testing::lines_of(reference).size(), std::size_t(2 * cut_at - 2));
            } else {
                EXPECT_TRUE(r.out == reference) << every << " " << threads;
            }
        }
    }
}

// Several inputs with --jobs: one file per input in --output-dir, each the same as a run of
// that input alone; --start and --end select frames by number or by time.
TEST(DlibHost, JobsWriteOneFilePerInputAsSingleRunsWould) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const auto video = write_cut_clip(dir);
    const auto out = dir / "records";
    const auto r = testing::run(host, {"--no-progress", "--jobs=2", "--format=csv", "--output-dir",
                                       out.string(), clip.string(), video.string()},
                                dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& input : {clip, video}) {
        const auto single = dir / "single.csv";
        const auto one = testing::run(host, {"--no-progress", "--format=csv", "--output",
                                             single.string(), input.string()},
                                      dir);
        ASSERT_EQ(one.exit_code, 0) << one.err;
        const auto mine = out / (input.stem().string() + ".csv");
        EXPECT_TRUE(read_text(mine) == read_text(single)) << mine;
    }
    // Two inputs that would write the same file are refused before any work.
    const auto clash = testing::run(host, {"--output-dir", out.string(), clip.string(),
                                           (dir / "megamind_3s.avi").string()}, dir);
    EXPECT_EQ(clash.exit_code, 2);
    EXPECT_NE(clash.err.find("would both write"), std::string::npos) << clash.err;

    struct range_case {
        std::vector<std::string> args;
        int first, last;  // the frames recorded
    };
    const std::vector<range_case> ranges = {
        {{"--start=10f", "--end=20f"}, 10, 19},
        {{"--start=0.5", "--end=1s"}, 12, 23},  // 24 frames per second
        {{"--start=60f"}, 60, clip_frames - 1},
        {{"--start=50f", "--max-frames=3"}, 50, 52},
    };
    for (const range_case& c : ranges) {
        std::vector<std::string> args = {"--no-progress", "--detect-every=1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(clip.string());
        const auto run = testing::run(host, args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::set<int> frames;
        for (const json_value& v : records_of(run.out)) frames.insert(int(member(v, "frame").number));
        ASSERT_FALSE(frames.empty()) << c.args[0];
        EXPECT_EQ(*frames.begin(), c.first) << c.args[0];
        EXPECT_EQ(*frames.rbegin(), c.last) << c.args[0];
        EXPECT_EQ(int(frames.size()), c.last - c.first + 1) << c.args[0];
    }
}

// The options of this part that are refused, each with its reason.
TEST(DlibHost, VideoOptionsThatDoNotFitAreRefused) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const std::string c = clip.string();
    struct refusal {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const std::vector<refusal> cases = {
        {{"--jobs=2", c, c}, 2, "give --output-dir"},
        {{"--output-dir", dir.path().string(), "--output", "x.jsonl", c}, 2, "exclude each other"},
        {{"--focal=500", "--focal-from-fov=60", c}, 2, "choose one"},
        {{"--start=1x", c}, 2, "--start wants seconds"},
        {{"--start=20f", "--end=10f", c}, 2, "--end comes before --start"},
        {{"--camera-size=640", c}, 2, "--camera-size wants WxH"},
        {{"--detect-every=0", c}, 2, "--detect-every"},
        {{"camera:97"}, 1, "camera:97: cannot open the camera"},
    };
    for (const refusal& k : cases) {
        const auto r = testing::run(host, k.args, dir);
        EXPECT_EQ(r.exit_code, k.code) << k.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(testing::lines_of(r.err).size(), 1u) << r.err;  // one clear line
    }
    {
        // No display for the preview window: said before any work.
        const auto r = testing::run("/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                     host, "--preview", c}, dir);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err, "face-fit-dlib: --preview needs a display (DISPLAY is not set)\n");
    }
    // The focal length from the field of view: width / 2 / tan(fov / 2).
    const auto r = testing::run(host, {"--focal-from-fov=90", "--max-frames=4", c}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const json_value& v : records_of(r.out)) {
        if (member(v, "status").text != "ok") continue;
        EXPECT_NEAR(member(v, "focal_length").number, 160.0, 1e-3);
        EXPECT_FALSE(member(v, "focal_assumed").boolean);
    }
}

// Peak memory of one run of the host, in kilobytes.
long peak_kb(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return usage.ru_maxrss;
}

// Memory does not grow with the length of the input: a face cut from the clip, repeated
// (with a small drift, so that the fit works on every frame), 150 and 600 frames long.
TEST(DlibHost, MemoryStaysFlatOnALongStream) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    cv::VideoCapture in(clip.string());
    cv::Mat frame;
    for (int k = 0; k < 10; ++k) in.read(frame);
    const cv::Mat face = frame(cv::Rect(70, 50, 130, 130)).clone();
    const auto video = dir / "long.avi";
    cv::VideoWriter out(video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                        25.0, face.size());
    ASSERT_TRUE(out.isOpened());
    for (int k = 0; k < 600; ++k) {
        cv::Mat moved;
        const cv::Matx23d shift(1, 0, 2 * std::sin(k * 0.3), 0, 1, 0);
        cv::warpAffine(face, moved, shift, face.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        out.write(moved);
    }
    out.release();
    const std::vector<std::string> common = {host, "--smooth", "--output",
                                             (dir / "records.jsonl").string()};
    std::vector<std::string> short_run = common, long_run = common;
    short_run.insert(short_run.end(), {"--max-frames=150", video.string()});
    long_run.push_back(video.string());
    const long short_kb = peak_kb(short_run);
    const long long_kb = peak_kb(long_run);
    std::printf("peak memory: %ld KB for 150 frames, %ld KB for 600\n", short_kb, long_kb);
    // 450 more records of about 8 KB each would add 3.6 MB if any were kept.
    EXPECT_LT(long_kb - short_kb, 1500)
        << short_kb << " KB for 150 frames, " << long_kb << " KB for 600";
    EXPECT_GE(testing::lines_of(read_text(dir / "records.jsonl")).size(), 600u);
}

}  // namespace
}  // namespace face_fit_apps

#endif
