// An output file written under a temporary name next to it and renamed into place when
// complete, so that readers never see a half-written file.
#ifndef FACE_FIT_APPS_ATOMIC_FILE_H
#define FACE_FIT_APPS_ATOMIC_FILE_H

#include <cstdio>
#include <string>
#include <string_view>

namespace face_fit_tools {

class atomic_file {
public:
    atomic_file() = default;
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;
    /// Removes the temporary file unless commit() succeeded.
    ~atomic_file();

    /// Creates the temporary file beside path; false (with errno set) when it cannot.
    bool open(const std::string& path);
    /// false once any write has failed.
    bool write(std::string_view text);
    /// Flushes, closes and renames over the target; false (temporary removed) on failure.
    bool commit();
    /// Closes and removes the temporary file; the target is left as it was.
    void abandon();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

/// Writes a whole file through atomic_file; false on failure, target untouched.
bool write_file_atomically(const std::string& path, std::string_view text);

}  // namespace face_fit_tools

#endif
