#include "video_annotation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "atomic_file.h"

namespace face_fit_apps {

namespace {

// The temporary video being written, removed when the process is interrupted; the signal
// then goes on to the handler installed before (which removes the records' temporary file).
char pending_video[4096];
void (*previous_handlers[3])(int) = {SIG_DFL, SIG_DFL, SIG_DFL};
constexpr int watched_signals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_video_and_go_on(int signal_number) {
    if (pending_video[0]) unlink(pending_video);
    for (int k = 0; k < 3; ++k) {
        if (watched_signals[k] != signal_number) continue;
        void (*h)(int) = previous_handlers[k];
        if (h != SIG_DFL && h != SIG_IGN && h != SIG_ERR) {
            h(signal_number);
            return;
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch(const std::string& temp) {
    if (temp.size() >= sizeof pending_video) return;
    std::memcpy(pending_video, temp.c_str(), temp.size() + 1);
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int k = 0; k < 3; ++k)
        previous_handlers[k] = std::signal(watched_signals[k], remove_video_and_go_on);
}

// Removes the temporary videos that runs killed outright (SIGKILL, a power cut) left beside
// path: OUT.tmp-XXXXXX.EXT that no live run holds locked (a run holds its own temporary
// video locked until it ends; the lock goes with the process).
void remove_leftovers(const std::string& path, const std::string& ext) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code ec;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 6 + ext.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
            continue;
        }
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(entry.path().c_str());
        }
        close(fd);
    }
}

}  // namespace

bool video_annotation::open(const std::string& given, std::string& error) {
    abandon();
    // Written through a symbolic link to its target, as the records are.
    const std::string path = link_target(given);
    if (path.empty()) {
        error = std::strerror(ELOOP);
        return false;
    }
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".avi" || ext == ".AVI") {
        fourcc_ = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    } else if (ext == ".mp4" || ext == ".MP4") {
        fourcc_ = cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    } else {
        error = "the annotated video must be .avi (MJPG) or .mp4 (MPEG-4)";
        return false;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a folder";
        return false;
    }
    remove_leftovers(path, ext);
    std::string templ = path + ".tmp-XXXXXX" + ext;
    const int fd = mkostemps(templ.data(), static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Locked while this run lives: a later run removes it only once the lock is gone.
    flock(fd, LOCK_EX);
    // mkstemps makes the file private; give it the mode a plainly created file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    lock_fd_ = fd;
    path_ = path;
    temp_ = templ;
    watch(temp_);
    frames_ = 0;
    return true;
}

bool video_annotation::write(const cv::Mat& bgr, double fps, std::string& error) {
    if (temp_.empty()) return false;
    if (!writer_.isOpened()) {
        size_ = bgr.size();
        if (!writer_.open(temp_, cv::CAP_FFMPEG, fourcc_, fps > 0 ? fps : 25.0, size_, true)) {
            error = "OpenCV cannot write this video";
            return false;
        }
    }
    if (bgr.size() == size_) {
        writer_.write(bgr);
    } else {
        cv::Mat scaled;
        cv::resize(bgr, scaled, size_, 0, 0, cv::INTER_AREA);
        writer_.write(scaled);
    }
    ++frames_;
    return true;
}

bool video_annotation::commit(std::string& error) {
    if (temp_.empty()) return false;
    writer_.release();
    if (frames_ == 0) {
        error = "no frames to write";
        abandon();
        return false;
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
        abandon();
        return false;
    }
    pending_video[0] = '\0';
    temp_.clear();
    unlock();
    return true;
}

void video_annotation::unlock() {
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
}

void video_annotation::abandon() {
    writer_.release();
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        pending_video[0] = '\0';
        temp_.clear();
    }
    unlock();
}

}  // namespace face_fit_apps
