// Helpers for the tool tests: files, a scratch folder per test, running a program.
#ifndef FACE_FIT_APPS_TESTS_TEST_SUPPORT_H
#define FACE_FIT_APPS_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace face_fit_tools::testing {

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

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace face_fit_tools::testing

#endif
