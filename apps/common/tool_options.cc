#include "tool_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

#include <CLI/CLI.hpp>

#include "messages.h"

namespace face_fit_apps {

namespace {

struct landmark_set_entry {
    const char* name;
    int value;
};
constexpr landmark_set_entry landmark_sets[] = {
    {"auto", FACE_FIT_LANDMARKS_AUTO},
    {"visible-half", FACE_FIT_LANDMARKS_VISIBLE_HALF},
    {"all", FACE_FIT_LANDMARKS_ALL},
    {"inner", FACE_FIT_LANDMARKS_INNER},
};

// --neutral-after: more frames than this would only be a mistake (an hour at 25 fps).
constexpr int max_neutral_frames = 90000;

bool parse_int(const std::string& text, int& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parse_positive_float(const std::string& text, float& value) {
    float v = 0.0f;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
        !std::isfinite(v) || !(v > 0.0f)) {
        return false;
    }
    value = v;
    return true;
}

bool parse_finite_float(const std::string& text, float& value) {
    float v = 0.0f;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
        !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

}  // namespace

bool parse_count(const std::string& text, std::uint64_t& value) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    value = v;
    return true;
}

CLI::Option* value_option(CLI::App& app, const std::string& names, const std::string& what,
                          const std::string& value_name,
                          std::function<std::string(const std::string&)> set) {
    CLI::Option* option = app.add_option_function<std::string>(
        names,
        [set, names](const std::string& value) {
            const std::string problem = set(value);
            if (!problem.empty()) throw CLI::ValidationError(problem);
        },
        what);
    option->type_name(value_name);
    return option;
}

face_fit_options fit_settings::options() const {
    face_fit_options o{};
    face_fit_default_options(&o, sizeof o);  // the library's defaults for fields not set here
    o.struct_size = sizeof o;
    o.iterations = iterations;
    o.landmark_set = landmark_set;
    o.robust = robust ? 1 : 0;
    o.weights = nullptr;
    o.focal_length = focal_length;
    o.has_principal_point = has_principal_point ? 1 : 0;
    o.principal_point[0] = principal_point[0];
    o.principal_point[1] = principal_point[1];
    return o;
}

const char* landmark_set_name(int landmark_set) {
    for (const auto& e : landmark_sets) {
        if (e.value == landmark_set) return e.name;
    }
    return "unknown";
}

bool parse_landmark_set(const std::string& name, int& landmark_set) {
    for (const auto& e : landmark_sets) {
        if (name == e.name) {
            landmark_set = e.value;
            return true;
        }
    }
    return false;
}

namespace {

// An option with a whole number from 0 to max, stored in out; the error text says the name
// wants `wants` in that range.
CLI::Option* whole_number_option(CLI::App& app, const std::string& name, const std::string& what,
                                 const std::string& value_name, const std::string& wants, int max,
                                 int& out) {
    return value_option(app, name, what, value_name,
                        [name, wants, max, &out](const std::string& v) -> std::string {
                            int n = -1;
                            if (!parse_int(v, n) || n < 0 || n > max) {
                                return name + " wants " + wants + " from 0 to " +
                                       std::to_string(max) + ", not '" + v + "'";
                            }
                            out = n;
                            return "";
                        });
}

}  // namespace

void add_fit_options(CLI::App& app, fit_settings& s) {
    const std::string group = "Fitting";
    whole_number_option(app, "--iterations",
                        "identity refinement iterations per frame, 0 to " +
                            std::to_string(FACE_FIT_MAX_ITERATIONS) +
                            " (default 3; 0 fits the expression only)",
                        "N", "an integer", FACE_FIT_MAX_ITERATIONS, s.iterations)
        ->group(group);
    value_option(app, "--landmarks",
                 "the landmarks fitted: auto (default: all 68, the far side's jaw contour "
                 "fading out as the head turns, gone at 30 degrees of yaw), visible-half "
                 "(17..67 and the jaw half turned towards the camera, as the library's fit), "
                 "all, inner (17..67)",
                 "SET",
                 [&s](const std::string& v) -> std::string {
                     if (!parse_landmark_set(v, s.landmark_set)) {
                         return "--landmarks wants auto, visible-half, all or inner, not '" + v +
                                "'";
                     }
                     return "";
                 })
        ->group(group);
    app.add_flag_callback(
           "--all-landmarks", [&s] { s.landmark_set = FACE_FIT_LANDMARKS_ALL; },
           "the same as --landmarks all")
        ->disable_flag_override()
        ->group(group);
    app.add_flag_callback(
           "--no-robust", [&s] { s.robust = false; },
           "plain least squares: no down-weighting of outlying landmarks (with --landmarks "
           "visible-half, the library's fit exactly)")
        ->disable_flag_override()
        ->group(group);
    value_option(app, "--focal",
                 "camera focal length in pixels, for the camera-frame pose (default: the "
                 "image width, assumed and said in focal_assumed)",
                 "PX",
                 [&s](const std::string& v) -> std::string {
                     if (!parse_positive_float(v, s.focal_length)) {
                         return "--focal wants a positive number of pixels, not '" + v + "'";
                     }
                     return "";
                 })
        ->group(group);
    whole_number_option(
        app, "--neutral-after",
        "per sequence (face-fit: each file; face-fit-dlib: each track), the median "
        "rotation of its first N plausible frames becomes its neutral pose (looking "
        "straight ahead): the frames after them carry has_neutral and relative_yaw, "
        "relative_pitch, relative_roll from it; a new sequence starts again "
        "(default 0: off)",
        "N", "a number of frames", max_neutral_frames, s.neutral_frames)
        ->group(group);
    value_option(app, "--principal",
                 "the camera's principal point in pixels (default: the image centre)", "X,Y",
                 [&s](const std::string& v) -> std::string {
                     const auto comma = v.find(',');
                     if (comma == std::string::npos ||
                         !parse_finite_float(v.substr(0, comma), s.principal_point[0]) ||
                         !parse_finite_float(v.substr(comma + 1), s.principal_point[1])) {
                         return "--principal wants X,Y in pixels, e.g. 320,240, not '" + v + "'";
                     }
                     s.has_principal_point = true;
                     return "";
                 })
        ->group(group);
}

void add_output_options(CLI::App& app, output_settings& s) {
    const std::string group = "Output";
    value_option(app, "-o,--output",
                 "write the records to FILE instead of standard output; FILE is replaced "
                 "only when the run succeeds, and never holds half a record",
                 "FILE",
                 [&s](const std::string& v) -> std::string {
                     if (v.empty()) return "--output needs a file name";
                     s.output = v;
                     return "";
                 })
        ->group(group);
    value_option(app, "--format",
                 "json (default: one JSON object per line) or csv (a header row, then one "
                 "row per record)",
                 "json|csv",
                 [&s](const std::string& v) -> std::string {
                     if (v == "json") {
                         s.format = record_format::json;
                     } else if (v == "csv") {
                         s.format = record_format::csv;
                     } else {
                         return "--format wants json or csv, not '" + v + "'";
                     }
                     return "";
                 })
        ->group(group);
}

void add_version_flag(CLI::App& app, const std::string& program, const std::string& version) {
    app.set_version_flag("--version",
                         program + " " + version + " (library " + face_fit_version() + ")",
                         "the versions of the tool and of the library");
}

namespace {

// CLI11's messages for its own errors, made one line without a trailing period or newline.
std::string one_line(const CLI::Error& e) {
    std::string text = e.what();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace

bool parse_arguments(CLI::App& app, const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success&) {
        return false;
    } catch (const CLI::ParseError& e) {
        throw usage_error(one_line(e));
    }
    return true;
}

int parse_command_line(CLI::App& app, int argc, char** argv, const std::string& program) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(help_text(app).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::Success&) {
        return 0;
    } catch (const CLI::ParseError& e) {
        say("%s: %s (see %s --help)\n", program.c_str(), one_line(e).c_str(), program.c_str());
        return 2;
    }
    return -1;
}

std::string help_text(const CLI::App& app) { return app.help(); }

}  // namespace face_fit_apps
