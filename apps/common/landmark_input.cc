#include "landmark_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "json.h"

namespace face_fit_apps {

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

constexpr std::size_t max_line_bytes = std::size_t(64) << 20;

// Reads a stream line by line, keeping the 1-based number of each. A carriage return that
// is followed by more text on the same line means old Mac line endings: refused as such,
// since such a file would otherwise read as one long line.
class line_reader {
public:
    explicit line_reader(byte_stream& in) : in_(in) {}
    bool next(std::string& line) {
        line.clear();
        if (in_.peek() < 0) {
            if (number_ > 0 || given_) return false;
            given_ = true;  // an empty input is one empty line
            number_ = 1;
            unterminated_ = false;
            return true;
        }
        ++number_;
        while (true) {
            const int c = in_.get();
            if (c < 0) {
                unterminated_ = !line.empty();
                return true;
            }
            if (c == '\n') {
                unterminated_ = false;
                return true;
            }
            if (c == '\r') {
                const int after = in_.peek();
                if (after >= 0 && after != '\n' && after != '\r') {
                    throw input_error(number_,
                                      "the lines end in a carriage return alone (old Mac line "
                                      "endings): convert the file to LF or CRLF line endings");
                }
            }
            if (line.size() >= max_line_bytes) {
                throw input_error(number_, "a line longer than 64 MiB");
            }
            line += static_cast<char>(c);
        }
    }
    int number() const { return number_; }
    /// The line just read is the last one and has no newline: the file may be cut off.
    bool unterminated() const { return unterminated_; }

private:
    byte_stream& in_;
    bool unterminated_ = false;
    bool given_ = false;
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

landmark_frame read_pts(line_reader& lines, const std::string& source) {
    landmark_frame frame;
    frame.source = source;
    std::string text;
    bool opened = false;
    // Header: "key: value" lines up to the '{' that opens the points.
    while (lines.next(text)) {
        const auto content = trim(text);
        if (content.empty()) continue;
        if (frame.line == 0) frame.line = lines.number();
        if (content == "{") {
            opened = true;
            break;
        }
        const auto colon = content.find(':');
        if (colon == std::string_view::npos) {
            throw input_error(lines.number(), "expected a header line 'key: value' or '{', found " +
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
    while (lines.next(text)) {
        const auto content = trim(text);
        if (content.empty()) continue;
        if (content == "}") {
            if (count != landmark_count) {
                throw input_error(lines.number(), "wrong point count: " + std::to_string(count) +
                                                      " points, expected 68");
            }
            // Only white space may follow.
            while (lines.next(text)) {
                if (!trim(text).empty()) {
                    throw input_error(lines.number(), "unexpected text after the closing '}': " +
                                                          quoted(trim(text)));
                }
            }
            return frame;
        }
        const auto tokens = split_space(content);
        if (lines.unterminated()) {
            throw input_error(lines.number(),
                              "short file: cut off at point " + std::to_string(count) + " of 68");
        }
        if (tokens.size() != 2) {
            throw input_error(lines.number(),
                              "expected two numbers 'x y', found " + quoted(content));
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
    throw input_error(lines.number(),
                      "short file: " + std::to_string(count) + " of 68 points and no closing '}'");
}

// Splits a CSV row into fields (RFC 4180 quoting: "a ""b""" is a "b"); fields outside quotes
// are trimmed. open_quote is set when the row ends inside a quoted field.
std::vector<std::string> csv_fields(std::string_view row, bool& open_quote) {
    std::vector<std::string> fields(1);
    bool quoted_field = false, in_quotes = false;
    std::string raw;
    for (std::size_t k = 0; k < row.size(); ++k) {
        const char c = row[k];
        if (in_quotes) {
            if (c == '"' && k + 1 < row.size() && row[k + 1] == '"') {
                fields.back() += '"';
                ++k;
            } else if (c == '"') {
                in_quotes = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && trim(fields.back()).empty()) {
            fields.back().clear();
            in_quotes = quoted_field = true;
        } else if (c == ',') {
            if (!quoted_field) fields.back() = std::string(trim(fields.back()));
            fields.emplace_back();
            quoted_field = false;
        } else if (!(quoted_field && (c == ' ' || c == '\t' || c == '\r'))) {
            fields.back() += c;
        }
    }
    if (!quoted_field) fields.back() = std::string(trim(fields.back()));
    open_quote = in_quotes;
    return fields;
}

// Where the columns of a CSV with a header row are.
struct csv_columns {
    std::size_t count = 0;
    std::array<std::size_t, 2 * landmark_count> points{};
    std::optional<std::size_t> width, height, id;
};

csv_columns header_columns(const std::vector<std::string>& names, int line) {
    csv_columns c;
    c.count = names.size();
    const auto find = [&](const std::string& name) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k] == name) return k;
        }
        return std::nullopt;
    };
    // The input landmarks as face-fit writes them (lx, ly) or as a plain table (x, y).
    const char* const prefixes[] = {"l", ""};
    for (const char* prefix : prefixes) {
        bool complete = true;
        for (int k = 0; k < 2 * landmark_count && complete; ++k) {
            const auto at = find(prefix + std::string(k % 2 ? "y" : "x") + std::to_string(k / 2));
            if (at) {
                c.points[k] = *at;
            } else {
                complete = false;
            }
        }
        if (complete) {
            c.width = find("width");
            c.height = find("height");
            if (c.width.has_value() != c.height.has_value()) {
                throw input_error(line, "the header row names only one of width and height");
            }
            c.id = find("id");
            return c;
        }
    }
    throw input_error(line,
                      "the header row does not name the landmark columns x0, y0 ... "
                      "x67, y67 (or lx0, ly0 ... lx67, ly67); found " +
                          quoted(names.empty() ? "" : names[0]) + " first");
}

// A first row that names a column x0 or lx0 is a header row.
bool is_header(const std::vector<std::string>& fields) {
    for (const auto& f : fields) {
        if (f == "x0" || f == "lx0") return true;
    }
    return false;
}

constexpr std::size_t max_csv_fields = 1 << 20;

landmark_frame frame_from_csv_row(const std::vector<std::string>& fields,
                                  const std::optional<csv_columns>& header, int line,
                                  bool unterminated) {
    landmark_frame frame;
    frame.line = line;
    if (header) {
        if (fields.size() != header->count) {
            if (unterminated) {
                throw input_error(line, "short file: the last row is cut off after " +
                                            std::to_string(fields.size()) + " fields");
            }
            throw input_error(line, "the row has " + std::to_string(fields.size()) +
                                        " fields, the header row " + std::to_string(header->count));
        }
        if (header->width && !(fields[*header->width].empty() && fields[*header->height].empty())) {
            if (!parse_dimension(fields[*header->width], frame.width) ||
                !parse_dimension(fields[*header->height], frame.height)) {
                throw input_error(line, "width and height must be positive integers, found " +
                                            quoted(fields[*header->width]) + " and " +
                                            quoted(fields[*header->height]));
            }
        }
        if (header->id && !fields[*header->id].empty()) {
            frame.id = json_string(fields[*header->id]);
        }
        for (int k = 0; k < 2 * landmark_count; ++k) {
            const std::string& f = fields[header->points[k]];
            if (!parse_float(f, frame.points[k])) {
                throw input_error(line, std::string("column ") + (k % 2 ? "y" : "x") +
                                            std::to_string(k / 2) + " (field " +
                                            std::to_string(header->points[k] + 1) +
                                            "): not a finite number: " + quoted(f));
            }
        }
        return frame;
    }
    if (fields.size() != 2 * landmark_count && fields.size() != 2 * landmark_count + 2) {
        if (unterminated) {
            throw input_error(line, "short file: the last row is cut off after " +
                                        std::to_string(fields.size()) + " fields");
        }
        throw input_error(line, "wrong point count: " + std::to_string(fields.size()) +
                                    " fields, expected 136 (68 points) or 138 (width, height "
                                    "and 68 points)");
    }
    std::size_t first = 0;
    if (fields.size() == 2 * landmark_count + 2) {
        if (!parse_dimension(fields[0], frame.width) || !parse_dimension(fields[1], frame.height)) {
            throw input_error(line, "width and height must be positive integers, found " +
                                        quoted(fields[0]) + " and " + quoted(fields[1]));
        }
        first = 2;
    }
    for (std::size_t k = 0; k < 2 * landmark_count; ++k) {
        if (!parse_float(fields[first + k], frame.points[k])) {
            throw input_error(line, "field " + std::to_string(first + k + 1) +
                                        ": not a finite number: " + quoted(fields[first + k]));
        }
    }
    return frame;
}

// A JSON id: a string (re-written as valid JSON), a number as written, or null (no id).
std::string id_from_json(const json_value& v) {
    switch (v.type) {
        case json_value::kind::null:
            return "";
        case json_value::kind::number:
            return v.text;
        case json_value::kind::string:
            return json_string(v.text);
        default:
            throw input_error(v.line, "\"id\" must be a string or a number");
    }
}

bool float_of(const json_value& item, float& value) {
    if (item.type != json_value::kind::number ||
        std::fabs(item.number) > std::numeric_limits<float>::max()) {
        return false;
    }
    value = static_cast<float>(item.number);
    return true;
}

landmark_frame frame_from_json(const json_value& value, const std::string& source, int index) {
    if (value.type != json_value::kind::object) {
        throw input_error(value.line,
                          "expected a frame object {\"width\", \"height\", "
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
                throw input_error(v.line,
                                  std::string("\"") + name + "\" must be a positive integer");
            }
            return static_cast<int>(d);
        };
        frame.width = dimension(*width, "width");
        frame.height = dimension(*height, "height");
    }
    if (const json_value* id = value.find("id")) frame.id = id_from_json(*id);
    const json_value* points = value.find("landmarks");
    if (!points) throw input_error(value.line, "a frame has no \"landmarks\"");
    if (points->type != json_value::kind::array) {
        throw input_error(points->line,
                          "\"landmarks\" must be an array of 136 numbers or of "
                          "68 pairs [x, y]");
    }
    const auto& items = points->items;
    if (!items.empty() && items[0].type == json_value::kind::array) {
        // Pairs [[x0, y0], [x1, y1], ...]
        if (items.size() != landmark_count) {
            throw input_error(points->line, "wrong point count: \"landmarks\" has " +
                                                std::to_string(items.size()) +
                                                " pairs [x, y], expected 68");
        }
        for (std::size_t k = 0; k < items.size(); ++k) {
            const json_value& pair = items[k];
            if (pair.type != json_value::kind::array || pair.items.size() != 2 ||
                !float_of(pair.items[0], frame.points[2 * k]) ||
                !float_of(pair.items[1], frame.points[2 * k + 1])) {
                throw input_error(pair.line, "\"landmarks\" point " + std::to_string(k) +
                                                 " is not a pair [x, y] of numbers in float "
                                                 "range");
            }
        }
        return frame;
    }
    if (items.size() != 2 * landmark_count) {
        throw input_error(points->line, "wrong point count: \"landmarks\" has " +
                                            std::to_string(items.size()) +
                                            " numbers, expected 136 (68 points x, y) or 68 "
                                            "pairs [x, y]");
    }
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (!float_of(items[k], frame.points[k])) {
            throw input_error(items[k].line, "\"landmarks\" element " + std::to_string(k) +
                                                 " is not a number in float range");
        }
    }
    return frame;
}

}  // namespace

bool parse_float(std::string_view token, float& value) {
    if (!token.empty() && token[0] == '+') token.remove_prefix(1);
    if (token.empty() || !(std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' ||
                           token[0] == '.')) {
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

std::optional<input_format> format_from_name(std::string_view name) {
    if (ends_with(name, ".pts")) return input_format::pts;
    if (ends_with(name, ".json") || ends_with(name, ".jsonl") || ends_with(name, ".ndjson")) {
        return input_format::json;
    }
    if (ends_with(name, ".csv")) return input_format::csv;
    return std::nullopt;
}

input_format detect_format(std::string_view name, byte_stream& in) {
    if (const auto format = format_from_name(name)) return *format;
    std::size_t k = 0;
    if (in.peek_at(0) == 0xEF && in.peek_at(1) == 0xBB && in.peek_at(2) == 0xBF) k = 3;
    constexpr std::size_t look = 4096;
    while (k < look) {
        const int c = in.peek_at(k);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') break;
        ++k;
    }
    const int first = in.peek_at(k);
    if (first == '{' || first == '[') return input_format::json;
    if (first == 'v' || first == 'n') {
        const auto word = [&](std::string_view w) {
            for (std::size_t i = 0; i < w.size(); ++i) {
                if (in.peek_at(k + i) != static_cast<unsigned char>(w[i])) return false;
            }
            return true;
        };
        if (word("version") || word("n_points")) return input_format::pts;
    }
    return input_format::csv;
}

input_format detect_format(std::string_view name, std::string_view text) {
    byte_stream in(text.substr(0, 4096 + 16));
    return detect_format(name, in);
}

struct landmark_reader::state {
    state(byte_stream& input, std::string name, input_format f)
        : in(input), source(std::move(name)), format(f), lines(input), json(input) {}

    byte_stream& in;
    std::string source;
    input_format format;
    int frames = 0;
    bool done = false;
    line_reader lines;
    // CSV
    bool first_row = true;
    std::optional<csv_columns> header;
    // JSON
    json_reader json;
    enum class json_state { start, array_first, array_next, objects } position = json_state::start;

    bool next_pts(landmark_frame& frame) {
        if (frames > 0) return false;
        frame = read_pts(lines, source);
        return true;
    }

    bool next_csv(landmark_frame& frame) {
        std::string text;
        while (lines.next(text)) {
            const int line = lines.number();
            std::string row(trim(text));
            if (row.empty() || row[0] == '#') continue;
            bool open_quote = false;
            std::vector<std::string> fields;
            while (true) {
                if (static_cast<std::size_t>(std::count(row.begin(), row.end(), ',')) >=
                    max_csv_fields) {
                    throw input_error(
                        line, "a row of more than " + std::to_string(max_csv_fields) + " fields");
                }
                fields = csv_fields(row, open_quote);
                if (!open_quote) break;
                if (!lines.next(text)) {
                    throw input_error(line, "short file: a quoted field is not closed");
                }
                if (row.size() + text.size() > max_line_bytes) {
                    throw input_error(line, "a row longer than 64 MiB");
                }
                row += "\n" + text;
            }
            if (first_row) {
                first_row = false;
                if (is_header(fields)) {
                    header = header_columns(fields, line);
                    continue;
                }
            }
            frame = frame_from_csv_row(fields, header, line, lines.unterminated());
            return true;
        }
        return false;
    }

    bool next_json(landmark_frame& frame) {
        switch (position) {
            case json_state::start:
                if (json.peek() == '[') {
                    json.expect('[');
                    if (json.accept(']')) {
                        if (!json.at_end()) {
                            throw input_error(json.line(),
                                              "unexpected text after the array of frames");
                        }
                        return false;
                    }
                    position = json_state::array_next;
                    break;
                }
                position = json_state::objects;
                [[fallthrough]];
            case json_state::objects:
                if (json.at_end()) return false;
                frame = frame_from_json(json.read_value(), source, frames);
                return true;
            case json_state::array_first:
            case json_state::array_next:
                if (json.accept(',')) break;
                json.expect(']');
                if (!json.at_end()) {
                    throw input_error(json.line(), "unexpected text after the array of frames");
                }
                return false;
        }
        // In an array, before an element.
        frame = frame_from_json(json.read_value(), source, frames);
        return true;
    }
};

landmark_reader::landmark_reader(byte_stream& in, std::string source, input_format format)
    : state_(std::make_unique<state>(in, std::move(source), format)) {
    // A UTF-8 byte order mark is skipped.
    if (in.peek_at(0) == 0xEF && in.peek_at(1) == 0xBB && in.peek_at(2) == 0xBF) {
        for (int k = 0; k < 3; ++k) in.get();
    }
}

landmark_reader::~landmark_reader() = default;

bool landmark_reader::next(landmark_frame& frame) {
    state& s = *state_;
    if (s.done) return false;
    try {
        bool got = false;
        switch (s.format) {
            case input_format::pts:
                got = s.next_pts(frame);
                break;
            case input_format::csv:
                got = s.next_csv(frame);
                break;
            case input_format::json:
                got = s.next_json(frame);
                break;
        }
        if (s.in.read_error() == ENOMEM) throw std::bad_alloc();
        if (s.in.read_error()) {
            throw input_error(s.format == input_format::json ? s.json.line() : s.lines.number(),
                              std::string("cannot read: ") + std::strerror(s.in.read_error()));
        }
        if (got) {
            frame.source = s.source;
            frame.index = s.frames++;
            return true;
        }
        s.done = true;
        if (s.frames == 0) throw input_error(1, "short file: no landmark frames");
        return false;
    } catch (...) {
        s.done = true;
        throw;
    }
}

landmark_file read_landmarks(std::string_view text, const std::string& source,
                             input_format format) {
    landmark_file out;
    byte_stream in(text);
    try {
        landmark_reader reader(in, source, format);
        landmark_frame frame;
        while (reader.next(frame)) out.frames.push_back(frame);
    } catch (const input_error& e) {
        out.error = e;
    }
    return out;
}

}  // namespace face_fit_apps
