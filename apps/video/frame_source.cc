#include "frame_source.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <sstream>

#include <opencv2/core/utils/logger.hpp>

namespace fs = std::filesystem;

namespace face_fit_apps {

namespace {

bool camera_index(const std::string& a, int& index) {
    std::string digits;
    if (a.rfind("camera:", 0) == 0) {
        digits = a.substr(7);
    } else if (a.rfind("/dev/video", 0) == 0) {
        digits = a.substr(10);
    } else {
        return false;
    }
    if (digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    index = std::stoi(digits);
    return true;
}

class image_sequence : public frame_source {
public:
    image_sequence(std::string name, std::vector<fs::path> files, std::uint64_t max_pixels)
        : name_(std::move(name)), files_(std::move(files)), max_pixels_(max_pixels) {}

    bool next(frame& out) override {
        if (next_ >= files_.size()) return false;
        const fs::path& path = files_[next_];
        out.name = path.string();
        out.index = static_cast<int>(next_);
        out.timestamp_ms.reset();
        ++next_;
        out.image = read_image(path.string(), max_pixels_);
        return true;
    }
    long length() const override { return static_cast<long>(files_.size()); }
    const std::string& name() const override { return name_; }

private:
    std::string name_;
    std::vector<fs::path> files_;
    std::uint64_t max_pixels_;
    std::size_t next_ = 0;
};

class video_source : public frame_source {
public:
    video_source(std::string name, bool camera, int camera_index, std::uint64_t max_pixels,
                 const camera_request& request = {})
        : name_(std::move(name)), camera_(camera) {
        bool opened;
        if (camera) {
            // OpenCV's backends log their own warnings when a camera is missing; the one
            // line below says it instead.
            const auto level = cv::utils::logging::getLogLevel();
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
            opened = capture_.open(camera_index);
            if (opened && request.width > 0 && request.height > 0) {
                capture_.set(cv::CAP_PROP_FRAME_WIDTH, request.width);
                capture_.set(cv::CAP_PROP_FRAME_HEIGHT, request.height);
            }
            if (opened && request.fps > 0) capture_.set(cv::CAP_PROP_FPS, request.fps);
            cv::utils::logging::setLogLevel(level);
        } else {
            // "-" is standard input, read through FFmpeg's pipe protocol.
            opened = capture_.open(name_ == "-" ? "pipe:0" : name_, cv::CAP_FFMPEG);
        }
        if (!opened || !capture_.isOpened()) {
            throw source_error(camera ? "cannot open the camera (no such device, or in use)"
                                      : "cannot open the video (not a video OpenCV can read?)");
        }
        const double w = capture_.get(cv::CAP_PROP_FRAME_WIDTH);
        const double h = capture_.get(cv::CAP_PROP_FRAME_HEIGHT);
        if (w > 0 && h > 0 && w * h > static_cast<double>(max_pixels)) {
            std::ostringstream m;
            m << "the frames are " << w << " x " << h << " pixels, more than the limit of "
              << max_pixels << " (--max-pixels raises it)";
            throw source_error(m.str());
        }
        max_pixels_ = max_pixels;
        const double n = capture_.get(cv::CAP_PROP_FRAME_COUNT);
        if (!camera && n > 0 && n < 1e9) length_ = static_cast<long>(n);
        const double fps = capture_.get(cv::CAP_PROP_FPS);
        if (fps > 0 && fps < 1e4) fps_ = fps;
    }

    bool next(frame& out) override {
        if (!capture_.read(out.image) || out.image.empty()) {
            count_.ended = true;
            return false;
        }
        ++count_.read;
        if (static_cast<std::uint64_t>(out.image.total()) > max_pixels_) {
            throw source_error("a frame is larger than the limit of --max-pixels");
        }
        if (out.image.type() != CV_8UC3) {
            throw source_error("the frames are not 8-bit colour images");
        }
        out.name = name_;
        out.index = index_++;
        const double t = capture_.get(cv::CAP_PROP_POS_MSEC);
        // Damaged data in the middle: the decoder skips to the next frame it can decode.
        if (!camera_ && fps_ > 0 && std::isfinite(t) && last_time_ >= 0 &&
            t - last_time_ > 1.5 * 1000.0 / fps_) {
            ++count_.skips;
        }
        if (std::isfinite(t) && t > last_time_) last_time_ = t;
        if (!camera_ && std::isfinite(t) && t >= 0 && (t > 0 || out.index == 0)) {
            out.timestamp_ms = t;
        } else if (fps_ > 0) {
            out.timestamp_ms = out.index * 1000.0 / fps_;
        } else {
            out.timestamp_ms.reset();
        }
        if (camera_) {
            const auto now = std::chrono::steady_clock::now();
            if (out.index == 0) start_ = now;
            out.timestamp_ms = std::chrono::duration<double, std::milli>(now - start_).count();
        }
        return true;
    }
    bool skip() override {
        if (!capture_.grab()) {
            count_.ended = true;
            return false;
        }
        ++count_.read;  // read, though not handed out
        ++index_;
        const double t = capture_.get(cv::CAP_PROP_POS_MSEC);
        if (std::isfinite(t) && t > last_time_) last_time_ = t;
        return true;
    }
    long length() const override { return length_; }
    double fps() const override { return fps_; }
    frame_count counted() const override {
        frame_count c = count_;
        c.expected = length_;
        return c;
    }
    bool is_video() const override { return true; }
    const std::string& name() const override { return name_; }

private:
    std::string name_;
    bool camera_;
    cv::VideoCapture capture_;
    std::uint64_t max_pixels_ = 0;
    long length_ = 0;
    double fps_ = 0;
    int index_ = 0;
    frame_count count_;
    double last_time_ = -1;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

bool is_image_file(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

input_kind classify_input(const std::string& a) {
    int index = 0;
    if (camera_index(a, index)) return input_kind::camera;
    std::error_code ec;
    if (a != "-" && fs::is_directory(a, ec)) return input_kind::folder;
    if (a != "-" && is_image_file(a)) return input_kind::image;
    return input_kind::video;
}

std::vector<fs::path> folder_images(const fs::path& folder) {
    std::vector<fs::path> images;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code ec2;
        if (entry.is_regular_file(ec2) && is_image_file(entry.path()))
            images.push_back(entry.path());
    }
    if (ec) throw source_error("cannot list the folder: " + ec.message());
    std::sort(images.begin(), images.end());
    return images;
}

std::unique_ptr<frame_source> open_images(std::string name, std::vector<fs::path> files,
                                          std::uint64_t max_pixels) {
    return std::make_unique<image_sequence>(std::move(name), std::move(files), max_pixels);
}

std::unique_ptr<frame_source> open_source(const std::string& a, input_kind kind,
                                          std::uint64_t max_pixels,
                                          const camera_request& camera) {
    switch (kind) {
        case input_kind::image:
            return open_images(a, {fs::path(a)}, max_pixels);
        case input_kind::folder: {
            std::vector<fs::path> images = folder_images(a);
            if (images.empty()) throw source_error("no PNG or JPEG images in the folder");
            return open_images(a, std::move(images), max_pixels);
        }
        case input_kind::camera: {
            int index = 0;
            camera_index(a, index);
            return std::make_unique<video_source>(a, true, index, max_pixels, camera);
        }
        case input_kind::video:
            break;
    }
    std::error_code ec;
    if (a != "-" && !fs::exists(a, ec)) throw source_error("no such file");
    return std::make_unique<video_source>(a, false, 0, max_pixels);
}

}  // namespace face_fit_apps
