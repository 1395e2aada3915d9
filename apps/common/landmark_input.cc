#include "landmark_input.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json.h"

namespace face_fit_tools {

namespace {

std::string_view trim(std::string_view s) {
    const char* space = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(space);
    return s.substr(first, last - first + 1);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t k = 0; k < suffix.size(); ++k) {
        char c = s[s.size() - suffix.size() + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[k]) return false;
    }
    return true;
}

// Quotes a token for a message, shortened so that a binary file cannot flood the terminal.
std::string quoted(std::string_view token) {
    std::string out = "'";
    for (std::size_t k = 0; k < token.size() && k < 40; ++k) {
        const unsigned char c = static_cast<unsigned char>(token[k]);
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    if (token.size() > 40) out += "...";
    return out + "'";
}

// Splits a text into lines, keeping the 1-based number of each.
class line_cursor {
public:
    explicit line_cursor(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ > text_.size() || (pos_ == text_.size() && number_ > 0)) return false;
        const auto end = text_.find('\n', pos_);
        const auto stop = end == std::string_view::npos ? text_.size() : end;
        line = text_.substr(pos_, stop - pos_);
        unterminated_ = end == std::string_view::npos && !line.empty();
        pos_ = stop + 1;
        ++number_;
        return true;
    }
    int number() const { return number_; }
    /// The line just read is the last one and has no newline: the file may be cut off.
    bool unterminated() const { return unterminated_; }

private:
    std::string_view text_;
    bool unterminated_ = false;
    std::size_t pos_ = 0;
    int number_ = 0;
};

std::vector<std::string_view> split_space(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (true) {
        pos = line.find_first_not_of(" \t\r\f\v", pos);
        if (pos == std::string_view::npos) break;
        auto end = line.find_first_of(" \t\r\f\v", pos);
        if (end == std::string_view::npos) end = line.size();
        tokens.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return tokens;
}

void read_pts(std::string_view text, const std::string& source, landmark_file& out) {
    landmark_frame frame;
    frame.source = source;
    line_cursor lines(text);
    std::string_view line;
    bool opened = false;
    // Header: "key: value" lines up to the '{' that opens the points.
    while (lines.next(line)) {
        const auto content = trim(line);
        if (content.empty()) continue;
        if (frame.line == 0) frame.line = lines.number();
        if (content == "{") {
            opened = true;
            break;
        }
        const auto colon = content.find(':');
        if (colon == std::string_view::npos) {
            throw input_error(lines.number(),
                              "expected a header line 'key: value' or '{', found " +
                                  quoted(content));
        }
        if (trim(content.substr(0, colon)) == "n_points") {
            const auto count = trim(content.substr(colon + 1));
            if (count != "68") {
                throw input_error(lines.number(), "wrong point count: n_points is " +
                                                      quoted(count) + ", expected 68");
            }
        }
    }
    if (!opened) throw input_error(lines.number(), "short file: no '{' opening the points");
    int count = 0;
    while (lines.next(line)) {
        const auto content = trim(line);
        if (content.empty()) continue;
        if (content == "}") {
            if (count != landmark_count) {
                throw input_error(lines.number(), "wrong point count: " +
                                                      std::to_string(count) +
                                                      " points, expected 68");
            }
            // Only white space may follow.
            while (lines.next(line)) {
                if (!trim(line).empty()) {
                    throw input_error(lines.number(),
                                      "unexpected text after the closing '}': " +
                                          quoted(trim(line)));
                }
            }
            out.frames.push_back(frame);
            return;
        }
        const auto tokens = split_space(content);
        if (lines.unterminated()) {
            throw input_error(lines.number(), "short file: cut off at point " +
                                                  std::to_string(count) + " of 68");
        }
        if (tokens.size() != 2) {
            throw input_error(lines.number(), "expected two numbers 'x y', found " +
                                                  quoted(content));
        }
        if (count == landmark_count) {
            throw input_error(lines.number(), "wrong point count: more than 68 points");
        }
        for (int k = 0; k < 2; ++k) {
            if (!parse_float(tokens[k], frame.points[2 * count + k])) {
                throw input_error(lines.number(), "not a finite number: " + quoted(tokens[k]));
            }
        }
        ++count;
    }
    throw input_error(lines.number(), "short file: " + std::to_string(count) +
                                          " of 68 points and no closing '}'");
}

void read_csv(std::string_view text, const std::string& source, landmark_file& out) {
    line_cursor lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const auto content = trim(line);
        if (content.empty() || content[0] == '#') continue;
        std::vector<std::string_view> fields;
        std::size_t pos = 0;
        while (true) {
            const auto comma = content.find(',', pos);
            fields.push_back(trim(content.substr(pos, comma == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : comma - pos)));
            if (comma == std::string_view::npos) break;
            pos = comma + 1;
        }
        if (fields.size() != 2 * landmark_count && fields.size() != 2 * landmark_count + 2) {
            if (lines.unterminated()) {
                throw input_error(lines.number(), "short file: the last row is cut off after " +
                                                      std::to_string(fields.size()) + " fields");
            }
            throw input_error(lines.number(),
                              "wrong point count: " + std::to_string(fields.size()) +
                                  " fields, expected 136 (68 points) or 138 (width, height "
                                  "and 68 points)");
        }
        landmark_frame frame;
        frame.source = source;
        frame.line = lines.number();
        frame.index = static_cast<int>(out.frames.size());
        std::size_t first = 0;
        if (fields.size() == 2 * landmark_count + 2) {
            if (!parse_dimension(fields[0], frame.width) ||
                !parse_dimension(fields[1], frame.height)) {
                throw input_error(lines.number(),
                                  "width and height must be positive integers, found " +
                                      quoted(fields[0]) + " and " + quoted(fields[1]));
            }
            first = 2;
        }
        for (std::size_t k = 0; k < 2 * landmark_count; ++k) {
            if (!parse_float(fields[first + k], frame.points[k])) {
                throw input_error(lines.number(), "field " + std::to_string(first + k + 1) +
                                                      ": not a finite number: " +
                                                      quoted(fields[first + k]));
            }
        }
        out.frames.push_back(frame);
    }
}

landmark_frame frame_from_json(const json_value& value, const std::string& source, int index) {
    if (value.type != json_value::kind::object) {
        throw input_error(value.line, "expected a frame object {\"width\", \"height\", "
                                      "\"landmarks\"}");
    }
    landmark_frame frame;
    frame.source = source;
    frame.line = value.line;
    frame.index = index;
    const json_value* width = value.find("width");
    const json_value* height = value.find("height");
    if ((width == nullptr) != (height == nullptr)) {
        throw input_error(value.line, "a frame gives only one of \"width\" and \"height\"");
    }
    if (width) {
        const auto dimension = [&](const json_value& v, const char* name) {
            const double d = v.number;
            if (v.type != json_value::kind::number || d != std::floor(d) || d < 1 ||
                d > std::numeric_limits<int32_t>::max()) {
                throw input_error(v.line, std::string("\"") + name +
                                              "\" must be a positive integer");
            }
            return static_cast<int>(d);
        };
        frame.width = dimension(*width, "width");
        frame.height = dimension(*height, "height");
    }
    const json_value* points = value.find("landmarks");
    if (!points) throw input_error(value.line, "a frame has no \"landmarks\"");
    if (points->type != json_value::kind::array) {
        throw input_error(points->line, "\"landmarks\" must be an array of 136 numbers");
    }
    if (points->items.size() != 2 * landmark_count) {
        throw input_error(points->line, "wrong point count: \"landmarks\" has " +
                                            std::to_string(points->items.size()) +
                                            " numbers, expected 136 (68 points)");
    }
    for (std::size_t k = 0; k < points->items.size(); ++k) {
        const json_value& item = points->items[k];
        const double d = item.number;
        if (item.type != json_value::kind::number ||
            std::fabs(d) > std::numeric_limits<float>::max()) {
            throw input_error(item.line, "\"landmarks\" element " + std::to_string(k) +
                                             " is not a number in float range");
        }
        frame.points[k] = static_cast<float>(d);
    }
    return frame;
}

void read_json(std::string_view text, const std::string& source, landmark_file& out) {
    json_reader reader(text);
    if (reader.peek() == '[') {
        reader.expect('[');
        if (!reader.accept(']')) {
            do {
                out.frames.push_back(
                    frame_from_json(reader.read_value(), source, static_cast<int>(out.frames.size())));
            } while (reader.accept(','));
            reader.expect(']');
        }
        if (!reader.at_end()) {
            throw input_error(reader.line(), "unexpected text after the array of frames");
        }
        return;
    }
    // One frame object, or several one after another (one per line).
    while (!reader.at_end()) {
        out.frames.push_back(
            frame_from_json(reader.read_value(), source, static_cast<int>(out.frames.size())));
    }
}

}  // namespace

