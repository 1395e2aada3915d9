#include "picture_names.h"

namespace fs = std::filesystem;

namespace face_fit_apps {

std::string normalised_path(const fs::path& p) {
    std::error_code ec;
    fs::path n = fs::weakly_canonical(p, ec);
    if (ec) n = fs::absolute(p, ec).lexically_normal();
    return n.string();
}

void picture_names::add_input(const fs::path& input) { inputs_.insert(normalised_path(input)); }

bool picture_names::is_input(const fs::path& p) const {
    return inputs_.count(normalised_path(p)) > 0;
}

fs::path picture_names::name_for(const fs::path& input) {
    const std::string stem = input.stem().string();
    for (int n = 1;; ++n) {
        const fs::path candidate =
            folder_ / (stem + "_fit" + (n > 1 ? "_" + std::to_string(n) : std::string()) + ".png");
        const std::string key = normalised_path(candidate);
        if (given_.count(key) || is_input(candidate)) continue;
        std::error_code ec;
        if (fs::exists(candidate, ec) && !overwrite_) {
            throw picture_refused(candidate.string() +
                                  " exists already: not replaced (--overwrite allows it)");
        }
        given_.insert(key);
        return candidate;
    }
}

}  // namespace face_fit_apps
