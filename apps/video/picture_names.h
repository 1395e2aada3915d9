// Names of the annotated pictures, NAME_fit.png in the picture folder. A picture never
// replaces an input of the run or another picture of the same run: when two inputs share a
// stem, or NAME_fit.png is itself an input, the name gets a number (NAME_fit_2.png, ...).
// A file that exists already is replaced only when the user allows it (--overwrite);
// otherwise the picture is refused with a message saying so.
#ifndef FACE_FIT_APPS_VIDEO_PICTURE_NAMES_H
#define FACE_FIT_APPS_VIDEO_PICTURE_NAMES_H

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace face_fit_apps {

struct picture_refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class picture_names {
public:
    picture_names(std::filesystem::path folder, bool overwrite)
        : folder_(std::move(folder)), overwrite_(overwrite) {}

    /// Remembers a file the run reads, so that no picture is written over it.
    void add_input(const std::filesystem::path& input);

    /// The picture for an input image; throws picture_refused when the only name left is
    /// an existing file and overwriting is not allowed.
    std::filesystem::path name_for(const std::filesystem::path& input);

private:
    bool is_input(const std::filesystem::path& p) const;

    std::filesystem::path folder_;
    bool overwrite_;
    std::set<std::string> inputs_;  // absolute, normalised
    std::set<std::string> given_;   // pictures of this run
};

/// The absolute, normalised form of a path (the file need not exist), for comparisons.
std::string normalised_path(const std::filesystem::path& p);

}  // namespace face_fit_apps

#endif
