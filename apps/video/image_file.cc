#include "image_file.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

namespace face_fit_apps {

namespace {

std::uint64_t be16(const std::string& b, std::size_t at) {
    return std::uint64_t(static_cast<unsigned char>(b[at])) << 8 |
           static_cast<unsigned char>(b[at + 1]);
}

std::uint64_t be32(const std::string& b, std::size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}

bool is_png(const std::string& b) { return b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool is_jpeg(const std::string& b) { return b.size() >= 3 && b.compare(0, 3, "\xff\xd8\xff") == 0; }

}  // namespace

image_header read_image_header(const std::string& b) {
    image_header h;
    if (is_png(b)) {
        if (b.size() >= 24 && b.compare(12, 4, "IHDR") == 0) {
            h.width = be32(b, 16);
            h.height = be32(b, 20);
            h.known = true;
        }
        return h;
    }
    if (!is_jpeg(b)) return h;
    // Walk the marker segments up to the first start of frame (SOF0..SOF15 but DHT, JPG, DAC).
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xff) return h;
        const unsigned char marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
            at += 2;
            continue;
        }
        const std::size_t length = be16(b, at + 2);
        const bool sof =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (sof) {
            if (at + 9 > b.size()) return h;
            h.height = be16(b, at + 5);
            h.width = be16(b, at + 7);
            h.known = true;
            return h;
        }
        if (marker == 0xda || length < 2) return h;  // scan data before any frame header
        at += 2 + length;
    }
    return h;
}

bool jpeg_is_truncated(const std::string& b) {
    if (!is_jpeg(b)) return false;
    // Inside entropy-coded data every 0xff is followed by 0x00 or a restart marker, so the
    // first 0xff 0xd9 after the first start of scan is the end-of-image marker.
    const std::size_t sos = b.find("\xff\xda", 2);
    if (sos == std::string::npos) return true;
    return b.find("\xff\xd9", sos + 2) == std::string::npos;
}

cv::Mat read_image(const std::string& path, std::uint64_t max_pixels) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw frame_error("cannot open the image");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw frame_error("cannot read the image");
    if (!is_png(bytes) && !is_jpeg(bytes)) throw frame_error("not a PNG or JPEG image");
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw frame_error("the file is over 2 GB");
    const image_header h = read_image_header(bytes);
    if (!h.known) throw frame_error("cannot read the image size from its header");
    if (h.width == 0 || h.height == 0) throw frame_error("the header gives an empty image");
    if (h.width * h.height > max_pixels) {
        std::ostringstream m;
        m << "the image is " << h.width << " x " << h.height << " pixels, more than the limit of "
          << max_pixels << " (--max-pixels raises it)";
        throw frame_error(m.str());
    }
    if (jpeg_is_truncated(bytes))
        throw frame_error("truncated JPEG: the data stops before its end");
    cv::Mat image;
    try {
        image = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()),
                             cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
        throw frame_error(std::string("cannot decode the image: ") + e.what());
    }
    if (image.empty()) throw frame_error("cannot decode the image (damaged file?)");
    return image;
}

}  // namespace face_fit_apps
