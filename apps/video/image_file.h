// Reading still images with checks before and after decoding: the pixel count from the
// file's header (PNG IHDR, JPEG start of frame) is checked against a limit before anything
// is decoded, and a JPEG whose data stops before its end-of-image marker is reported as
// truncated instead of being decoded into a partly grey picture.
#ifndef FACE_FIT_APPS_VIDEO_IMAGE_FILE_H
#define FACE_FIT_APPS_VIDEO_IMAGE_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace face_fit_apps {

/// A frame that cannot be read: the message names what is wrong; a frame source goes on
/// with its next frame.
struct frame_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The largest image (width x height) read unless --max-pixels says otherwise: 100
/// megapixels, about 300 MB decoded plus the detector's image pyramid.
constexpr std::uint64_t default_max_pixels = 100'000'000;

struct image_header {
    std::uint64_t width = 0, height = 0;
    bool known = false;  // false when the header could not be read
};

/// The size from a PNG or JPEG header, read from the first bytes of the file.
image_header read_image_header(const std::string& bytes);

/// True when bytes are a JPEG whose scan data has no end-of-image marker after it.
bool jpeg_is_truncated(const std::string& bytes);

/// Reads a PNG or JPEG into 8-bit BGR. Throws frame_error naming the
/// problem: unreadable file, not an image, too many pixels, truncated, out of memory.
cv::Mat read_image(const std::string& path, std::uint64_t max_pixels);

}  // namespace face_fit_apps

#endif
