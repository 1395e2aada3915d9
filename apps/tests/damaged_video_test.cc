// Damaged videos: frames the container announces but that cannot be read are counted and
// reported, and fail the run unless --allow-lost-frames; a clean video reports nothing.
#include <gtest/gtest.h>

#ifdef FACE_FIT_HAVE_VIDEO

#  include <filesystem>
#  include <random>

#  include <opencv2/imgproc.hpp>
#  include <opencv2/videoio.hpp>

#  include "frame_source.h"
#  include "test_support.h"

namespace face_fit_apps {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::scratch_dir;
using testing::write_text;

const fs::path clip = fs::path(FACE_FIT_EXAMPLES_DIR) / "data" / "megamind_3s.mp4";
constexpr int clip_frames = 72;
constexpr int avi_frames = 30;

// The damaged copies: cut in half, noise over a tenth from the middle, 2000 bit flips.
void write_damaged(const fs::path& from, const scratch_dir& dir, const std::string& ext) {
    const std::string bytes = read_text(from);
    write_text(dir / ("half" + ext), bytes.substr(0, bytes.size() / 2));
    std::mt19937 random(25);
    std::string noisy = bytes;
    for (std::size_t k = noisy.size() / 2; k < noisy.size() / 2 + noisy.size() / 10; ++k) {
        noisy[k] = static_cast<char>(random());
    }
    write_text(dir / ("noise" + ext), noisy);
    std::string flipped = bytes;
    for (int k = 0; k < 2000; ++k) {
        flipped[1000 + random() % (flipped.size() - 1000)] ^=
            static_cast<char>(1 << (random() % 8));
    }
    write_text(dir / ("flips" + ext), flipped);
}

// A small MJPG AVI of the clip's first frames.
void write_avi(const fs::path& path) {
    cv::VideoCapture in(clip.string(), cv::CAP_FFMPEG);
    cv::VideoWriter out(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                        24, cv::Size(320, 240), true);
    ASSERT_TRUE(in.isOpened() && out.isOpened());
    cv::Mat frame, small;
    for (int k = 0; k < avi_frames && in.read(frame); ++k) {
        cv::resize(frame, small, small.size().empty() ? cv::Size(320, 240) : small.size());
        out.write(small);
    }
}

struct damaged_videos {
    scratch_dir dir;
    damaged_videos() {
        write_avi(dir / "clip.avi");
        write_damaged(dir / "clip.avi", dir, ".avi");
        write_damaged(clip, dir, ".mp4");
    }
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

TEST(DamagedVideo, FramesReadAreComparedWithTheContainersCount) {
    const damaged_videos v;
    struct count_case {
        std::string video;
        long expected;
        bool lost;
    };
    const count_case cases[] = {
        {clip.string(), clip_frames, false},  {v / "clip.avi", avi_frames, false},
        {v / "half.avi", avi_frames, true},   {v / "noise.avi", avi_frames, true},
        {v / "half.mp4", clip_frames, true},  {v / "noise.mp4", clip_frames, true},
        {v / "flips.mp4", clip_frames, true},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.video);
        auto source = open_source(c.video, input_kind::video, default_max_pixels);
        long read = 0;
        for (frame f; source->next(f);) ++read;
        const frame_count counted = source->counted();
        EXPECT_EQ(counted.expected, c.expected);
        EXPECT_EQ(counted.read, read);
        EXPECT_TRUE(counted.ended);
        EXPECT_EQ(counted.lost() > 0, c.lost) << read << " frames read";
        if (c.lost) EXPECT_EQ(counted.lost(), c.expected - read);
    }
}

#  ifdef FACE_FIT_DLIB_HOST
TEST(DamagedVideo, TheHostWarnsAndFailsUnlessAllowed) {
    if (!fs::exists("/usr/share/dlib/shape_predictor_68_face_landmarks.dat")) {
        GTEST_SKIP() << "the shape predictor is missing (Debian: libdlib-data)";
    }
    const damaged_videos v;
    struct host_case {
        std::vector<std::string> args;
        std::string stdin_file;
        int exit_code;
        bool warned;
    };
    const host_case cases[] = {
        {{v / "clip.avi"}, "", 0, false},
        {{v / "half.avi"}, "", 1, true},
        {{v / "noise.mp4"}, "", 1, true},
        {{"-"}, v / "half.mp4", 1, true},  // half a video on standard input
        {{"--allow-lost-frames", v / "half.avi"}, "", 0, true},
        {{"--max-frames=5", v / "half.avi"}, "", 0, false},  // stopped before the damage
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.stdin_file);
        std::vector<std::string> args = {"--no-progress", "--output", v / "out.jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = testing::run(FACE_FIT_DLIB_HOST, args, v.dir, c.stdin_file);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const bool warned = r.err.find(": warning: ") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << r.err;
        if (c.warned) {
            EXPECT_NE(r.err.find("frames lost (the video ends early or is damaged)"),
                      std::string::npos)
                << r.err;
            // The summary line says so too.
            EXPECT_NE(r.err.find("ms/face; "), std::string::npos) << r.err;
        }
    }
}
#  endif

}  // namespace
}  // namespace face_fit_apps

#endif
