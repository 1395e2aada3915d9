// JSON for the tools: the writer's pieces (strings, numbers, arrays of numbers) and a small
// strict reader (RFC 8259) for landmark files: values with the line they start
// on, so that a caller can name the line of a bad frame. It reads from a byte_stream one
// value at a time and never looks past the end of the value it returns, so records on a pipe
// are read as they arrive. Limits keep hostile input from exhausting the stack or memory:
// nesting depth, and the values and string bytes of one top-level value.
#ifndef FACE_FIT_APPS_JSON_H
#define FACE_FIT_APPS_JSON_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "input_error.h"

namespace face_fit_apps {

struct json_value {
    enum class kind { null, boolean, number, string, array, object };

    kind type = kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;                                         // string value, or a
                                                              // number as written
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
    /// At most this many values (numbers, strings, ... and containers) in one top-level value.
    static constexpr long max_values = 1L << 20;
    /// At most this many bytes of strings and number text in one top-level value.
    static constexpr long max_text_bytes = 64L << 20;

    /// Reads from in, which must outlive the reader.
    explicit json_reader(byte_stream& in) : in_(&in) {}
    /// Reads a text in memory (copied).
    explicit json_reader(std::string_view text)
        : owned_(std::make_unique<byte_stream>(text)), in_(owned_.get()) {}

    /// Skips white space; true when only white space is left.
    bool at_end();
    /// The next character after white space, or '\0' at the end.
    char peek();
    /// Skips white space and consumes c, or throws naming what was found instead.
    void expect(char c);
    /// Consumes c after white space when it is next; true when it was.
    bool accept(char c);
    /// Reads one complete value.
    json_value read_value();
    /// The current line, starting at 1.
    int line() const { return line_; }

private:
    json_value read_value(int depth);
    void skip_space();
    [[noreturn]] void fail(const std::string& message) const;
    std::string found();
    std::string read_string();
    double read_number(std::string& text);
    void read_word(std::string_view word);
    void count_text(std::size_t bytes);

    std::unique_ptr<byte_stream> owned_;
    byte_stream* in_;
    int line_ = 1;
    long values_ = 0, text_bytes_ = 0;
};

/// A JSON string literal, quotes included; bytes that are not valid UTF-8 become U+FFFD.
std::string json_string(const std::string& text);
/// A number as JSON: `digits` significant digits (nine read a float back exactly), or null
/// when not finite.
std::string json_number(double value, int digits = 9);
/// values[0 .. count) as a JSON array of json_number(value, digits).
std::string json_numbers(const float* values, std::size_t count, int digits = 9);
/// text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(const std::string& text);

}  // namespace face_fit_apps

#endif
