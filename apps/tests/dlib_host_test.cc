// The dlib example host on the committed photograph.
#include <gtest/gtest.h>

#include <cmath>

#include "face_fit/face_fit.h"
#include "fit_record.h"
#include "json.h"
#include "test_support.h"

namespace face_fit_tools {
namespace {

using testing::read_text;
using testing::scratch_dir;

#ifdef FACE_FIT_DLIB_HOST
const char* const host = FACE_FIT_DLIB_HOST;
#else
const char* const host = nullptr;
#endif
const char* const predictor = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

#define SKIP_WITHOUT_DLIB()                                                                  \
    do {                                                                                     \
        if (!host) {                                                                         \
            GTEST_SKIP() << "dlib was not found when the build was configured (Debian: "     \
                            "libdlib-dev), so face-fit-dlib was not built";                  \
        }                                                                                    \
        if (!std::filesystem::exists(predictor)) {                                           \
            GTEST_SKIP() << predictor << " is missing (Debian: libdlib-data)";               \
        }                                                                                    \
    } while (0)

const std::filesystem::path photo =
    std::filesystem::path(FACE_FIT_EXAMPLES_DIR) / "data" / "astronaut.png";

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

// Width and height of a PNG file, from its IHDR chunk; 0 when it is not a PNG.
std::pair<int, int> png_size(const std::filesystem::path& path) {
    const std::string b = read_text(path);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    const auto be32 = [&](std::size_t at) {
        return int((unsigned char)b[at]) << 24 | int((unsigned char)b[at + 1]) << 16 |
               int((unsigned char)b[at + 2]) << 8 | int((unsigned char)b[at + 3]);
    };
    return {be32(16), be32(20)};
}

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};

TEST(DlibHost, FitsTheAstronautAndWritesTheAnnotatedPicture) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    const auto r = testing::run(host, {"--output", (dir / "faces.jsonl").string(), "--annotate-dir",
                                       (dir / "pictures").string(), photo.string()},
                                dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("yaw "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("annotated picture: " + (dir / "pictures" / "astronaut_fit.png").string()),
              std::string::npos) << r.err;
    EXPECT_EQ(png_size(dir / "pictures" / "astronaut_fit.png"), std::make_pair(512, 512));

    const auto records = records_of(read_text(dir / "faces.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    const json_value& v = records[0];
    EXPECT_EQ(v.find("width")->number, 512);
    EXPECT_EQ(v.find("track")->number, 0);

    // The detected points are those committed for this photograph.
    const std::array<float, 136> detected = numbers(*v.find("landmarks"));
    const std::string reference_text = read_text(
        std::filesystem::path(FACE_FIT_TEST_DATA_DIR) / "landmarks" / "astronaut_f0.json");
    json_reader reference(reference_text);
    const std::array<float, 136> expected = numbers(*reference.read_value().find("landmarks"));
    for (int k = 0; k < 136; ++k) EXPECT_NEAR(detected[k], expected[k], 2.0f) << k;

    // The pose and points are the library's for those points.
    std::unique_ptr<face_fit_fitter, fitter_deleter> fitter(face_fit_create());
    ASSERT_EQ(face_fit_initial(fitter.get(), nullptr), 0);
    fit_result lib;
    ASSERT_TRUE(fit_frame(fitter.get(), detected.data(), 512, 512, 3, false, lib));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(float(v.find("rotation")->items[k].number), lib.rotation[k]);
    EXPECT_EQ(float(v.find("error")->number), lib.error);
    EXPECT_EQ(numbers(*v.find("fitted")), lib.fitted);
    for (const char* key : {"yaw", "pitch", "roll", "residual"}) {
        EXPECT_TRUE(std::isfinite(v.find(key)->number)) << key;
    }
}

TEST(DlibHost, AFolderIsOneSequencePerFace) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    std::filesystem::create_directories(dir / "frames");
    for (const char* name : {"frame_000.png", "frame_001.png"}) {
        std::filesystem::copy_file(photo, dir / "frames" / name);
    }
    testing::write_text(dir / "frames" / "notes.txt", "not an image");
    const auto r = testing::run(host, {"--no-annotate", (dir / "frames").string()}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto records = records_of(r.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].find("frame")->number, 1);
    EXPECT_EQ(records[1].find("track")->number, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_000_fit.png"));

    // The second frame is fitted on the first frame's fitter.
    const std::array<float, 136> detected = numbers(*records[0].find("landmarks"));
    std::unique_ptr<face_fit_fitter, fitter_deleter> fitter(face_fit_create());
    ASSERT_EQ(face_fit_initial(fitter.get(), nullptr), 0);
    fit_result first, second;
    ASSERT_TRUE(fit_frame(fitter.get(), detected.data(), 512, 512, 3, false, first));
    ASSERT_TRUE(fit_frame(fitter.get(), detected.data(), 512, 512, 3, false, second));
    EXPECT_EQ(float(records[0].find("error")->number), first.error);
    EXPECT_EQ(float(records[1].find("error")->number), second.error);
    EXPECT_EQ(numbers(*records[1].find("fitted")), second.fitted);
}

TEST(DlibHost, BadImagesAndPredictorsAreReported) {
    SKIP_WITHOUT_DLIB();
    scratch_dir dir;
    testing::write_text(dir / "broken.png", "not a png");
    const auto image = testing::run(host, {"--no-annotate", (dir / "broken.png").string()}, dir);
    EXPECT_EQ(image.exit_code, 1);
    EXPECT_NE(image.err.find("broken.png: cannot load the image"), std::string::npos) << image.err;
    const auto model = testing::run(host, {"--predictor", (dir / "broken.png").string(), photo.string()}, dir);
    EXPECT_EQ(model.exit_code, 1);
    EXPECT_NE(model.err.find("cannot load the shape predictor"), std::string::npos) << model.err;
}

}  // namespace
}  // namespace face_fit_tools
