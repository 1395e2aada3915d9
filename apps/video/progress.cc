#include "progress.h"

#include <algorithm>
#include <cmath>

#include "messages.h"

namespace face_fit_apps {

namespace {

std::string clock_time(double seconds) {
    const long s = std::lround(seconds);
    char buffer[32];
    if (s >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    }
    return buffer;
}

}  // namespace

std::string progress_meter::line(const std::string& name, long done, long total, double seconds) {
    std::string text = printable(name) + ": frame " + std::to_string(done);
    if (total > 0) {
        text += "/" + std::to_string(total) + " (" +
                std::to_string(std::min(100L, done * 100 / total)) + "%)";
    }
    if (seconds > 0 && done > 0) {
        const double fps = done / seconds;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, ", %.1f fps", fps);
        text += buffer;
        if (total > done) text += ", " + clock_time((total - done) / fps) + " left";
    }
    return text;
}

void progress_meter::start(const std::string& name, long total) {
    finish();
    name_ = name;
    total_ = total;
    done_ = 0;
    start_ = clock::now();
    last_draw_ = start_;
}

void progress_meter::frame_done() {
    ++done_;
    if (!enabled_) return;
    const auto now = clock::now();
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(200) && done_ != total_) return;
    last_draw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Clear to the end of the line: the new text may be shorter than the last.
    std::fprintf(out_, "\r%s\x1b[K", line(name_, done_, total_, seconds).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void progress_meter::finish() {
    if (drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    drawn_ = false;
}

}  // namespace face_fit_apps
