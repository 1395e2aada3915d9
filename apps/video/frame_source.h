// Where the frames come from: still images, a folder of images (one sequence, name order), a
// video file or a camera (OpenCV's videoio). Frames are read one at a time, so memory does
// not grow with the length of the input.
#ifndef FACE_FIT_APPS_VIDEO_FRAME_SOURCE_H
#define FACE_FIT_APPS_VIDEO_FRAME_SOURCE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "image_file.h"  // frame_error

namespace face_fit_apps {

/// An input that cannot be opened at all.
struct source_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct frame {
    cv::Mat image;                       // 8-bit BGR
    std::string name;                    // the image file, or the video or camera
    int index = 0;                       // frame number within the sequence, from 0
    std::optional<double> timestamp_ms;  // video time stamp; none for still images
};

/// What a video announced and what could be read of it.
struct frame_count {
    long expected = 0;   // the container's frame count; 0 when it gives none (cameras, streams)
    long read = 0;       // frames read
    long skips = 0;      // places where the time stamps jump over frames (damaged data)
    bool ended = false;  // the video was read to its end (not stopped early by the caller)
    /// Frames announced but not read. A shortfall of one is not counted: some containers
    /// give a count estimated from duration and frame rate, which can round up by one.
    long lost() const { return expected > 0 && ended && read + 1 < expected ? expected - read : 0; }
};

class frame_source {
public:
    virtual ~frame_source() = default;
    /// The next frame, or false at the end. Throws frame_error for a frame that cannot be
    /// read (the next call goes on after it).
    virtual bool next(frame& out) = 0;
    /// Passes over the next frame without handing it out (faster than next where the source
    /// can); false at the end.
    virtual bool skip() {
        frame ignored;
        return next(ignored);
    }
    /// The number of frames when known in advance, else 0.
    virtual long length() const { return 0; }
    /// Frames per second when known, else 0.
    virtual double fps() const { return 0; }
    /// Frames announced and read so far (videos; all zero for other sources).
    virtual frame_count counted() const { return {}; }
    /// True for video files and cameras.
    virtual bool is_video() const { return false; }
    virtual const std::string& name() const = 0;
};

enum class input_kind { image, folder, video, camera };

/// What an input argument names: a camera for "camera:N" or /dev/videoN, a folder, an image
/// for the extensions .png, .jpg and .jpeg, a video file otherwise ("-" is standard input).
input_kind classify_input(const std::string& argument);

/// Images with these extensions are read as still images.
bool is_image_file(const std::filesystem::path& path);

/// The image files of a folder in name order.
std::vector<std::filesystem::path> folder_images(const std::filesystem::path& folder);

/// What a camera is asked for when it opens (0: its default).
struct camera_request {
    int width = 0, height = 0;
    double fps = 0;
};

/// Opens one input. max_pixels limits the frame size (width x height) checked before any
/// frame is decoded. Throws source_error when the input cannot be opened.
std::unique_ptr<frame_source> open_source(const std::string& argument, input_kind kind,
                                          std::uint64_t max_pixels,
                                          const camera_request& camera = {});

/// A still image sequence over the given files (a folder, or one image).
std::unique_ptr<frame_source> open_images(std::string name,
                                          std::vector<std::filesystem::path> files,
                                          std::uint64_t max_pixels);

}  // namespace face_fit_apps

#endif
