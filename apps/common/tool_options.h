// Command-line options shared by face-fit and face-fit-dlib, defined once on CLI11 so that
// both tools spell them the same way and accept both `--opt=value` and `--opt value`.
//
// A tool makes its CLI::App, adds the shared groups with add_fit_options and
// add_output_options, adds its own options, then calls parse_command_line:
//
//     CLI::App app{"description", "face-fit"};
//     fit_settings fit;       add_fit_options(app, fit);
//     output_settings out;    add_output_options(app, out);
//     ... app.add_option(...) for the tool's own options ...
//     if (const int code = parse_command_line(app, argc, argv, "face-fit"); code >= 0)
//         return code;
//     face_fit_options options = fit.options();
#ifndef FACE_FIT_APPS_TOOL_OPTIONS_H
#define FACE_FIT_APPS_TOOL_OPTIONS_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "face_fit/face_fit.h"

namespace CLI {
class App;
class Option;
}

namespace face_fit_apps {

/// A usage error: the one-line reason, without the program name.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// How each frame is fitted: the options of face_fit_fit_frame that the tools expose.
///   --iterations N        0..FACE_FIT_MAX_ITERATIONS, default 3
///   --landmarks SET       auto (default), visible-half, all, inner
///   --all-landmarks       the same as --landmarks all
///   --no-robust           plain least squares (no down-weighting of outlying landmarks)
///   --focal PX            camera focal length in pixels (default: the image width, assumed)
///   --principal X,Y       principal point in pixels (default: the image centre)
///   --neutral-after N     per sequence (a file, a track), the median rotation of its
///                         first N good frames is its neutral pose (relative_yaw ... from
///                         then on); 0: off
/// `--landmarks visible-half --no-robust` fits exactly as the library's fit does.
struct fit_settings {
    int iterations = 3;
    int landmark_set = FACE_FIT_LANDMARKS_AUTO;  // a face_fit_landmark_set
    bool robust = true;
    float focal_length = 0.0f;  // 0: assumed (the image width)
    bool has_principal_point = false;
    float principal_point[2] = {0.0f, 0.0f};
    int neutral_frames = 0;  // --neutral-after; 0: no neutral pose

    /// The face_fit_options these settings stand for (defaults for everything else).
    face_fit_options options() const;
};

enum class record_format { json, csv };

/// Where the records go.
///   --output FILE, -o FILE   a file replaced atomically when the run succeeds
///                            (default: standard output, flushed after every record)
///   --format json|csv        JSON lines (default) or CSV with a header row
struct output_settings {
    std::string output;  // empty: standard output
    record_format format = record_format::json;
};

/// The command-line name of a landmark set ("auto", "visible-half", "all", "inner"), or
/// "unknown".
const char* landmark_set_name(int landmark_set);
/// Parses such a name; false for anything else.
bool parse_landmark_set(const std::string& name, int& landmark_set);

void add_fit_options(CLI::App& app, fit_settings& settings);
void add_output_options(CLI::App& app, output_settings& settings);
/// --version: prints "PROGRAM TOOLS_VERSION (library LIBRARY_VERSION)" and exits 0.
void add_version_flag(CLI::App& app, const std::string& program, const std::string& version);

/// An option with one value, checked and stored by `set`, which returns an error text or "".
CLI::Option* value_option(CLI::App& app, const std::string& names, const std::string& what,
                          const std::string& value_name,
                          std::function<std::string(const std::string&)> set);

/// text as a whole number in decimal digits that fits 64 bits; false otherwise (also for
/// a sign, spaces, other bases, or a value above 2^64 - 1).
bool parse_count(const std::string& text, std::uint64_t& value);

/// Parses args (without the program name) into the options added to app; throws
/// usage_error with a one-line reason. Returns false when --help or --version was given
/// (nothing is printed: help_text(app) gives the help).
bool parse_arguments(CLI::App& app, const std::vector<std::string>& args);

/// Parses argv. Returns -1 when the program should go on; otherwise the exit status after
/// printing what was asked: 0 after --help (to standard output) or --version, 2 after a
/// usage error, printed as "PROGRAM: reason (see PROGRAM --help)" on standard error.
int parse_command_line(CLI::App& app, int argc, char** argv, const std::string& program);

/// The --help text of app.
std::string help_text(const CLI::App& app);

}  // namespace face_fit_apps

#endif
