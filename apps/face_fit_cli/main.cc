// face-fit: fits the face model to landmark files and streams from the shell. See the
// --help text for the inputs, options and output.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "atomic_file.h"
#include "byte_stream.h"
#include "face_fit/face_fit.h"
#include "fit_record.h"
#include "landmark_input.h"
#include "messages.h"
#include "neutral_pose.h"
#include "options.h"
#include "record_fields.h"
#include "svg.h"
#include "tool_options.h"

using namespace face_fit_apps;

namespace {

const char* const program = "face-fit";
constexpr int exit_out_of_memory = 3;

// Where the records go: standard output, flushed after every record so that a pipe sees
// each answer at once, or a file put in place only when the whole run succeeded (also
// flushed per record, to its unnamed temporary file).
class record_sink {
public:
    bool open(const std::string& path) {
        if (path.empty()) return true;
        to_file_ = true;
        return file_.open(path);
    }
    bool write(const std::string& text) {
        if (to_file_) return file_.write(text) && file_.flush();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
               std::fflush(stdout) == 0;
    }
    bool commit() {
        if (to_file_) return file_.commit();
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }
    void abandon() {
        if (to_file_) file_.abandon();
    }

private:
    bool to_file_ = false;
    atomic_file file_;
};

// The input that writing to out would replace (a regular file that is the same file, by
// device and inode: also through a hard or symbolic link), or nullopt.
std::optional<std::string> input_replaced_by(const std::vector<std::string>& inputs,
                                             const std::string& out_path) {
    if (out_path.empty()) return std::nullopt;
    struct stat out;
    if (stat(out_path.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return std::nullopt;
    for (const std::string& name : inputs) {
        struct stat in;
        const int r = name == "-" ? fstat(STDIN_FILENO, &in) : stat(name.c_str(), &in);
        if (r == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            return name == "-" ? std::string("standard input") : name;
        }
    }
    return std::nullopt;
}

// The pictures: one file for a single frame, a numbered series for more. The count is not
// known while streaming, so the first picture is held until a second frame comes or the
// run ends.
class picture_series {
public:
    picture_series(std::string path, const std::vector<std::string>& inputs)
        : path_(std::move(path)), inputs_(inputs) {}
    bool enabled() const { return !path_.empty(); }
    /// Writes (or holds) the next picture; false with a message on failure.
    bool add(std::string svg, std::string& problem) {
        if (count_ == 0) {
            held_ = std::move(svg);
            ++count_;
            return true;
        }
        if (count_ == 1 && !write(numbered_path(path_, 0, 2), held_, problem)) return false;
        held_.clear();
        return write(numbered_path(path_, count_++, 2), svg, problem);
    }
    /// Writes a held single picture under the plain name.
    bool finish(std::string& problem) {
        if (count_ != 1 || held_.empty()) return true;
        const bool ok = write(path_, held_, problem);
        held_.clear();
        return ok;
    }

private:
    bool write(const std::string& path, const std::string& svg, std::string& problem) const {
        // The numbered names are known only now: none may replace an input.
        if (const auto same = input_replaced_by(inputs_, path)) {
            problem = path + ": the picture would replace the input " + *same;
            return false;
        }
        if (write_file_atomically(path, svg)) return true;
        check_memory(errno);
        problem = path + ": cannot write the picture: " + std::strerror(errno);
        return false;
    }
    std::string path_;
    const std::vector<std::string>& inputs_;
    std::string held_;
    int count_ = 0;
};

// A progress line on standard error when it is a terminal.
class progress {
public:
    progress() : shown_(isatty(STDERR_FILENO)) {}
    void update(int done) {
        if (shown_ && done % 100 == 0) {
            std::fprintf(stderr, "\r%s: %d frames", program, done);
            line_open_ = true;
        }
    }
    void end() {
        if (line_open_) std::fputc('\n', stderr);
        line_open_ = false;
    }

private:
    bool shown_;
    bool line_open_ = false;
};

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};

int run(const cli_options& options) {
    for (const std::string* out : {&options.out.output, &options.svg}) {
        if (const auto same = input_replaced_by(options.inputs, *out)) {
            say("%s: %s is also the output file %s: write to another file\n", program,
                same->c_str(), out->c_str());
            return 2;
        }
    }
    if (!options.svg.empty() && !options.out.output.empty() &&
        same_file(options.svg, options.out.output)) {
        say("%s: --svg and --output name the same file %s: choose two\n", program,
            options.svg.c_str());
        return 2;
    }
    // The output first, so that a bad --output is found before any work.
    record_sink sink;
    if (!sink.open(options.out.output)) {
        check_memory(errno);
        say("%s: %s: cannot create: %s\n", program, options.out.output.c_str(),
            std::strerror(errno));
        return 1;
    }
    std::unique_ptr<face_fit_fitter, fitter_deleter> fitter(face_fit_create());
    // With a handle that exists and no argument to check, only memory can fail these.
    if (!fitter || face_fit_initial(fitter.get(), nullptr) != 0) throw std::bad_alloc();
    const face_fit_options fit_options = options.fit.options();
    neutral_after neutral(options.fit.neutral_frames);  // per file (per frame with --reset)
    const bool csv = options.out.format == record_format::csv;
    bool write_ok = !csv || sink.write(csv_header() + "\n");

    std::string problem;
    picture_series pictures(options.svg, options.inputs);
    progress meter;
    int done = 0;
    for (const std::string& name : options.inputs) {
        if (!write_ok || !problem.empty()) break;
        const std::string source = name == "-" ? "<stdin>" : name;
        const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            check_memory(errno);
            problem = source + ": cannot read: " + std::strerror(errno);
            break;
        }
        byte_stream in(fd);
        // Each file is a sequence of its own: a clear that failed would carry the last
        // file's face over.
        if (face_fit_clear(fitter.get()) != 0) throw std::bad_alloc();
        neutral.restart();
        try {
            landmark_reader reader(in, source, detect_format(name, in));
            landmark_frame frame;
            while (write_ok && reader.next(frame)) {
                const std::string where = source + ":" + std::to_string(frame.line) + ": ";
                if (options.reset) {
                    if (face_fit_clear(fitter.get()) != 0) throw std::bad_alloc();
                    neutral.restart();
                }
                const int width = frame.width ? frame.width : options.width;
                const int height = frame.width ? frame.height : options.height;
                if (width <= 0 || height <= 0) {
                    problem = where + "no image size in the input: give --size WIDTHxHEIGHT";
                    break;
                }
                fit_result result;
                const int32_t status = fit_frame(fitter.get(), fit_options, frame.points.data(),
                                                 width, height, result);
                if (status == FACE_FIT_OUT_OF_MEMORY) throw std::bad_alloc();
                if (status != FACE_FIT_OK) {
                    problem =
                        where + "the fitter refused the frame: " + face_fit_status_text(status);
                    break;
                }
                neutral.add(fitter.get(), status, &result.full);
                record_context context{source, frame.index, width, height, {}, frame.id};
                write_ok = sink.write(
                    (csv ? csv_record(context, result) : json_record(context, result)) + "\n");
                if (pictures.enabled() && !pictures.add(svg_picture(context, result), problem)) {
                    break;
                }
                meter.update(++done);
            }
        } catch (const input_error& e) {
            problem = source + ":" + std::to_string(e.line) + ": " + e.what();
        }
        if (fd != STDIN_FILENO) close(fd);
    }
    meter.end();
    // The picture of a single frame fitted, also when a later input failed.
    std::string picture_problem;
    if (!pictures.finish(picture_problem) && problem.empty()) problem = picture_problem;

    if (!problem.empty()) {
        say("%s: %s\n", program, problem.c_str());
        sink.abandon();
        return 1;
    }
    if (!write_ok || !sink.commit()) {
        check_memory(errno);
        say("%s: %s: write failed: %s\n", program,
            options.out.output.empty() ? "standard output" : options.out.output.c_str(),
            std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        cli_options options;
        {
            auto app = make_app(options);
            if (const int code = parse_command_line(*app, argc, argv, program); code >= 0) {
                return code;
            }
            try {
                check_options(options);
            } catch (const usage_error& e) {
                say("%s: %s (see %s --help)\n", program, e.what(), program);
                return 2;
            }
        }
        return run(options);
    } catch (const std::bad_alloc&) {
        // Everything in flight has been released on the way here; an --output file is left
        // as it was.
        std::fprintf(stderr, "%s: out of memory\n", program);
        return exit_out_of_memory;
    }
}
