// --annotate-video OUT: the annotated frames as a video, MJPG in AVI (.avi) or MPEG-4 part 2
// in MP4 (.mp4), the two that Debian's OpenCV writes through FFmpeg. The video is written
// under a temporary name beside OUT (with the same extension, which selects the container)
// and renamed over OUT when the run ends; a failed or interrupted run leaves OUT as it was.
// A run killed outright (SIGKILL) leaves OUT.tmp-XXXXXX.EXT, which the next run writing OUT
// removes. OUT may be a symbolic link: the video is written to its target.
#ifndef FACE_FIT_APPS_VIDEO_VIDEO_ANNOTATION_H
#define FACE_FIT_APPS_VIDEO_VIDEO_ANNOTATION_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace face_fit_apps {

class video_annotation {
public:
    video_annotation() = default;
    video_annotation(const video_annotation&) = delete;
    video_annotation& operator=(const video_annotation&) = delete;
    ~video_annotation() { abandon(); }

    /// Checks the extension and creates the temporary file; false with a message in error.
    bool open(const std::string& path, std::string& error);
    /// Appends a frame; the first frame fixes the size (later frames of another size are
    /// scaled to it) and fps the rate (used when it is positive, else 25).
    bool write(const cv::Mat& bgr, double fps, std::string& error);
    /// Closes the video and renames it into place.
    bool commit(std::string& error);
    /// Closes and removes the temporary file.
    void abandon();

    long frames() const { return frames_; }

private:
    void unlock();

    std::string path_, temp_;
    int lock_fd_ = -1;  // the temporary file, held locked while the run lives
    int fourcc_ = 0;
    cv::VideoWriter writer_;
    cv::Size size_;
    long frames_ = 0;
};

}  // namespace face_fit_apps

#endif
