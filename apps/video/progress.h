// Progress on a terminal: one line on standard error, rewritten in place, with the frames
// done, the frames per second and, when the length is known, the time left.
#ifndef FACE_FIT_APPS_VIDEO_PROGRESS_H
#define FACE_FIT_APPS_VIDEO_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace face_fit_apps {

class progress_meter {
public:
    /// enabled: whether to draw at all (e.g. standard error is a terminal).
    explicit progress_meter(bool enabled, std::FILE* out = stderr) : enabled_(enabled), out_(out) {}
    ~progress_meter() { finish(); }

    /// Starts an input of total frames (0: unknown).
    void start(const std::string& name, long total);
    /// Changes the name the line starts with (from the next redraw).
    void rename(const std::string& name) { name_ = name; }
    /// One more frame done; redraws at most five times a second.
    void frame_done();
    /// Ends the line of the current input.
    void finish();

    /// The text of the line: "NAME: frame 120/270 (44%), 38.2 fps, 0:04 left".
    static std::string line(const std::string& name, long done, long total, double seconds);

private:
    using clock = std::chrono::steady_clock;
    bool enabled_;
    std::FILE* out_;
    bool drawn_ = false;
    std::string name_;
    long total_ = 0, done_ = 0;
    clock::time_point start_, last_draw_;
};

}  // namespace face_fit_apps

#endif
