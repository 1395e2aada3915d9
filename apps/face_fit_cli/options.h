// The command line of face-fit: the shared fitting and output options (tool_options.h) and
// its own.
#ifndef FACE_FIT_APPS_FACE_FIT_CLI_OPTIONS_H
#define FACE_FIT_APPS_FACE_FIT_CLI_OPTIONS_H

#include <memory>
#include <string>
#include <vector>

#include "tool_options.h"

namespace CLI {
class App;
}

namespace face_fit_apps {

struct cli_options {
    fit_settings fit;
    output_settings out;
    bool reset = false;         // clear the fitter (identity, shape, neutral) before every frame
    int width = 0, height = 0;  // --size, for inputs without an image size
    std::string svg;            // empty: no pictures
    std::vector<std::string> inputs;
};

/// The CLI11 application of face-fit, storing into o (which must outlive it).
std::unique_ptr<CLI::App> make_app(cli_options& o);

/// Parses the arguments after the program name; throws usage_error with a one-line
/// reason. help or version is set when --help or --version was given.
struct parsed_options {
    cli_options options;
    bool help_or_version = false;
};
parsed_options parse_options(const std::vector<std::string>& args);

/// Checks what CLI11 cannot: at least one input. Throws usage_error.
void check_options(const cli_options& o);

/// The --help text.
std::string help_text();

}  // namespace face_fit_apps

#endif
