// A small strict JSON reader (RFC 8259) for landmark files: values with the line they start
// on, so that a caller can name the line of a bad frame. Nesting is limited so that hostile
// input cannot exhaust the stack.
#ifndef FACE_FIT_APPS_JSON_H
#define FACE_FIT_APPS_JSON_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input_error.h"

namespace face_fit_tools {

struct json_value {
    enum class kind { null, boolean, number, string, array, object };

    kind type = kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;                                         // string value
    std::vector<json_value> items;                            // array elements
    std::vector<std::pair<std::string, json_value>> members;  // object members, in order
    int line = 0;                                             // where the value starts

    /// The member named key of an object, or nullptr; the last one when a key repeats.
    const json_value* find(std::string_view key) const;
};

/// Reads JSON values one after another from a text; throws input_error naming the line on
/// the first syntax error.
class json_reader {
public:
    static constexpr int max_depth = 64;

    explicit json_reader(std::string_view text) : text_(text) {}

    /// Skips white space; true when only white space is left.
    bool at_end();
    /// The next character after white space, or '\0' at the end.
    char peek();
    /// Skips white space and consumes c, or throws naming what was found instead.
    void expect(char c);
    /// Consumes c after white space when it is next; true when it was.
    bool accept(char c);
    /// Reads one complete value.
    json_value read_value() { return read_value(0); }
    /// The current line, starting at 1.
    int line() const { return line_; }

private:
    json_value read_value(int depth);
    void skip_space();
    [[noreturn]] void fail(const std::string& message) const;
    std::string found() const;
    std::string read_string();
    double read_number();
    void read_word(std::string_view word);

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

}  // namespace face_fit_tools

#endif
