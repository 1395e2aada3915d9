#include "atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace face_fit_tools {

namespace {

// The temporary file being written, removed if the process is interrupted. One at a time is
// enough for these tools.
char pending_temp[4096];

extern "C" void remove_pending_and_exit(int signal_number) {
    if (pending_temp[0]) unlink(pending_temp);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch(const std::string& temp) {
    static bool installed = false;
    if (temp.size() >= sizeof pending_temp) return;
    for (std::size_t k = 0; k <= temp.size(); ++k) pending_temp[k] = temp.c_str()[k];
    if (!installed) {
        installed = true;
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, remove_pending_and_exit);
    }
}

void unwatch() { pending_temp[0] = '\0'; }

}  // namespace

atomic_file::~atomic_file() { abandon(); }

bool atomic_file::open(const std::string& path) {
    abandon();
    path_ = path;
    std::string templ = path + ".tmp-XXXXXX";
    const int fd = mkstemp(templ.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; give it the mode a plainly created file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "w");
    if (!file_) {
        const int saved = errno;
        close(fd);
        unlink(templ.c_str());
        errno = saved;
        return false;
    }
    temp_ = templ;
    failed_ = false;
    watch(temp_);
    return true;
}

bool atomic_file::write(std::string_view text) {
    if (!file_ || failed_) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
    return !failed_;
}

bool atomic_file::commit() {
    if (!file_) return false;
    bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    int saved = ok ? 0 : errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file_ = nullptr;
    if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) unlink(temp_.c_str());
    unwatch();
    temp_.clear();
    errno = saved;
    return ok;
}

void atomic_file::abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        unwatch();
        temp_.clear();
    }
}

bool write_file_atomically(const std::string& path, std::string_view text) {
    atomic_file file;
    return file.open(path) && file.write(text) && file.commit();
}

}  // namespace face_fit_tools
