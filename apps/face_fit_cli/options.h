// The command line of face-fit.
#ifndef FACE_FIT_APPS_OPTIONS_H
#define FACE_FIT_APPS_OPTIONS_H

#include <stdexcept>
#include <string>
#include <vector>

namespace face_fit_tools {

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct cli_options {
    enum class output_format { json, csv };

    int iterations = 3;
    bool all_landmarks = false;
    bool reset = false;           // clear the identity before every frame
    int width = 0, height = 0;    // --size, for inputs without an image size
    output_format format = output_format::json;
    std::string output;           // empty: standard output
    std::string svg;              // empty: no pictures
    std::vector<std::string> inputs;
    bool help = false;
    bool version = false;
};

/// Parses the arguments after the program name; throws usage_error with a one-line reason.
cli_options parse_options(const std::vector<std::string>& args);

/// The --help text.
std::string help_text();

}  // namespace face_fit_tools

#endif
