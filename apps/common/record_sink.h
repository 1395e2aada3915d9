// Where the records go, one at a time: standard output, flushed after every frame so that a
// pipeline sees each frame as soon as it is done, or a file written under a temporary name
// beside it (opened before any work, so that a bad path is found at once) and renamed over
// the target when the run ends.
#ifndef FACE_FIT_APPS_RECORD_SINK_H
#define FACE_FIT_APPS_RECORD_SINK_H

#include <string>
#include <string_view>

#include "atomic_file.h"

namespace face_fit_apps {

class record_sink {
public:
    /// path empty: standard output. false (errno set) when the file cannot be created.
    bool open(const std::string& path);
    /// Writes text; false once a write has failed.
    bool write(std::string_view text);
    /// Makes what was written visible on standard output. (A file is renamed into place
    /// only at the end; its buffer has a fixed size, so nothing piles up in memory.)
    bool flush();
    /// Ends the run: renames the file into place; false (target untouched) on failure.
    bool commit();
    /// Ends a failed run: the temporary file is removed, the target untouched.
    void abandon() { file_.abandon(); }

    const std::string& name() const { return name_; }

private:
    bool to_stdout_ = true;
    bool failed_ = false;
    std::string name_ = "standard output";
    atomic_file file_;
};

}  // namespace face_fit_apps

#endif
