#include "atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace face_fit_apps {

namespace {

// The named temporary file in existence, removed if the process is interrupted. One at a
// time is enough for these tools.
char pending_temp[4096];
volatile std::sig_atomic_t pending_set = 0;

extern "C" void remove_pending_and_exit(int signal_number) {
    if (pending_set) unlink(pending_temp);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch(const std::string& temp) {
    static bool installed = false;
    if (temp.size() >= sizeof pending_temp) return;
    pending_set = 0;
    for (std::size_t k = 0; k <= temp.size(); ++k) pending_temp[k] = temp.c_str()[k];
    pending_set = 1;
    if (!installed) {
        installed = true;
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            // Keep a disposition the caller chose to ignore (e.g. nohup).
            if (std::signal(s, remove_pending_and_exit) == SIG_IGN) std::signal(s, SIG_IGN);
        }
    }
}

void unwatch() { pending_set = 0; }

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A name beside path that does not exist yet: path.tmp-XXXXXX.
std::string temp_name(const std::string& path) {
    static std::mt19937_64 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = path + ".tmp-";
    for (int k = 0; k < 6; ++k) name += letters[random() % 36];
    return name;
}

}  // namespace

atomic_file::~atomic_file() { abandon(); }

std::string link_target(const std::string& path) {
    std::string target = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(target.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return path;
        to.resize(static_cast<std::size_t>(n));
        // A relative link is relative to the folder that holds it.
        target = to[0] == '/' ? to : folder_of(target) + "/" + to;
    }
    return std::string();  // a loop
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    // A name not there yet: where writing to it would go (a link to a file not there yet
    // included), with the links of the folders followed.
    const auto where = [](const std::string& path, std::error_code& ec) {
        const std::string target = link_target(path);
        return std::filesystem::weakly_canonical(target.empty() ? path : target, ec);
    };
    std::error_code ea, eb;
    const std::filesystem::path ca = where(a, ea), cb = where(b, eb);
    return !ea && !eb && ca == cb;
}

bool atomic_file::open(const std::string& given, kind how) {
    abandon();
    const std::string path = link_target(given);
    if (path.empty()) {
        errno = ELOOP;
        return false;
    }
    path_ = path;
    int fd = -1;
    unnamed_ = direct_ = false;
    // A target that exists and is not a regular file (a device such as /dev/null or
    // /dev/stdout, a pipe) is written directly: renaming over it would replace the device
    // node, and it has no contents to protect.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode)) {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        direct_ = true;
    }
#ifdef O_TMPFILE
    // Unnamed, when the file system can and /proc can give it a name at the end.
    if (fd < 0 && how == kind::unnamed_if_possible && access("/proc/self/fd", X_OK) == 0) {
        fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            unnamed_ = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return false;  // the folder is missing or not writable: a named file fails too
        }
    }
#endif
    if (fd < 0) {
        std::string templ = path + ".tmp-XXXXXX";
        fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) return false;
        // mkstemp makes the file private; give it the mode a plainly created file would have.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        temp_ = templ;
        watch(temp_);
    }
    file_ = fdopen(fd, "w");
    if (!file_) {
        const int saved = errno;
        close(fd);
        abandon();
        errno = saved;
        return false;
    }
    failed_ = false;
    return true;
}

bool atomic_file::write(std::string_view text) {
    if (!file_ || failed_) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
    return !failed_;
}

bool atomic_file::flush() {
    if (!file_ || failed_) return false;
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

bool atomic_file::commit() {
    if (!file_) return false;
    if (direct_) {
        bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
        int saved = ok ? 0 : errno;
        if (std::fclose(file_) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        file_ = nullptr;
        direct_ = false;
        errno = saved;
        return ok;
    }
    bool ok =
        !failed_ && std::fflush(file_) == 0 && !std::ferror(file_) && fdatasync(fileno(file_)) == 0;
    int saved = ok ? 0 : errno;
    if (ok && unnamed_) {
        // Give the unnamed file a temporary name, then rename it over the target (linkat
        // cannot replace an existing file).
        const std::string proc = "/proc/self/fd/" + std::to_string(fileno(file_));
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = temp_name(path_);
            watch(temp_);
            if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                break;
            }
            saved = errno;
            unwatch();
            temp_.clear();
            if (saved != EEXIST) break;
        }
        if (temp_.empty()) ok = false;
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file_ = nullptr;
    if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok && !temp_.empty()) unlink(temp_.c_str());
    unwatch();
    temp_.clear();
    unnamed_ = false;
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
    unnamed_ = direct_ = false;
}

bool write_file_atomically(const std::string& path, std::string_view text) {
    atomic_file file;
    return file.open(path) && file.write(text) && file.commit();
}

}  // namespace face_fit_apps
