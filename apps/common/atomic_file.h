// An output file that appears whole or not at all. On Linux it is written as an unnamed file
// (O_TMPFILE) in the target's folder and linked into place by commit(), so that a process
// killed at any point, even by SIGKILL, leaves nothing behind; where the file system cannot
// make unnamed files it is written under a temporary name beside the target, removed on
// failure and on SIGINT, SIGTERM and SIGHUP. Readers never see a half-written file, and the
// target is not touched unless commit() succeeds. A target that exists and is not a regular
// file or folder (/dev/null, /dev/stdout, a named pipe) is written directly instead. A target
// that is a symbolic link is written through to the file it points at; the link stays.
#ifndef FACE_FIT_APPS_ATOMIC_FILE_H
#define FACE_FIT_APPS_ATOMIC_FILE_H

#include <cstdio>
#include <string>
#include <string_view>

namespace face_fit_apps {

class atomic_file {
public:
    enum class kind { unnamed_if_possible, named };

    atomic_file() = default;
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;
    /// Abandons the file unless commit() succeeded.
    ~atomic_file();

    /// Creates the temporary file for path; false (with errno set) when it cannot.
    bool open(const std::string& path, kind how = kind::unnamed_if_possible);
    /// false once any write has failed.
    bool write(std::string_view text);
    /// Hands what was written to the kernel (still under the temporary file); false on failure.
    bool flush();
    /// Flushes, syncs and puts the file in place of the target; false (temporary removed,
    /// target untouched) on failure.
    bool commit();
    /// Drops the temporary file; the target is left as it was.
    void abandon();

    const std::string& path() const { return path_; }
    /// The temporary file is unnamed (nothing to clean up if the process dies).
    bool unnamed() const { return unnamed_; }

private:
    std::string path_;
    std::string temp_;  // the named temporary file; empty while unnamed
    std::FILE* file_ = nullptr;
    bool unnamed_ = false;
    bool direct_ = false;  // writing straight to a device or pipe
    bool failed_ = false;
};

/// The file that writing to path would replace: path with symbolic links followed (also a
/// link to a file that does not exist yet), so that an output named by a link is written
/// through to its target and the link stays. path itself when it is not a link (or cannot be
/// read); empty when the links loop or go deeper than 40.
std::string link_target(const std::string& path);

/// a and b name the same file: the same device and inode when both exist (hard links and
/// symbolic links included), else the same path once links are followed.
bool same_file(const std::string& a, const std::string& b);

/// Writes a whole file through atomic_file; false on failure, target untouched.
bool write_file_atomically(const std::string& path, std::string_view text);

}  // namespace face_fit_apps

#endif
