// face-fit: fits the face model to landmark files from the shell. See help_text() for the
// inputs, options and output.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "atomic_file.h"
#include "face_fit/face_fit.h"
#include "fit_record.h"
#include "landmark_input.h"
#include "options.h"
#include "tool_options.h"
#include "svg.h"

#ifndef FACE_FIT_TOOLS_VERSION
#error "FACE_FIT_TOOLS_VERSION must be defined by the build"
#endif

using namespace face_fit_tools;

namespace {

const char* const program = "face-fit";

// Reads a whole file, or standard input for "-"; an empty optional with errno set on failure.
std::optional<std::string> read_all(const std::string& name) {
    std::FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string text;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(f);
    const int saved = errno;
    if (f != stdin) std::fclose(f);
    if (failed) {
        errno = saved;
        return std::nullopt;
    }
    return text;
}

// Where the records go: standard output, or a file renamed into place at the end.
class record_sink {
public:
    bool open(const std::string& path) {
        if (path.empty()) return true;
        to_file_ = true;
        return file_.open(path);
    }
    bool write(const std::string& text) {
        if (to_file_) return file_.write(text);
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    }
    bool finish() {
        if (to_file_) return file_.commit();
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

private:
    bool to_file_ = false;
    atomic_file file_;
};

// A progress line on standard error, when it is a terminal and the run is long.
class progress {
public:
    explicit progress(int total) : total_(total), shown_(total >= 200 && isatty(STDERR_FILENO)) {}
    void update(int done) {
        if (shown_ && (done % 50 == 0 || done == total_)) {
            std::fprintf(stderr, "\r%s: %d/%d frames", program, done, total_);
            line_open_ = true;
        }
    }
    void end() {
        if (line_open_) std::fputc('\n', stderr);
        line_open_ = false;
    }

private:
    int total_;
    bool shown_;
    bool line_open_ = false;
};

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};

}  // namespace

int main(int argc, char** argv) {
    cli_options options;
    {
        auto app = make_app(options);
        if (const int code = parse_command_line(*app, argc, argv, program); code >= 0) return code;
        try {
            check_options(options);
        } catch (const usage_error& e) {
            std::fprintf(stderr, "%s: %s (see %s --help)\n", program, e.what(), program);
            return 2;
        }
    }

    // Read every input first, up to the first bad one, so that the total is known for the
    // picture names and the progress line. Its message is printed after the frames before it.
    std::vector<landmark_file> files;
    std::string input_problem;
    int total = 0;
    for (const std::string& name : options.inputs) {
        const std::string source = name == "-" ? "<stdin>" : name;
        const auto text = read_all(name);
        if (!text) {
            input_problem = source + ": cannot read: " + std::strerror(errno);
            break;
        }
        files.push_back(read_landmarks(*text, source, detect_format(name, *text)));
        total += static_cast<int>(files.back().frames.size());
        if (files.back().error) {
            input_problem = source + ":" + std::to_string(files.back().error->line) + ": " +
                            files.back().error->what();
            break;
        }
    }

    std::unique_ptr<face_fit_fitter, fitter_deleter> fitter(face_fit_create());
    if (!fitter || face_fit_initial(fitter.get(), nullptr) != 0) {
        std::fprintf(stderr, "%s: the fitter could not be made ready\n", program);
        return 1;
    }

    record_sink sink;
    if (!sink.open(options.out.output)) {
        std::fprintf(stderr, "%s: %s: cannot create: %s\n", program, options.out.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    bool write_ok = true;
    if (options.out.format == record_format::csv) write_ok = sink.write(csv_header() + "\n");

    std::string fit_problem;
    progress meter(total);
    int done = 0;
    for (const landmark_file& file : files) {
        face_fit_clear(fitter.get());
        for (const landmark_frame& frame : file.frames) {
            const std::string where = frame.source + ":" + std::to_string(frame.line) + ": ";
            if (options.reset) face_fit_clear(fitter.get());
            const int width = frame.width ? frame.width : options.width;
            const int height = frame.width ? frame.height : options.height;
            if (width <= 0 || height <= 0) {
                fit_problem = where + "no image size in the input: give --size WIDTHxHEIGHT";
                break;
            }
            fit_result result;
            if (!fit_frame(fitter.get(), frame.points.data(), width, height, options.fit.iterations,
                           options.fit.landmark_set == FACE_FIT_LANDMARKS_ALL, result)) {
                fit_problem = where + "the fitter refused the frame (its fit is not finite: extreme or degenerate landmarks)";
                break;
            }
            record_context context{frame.source, frame.index, width, height, {}};
            if (write_ok) {
                write_ok = sink.write((options.out.format == record_format::csv
                                           ? csv_record(context, result)
                                           : json_record(context, result)) +
                                      "\n");
            }
            if (!options.svg.empty()) {
                const std::string path = numbered_path(options.svg, done, total);
                if (!write_file_atomically(path, svg_picture(context, result))) {
                    fit_problem = path + ": cannot write the picture: " + std::strerror(errno);
                    break;
                }
            }
            meter.update(++done);
        }
        if (!fit_problem.empty()) break;
    }
    meter.end();

    const std::string& problem = fit_problem.empty() ? input_problem : fit_problem;
    if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    if (!write_ok || !sink.finish()) {
        std::fprintf(stderr, "%s: %s: write failed: %s\n", program,
                     options.out.output.empty() ? "standard output" : options.out.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return problem.empty() ? 0 : 1;
}