bool parse_float(std::string_view token, float& value) {
    if (!token.empty() && token[0] == '+') token.remove_prefix(1);
    if (token.empty() || !(std::isdigit(static_cast<unsigned char>(token[0])) ||
                           token[0] == '-' || token[0] == '.')) {
        return false;  // also keeps out "inf", "nan" and "+-1"
    }
    float parsed = 0.0f;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), parsed);
    if (result.ec != std::errc() || result.ptr != token.data() + token.size() ||
        !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

bool parse_dimension(std::string_view token, int& value) {
    int32_t parsed = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), parsed);
    if (token.empty() || result.ec != std::errc() || result.ptr != token.data() + token.size() ||
        parsed < 1) {
        return false;
    }
    value = parsed;
    return true;
}

input_format detect_format(std::string_view name, std::string_view text) {
    if (ends_with(name, ".pts")) return input_format::pts;
    if (ends_with(name, ".json") || ends_with(name, ".jsonl") || ends_with(name, ".ndjson")) {
        return input_format::json;
    }
    if (ends_with(name, ".csv")) return input_format::csv;
    const auto content = trim(text);
    if (!content.empty() && (content[0] == '{' || content[0] == '[')) return input_format::json;
    if (content.substr(0, 7) == "version" || content.substr(0, 8) == "n_points") {
        return input_format::pts;
    }
    return input_format::csv;
}

landmark_file read_landmarks(std::string_view text, const std::string& source,
                             input_format format) {
    landmark_file out;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
    try {
        switch (format) {
            case input_format::pts: read_pts(text, source, out); break;
            case input_format::json: read_json(text, source, out); break;
            case input_format::csv: read_csv(text, source, out); break;
        }
        if (out.frames.empty() && !out.error) {
            out.error = input_error(1, "short file: no landmark frames");
        }
    } catch (const input_error& e) {
        out.error = e;
    }
    return out;
}

}  // namespace face_fit_tools
