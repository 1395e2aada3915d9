// Helpers for the tool tests: files, a scratch folder per test, running a program.
#ifndef FACE_FIT_APPS_TESTS_TEST_SUPPORT_H
#define FACE_FIT_APPS_TESTS_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "face_fit/face_fit.h"

namespace face_fit_apps::testing {

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};
using fitter_ptr = std::unique_ptr<face_fit_fitter, fitter_deleter>;

/// A new fitter, made ready.
inline fitter_ptr ready_fitter() {
    fitter_ptr fitter(face_fit_create());
    EXPECT_EQ(face_fit_initial(fitter.get(), nullptr), 0);
    return fitter;
}

/// What the library's fit (face_fit_fit) gives for one frame: the reference that the
/// tools' exact mode (--landmarks visible-half --no-robust) is held to.
struct plain_fit {
    std::array<float, 4> rotation{};
    float error = 0.0f;
    std::array<float, 136> fitted{};   // the landmark array after the fit
    std::array<float, 136> frontal{};  // NaN at landmarks not used
    std::vector<int> used;             // where the fit wrote a frontal point
};

/// face_fit_fit on one frame (the name the C API and Python give the plain fit); false
/// when the fitter refused it.
inline bool fit(face_fit_fitter* fitter, const float* points, int width, int height,
                int iterations, bool all_landmarks, plain_fit& out) {
    plain_fit r;
    for (int k = 0; k < 136; ++k) r.fitted[k] = points[k];
    r.frontal.fill(std::numeric_limits<float>::quiet_NaN());
    if (face_fit_fit(fitter, r.rotation.data(), r.frontal.data(), &r.error, width, height,
                     r.fitted.data(), iterations, all_landmarks ? 1 : 0) != 0) {
        return false;
    }
    for (int k = 0; k < 68; ++k) {
        if (!std::isnan(r.frontal[2 * k])) r.used.push_back(k);
    }
    out = std::move(r);
    return true;
}

/// 136 floats as an array, for comparisons.
inline std::array<float, 136> points_of(const float* p) {
    std::array<float, 136> out{};
    for (int k = 0; k < 136; ++k) out[k] = p[k];
    return out;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::filesystem::path landmark_dir() {
    return std::filesystem::path(FACE_FIT_TEST_DATA_DIR) / "landmarks";
}

/// The real landmark sets committed with the tests, without extension.
inline std::vector<std::string> real_sets() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(landmark_dir())) {
        if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// An empty folder for the running test, removed when it ends.
class scratch_dir {
public:
    scratch_dir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() /
                ("face_fit_apps_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~scratch_dir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// The names of the files in dir, sorted.
inline std::vector<std::string> names_in(const scratch_dir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct run_result {
    int exit_code = -1;  // -1 when the program did not exit normally (a signal)
    std::string out, err;
};

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

/// Runs program with args in a shell, standard input from stdin_file when given.
inline run_result run(const std::string& program, const std::vector<std::string>& args,
                      const scratch_dir& dir, const std::string& stdin_file = "") {
    std::string command = shell_quote(program);
    for (const auto& a : args) command += " " + shell_quote(a);
    const auto out = dir / "run.stdout", err = dir / "run.stderr";
    command += " <" + shell_quote(stdin_file.empty() ? "/dev/null" : stdin_file);
    command += " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    const int status = std::system(command.c_str());
    run_result r;
    if (status != -1 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_text(out);
    r.err = read_text(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

/// A program running with pipes to its standard input and output (standard error goes to
/// err_file), for tests that talk to it while it runs.
class child_process {
public:
    child_process(const std::string& program, const std::vector<std::string>& args,
                  const std::string& err_file) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }
    ~child_process() {
        close_input();
        if (from_child_ >= 0) close(from_child_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool write(const std::string& text) {
        return ::write(to_child_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void close_input() {
        if (to_child_ >= 0) close(to_child_);
        to_child_ = -1;
    }
    /// The next line of its output (without the newline), waiting up to timeout_ms; false
    /// when none came in time or the output ended.
    bool read_line(std::string& line, int timeout_ms = 30000) {
        while (true) {
            const auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            pollfd p{from_child_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return false;
            char buffer[65536];
            const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    /// Waits for it to end: the exit status, or -signal when a signal ended it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1;
    bool waited_ = false;
    std::string pending_;
};

/// Runs a shell script; the exit status (-1 when a signal ended the shell).
inline int run_shell(const std::string& script) {
    const int status = std::system(script.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The cells of a CSV row (quoted cells unquoted).
inline std::vector<std::string> csv_cells(const std::string& line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (c == '"') {
            if (quoted && k + 1 < line.size() && line[k + 1] == '"') {
                cells.back() += '"';
                ++k;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace face_fit_apps::testing

#endif
