#include "record_sink.h"

#include <cstdio>

namespace face_fit_apps {

bool record_sink::open(const std::string& path) {
    to_stdout_ = path.empty();
    name_ = to_stdout_ ? "standard output" : path;
    return to_stdout_ || file_.open(path);
}

bool record_sink::write(std::string_view text) {
    if (failed_) return false;
    if (to_stdout_) {
        failed_ = std::fwrite(text.data(), 1, text.size(), stdout) != text.size();
    } else {
        failed_ = !file_.write(text);
    }
    return !failed_;
}

bool record_sink::flush() {
    if (failed_) return false;
    if (to_stdout_) failed_ = std::fflush(stdout) != 0;
    return !failed_;
}

bool record_sink::commit() {
    if (to_stdout_) return flush();
    if (failed_) {
        file_.abandon();
        return false;
    }
    return file_.commit();
}

}  // namespace face_fit_apps
