#include "json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace face_fit_apps {

const json_value* json_value::find(std::string_view key) const {
    const json_value* hit = nullptr;
    for (const auto& member : members) {
        if (member.first == key) hit = &member.second;
    }
    return hit;
}

void json_reader::skip_space() {
    while (true) {
        const int c = in_->peek();
        if (c == '\n') {
            ++line_;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            break;
        }
        in_->get();
    }
}

bool json_reader::at_end() {
    skip_space();
    return in_->peek() < 0;
}

char json_reader::peek() {
    skip_space();
    const int c = in_->peek();
    return c < 0 ? '\0' : static_cast<char>(c);
}

std::string json_reader::found() {
    const int next = in_->peek();
    if (next < 0) return "the end of the input";
    const unsigned char c = static_cast<unsigned char>(next);
    if (std::isprint(c)) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

void json_reader::fail(const std::string& message) const { throw input_error(line_, message); }

void json_reader::expect(char c) {
    skip_space();
    if (in_->peek() != static_cast<unsigned char>(c)) {
        fail(std::string("JSON: expected '") + c + "', found " + found());
    }
    in_->get();
}

bool json_reader::accept(char c) {
    skip_space();
    if (in_->peek() == static_cast<unsigned char>(c)) {
        in_->get();
        return true;
    }
    return false;
}

void json_reader::read_word(std::string_view word) {
    for (const char c : word) {
        if (in_->peek() != static_cast<unsigned char>(c)) fail("JSON: unexpected " + found());
        in_->get();
    }
}

void json_reader::count_text(std::size_t bytes) {
    text_bytes_ += static_cast<long>(bytes);
    if (text_bytes_ > max_text_bytes) {
        fail("JSON: a record holds more than " + std::to_string(max_text_bytes >> 20) +
             " MiB of text");
    }
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string json_reader::read_string() {
    in_->get();  // the opening quote
    std::string out;
    const auto read_hex4 = [&]() {
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
            const int c = in_->peek();
            const int v = c < 0 ? -1 : hex_value(static_cast<char>(c));
            if (v < 0) fail("JSON: bad \\u escape in a string");
            code = code * 16 + static_cast<unsigned>(v);
            in_->get();
        }
        return code;
    };
    while (true) {
        const int next = in_->peek();
        if (next < 0) fail("JSON: unterminated string");
        if (next < 0x20) fail("JSON: control character in a string");
        in_->get();
        count_text(1);
        const char c = static_cast<char>(next);
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        const int e = in_->peek();
        if (e < 0) fail("JSON: unterminated string");
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                in_->get();
                unsigned code = read_hex4();
                if (code >= 0xD800 && code < 0xDC00) {
                    if (in_->peek() != '\\' || in_->peek_at(1) != 'u') {
                        fail("JSON: lone surrogate in a string");
                    }
                    in_->get();
                    in_->get();
                    const unsigned low = read_hex4();
                    if (low < 0xDC00 || low >= 0xE000) fail("JSON: lone surrogate in a string");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    fail("JSON: lone surrogate in a string");
                }
                append_utf8(out, code);
                continue;
            }
            default:
                fail("JSON: bad escape " + found() + " in a string");
        }
        in_->get();
    }
}

double json_reader::read_number(std::string& text) {
    // Checks the strict grammar -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? while taking
    // the characters, then converts them.
    const auto digit = [&] {
        const int c = in_->peek();
        return c >= '0' && c <= '9';
    };
    const auto take = [&] {
        text += static_cast<char>(in_->get());
        if (text.size() > 4096) fail("JSON: a number of more than 4096 characters");
    };
    const auto digits = [&] {
        if (!digit()) fail("JSON: malformed number, found " + found());
        while (digit()) take();
    };
    if (in_->peek() == '-') take();
    if (in_->peek() == '0') {
        take();
    } else {
        digits();
    }
    if (in_->peek() == '.') {
        take();
        digits();
    }
    if (in_->peek() == 'e' || in_->peek() == 'E') {
        take();
        if (in_->peek() == '+' || in_->peek() == '-') take();
        digits();
    }
    count_text(text.size());
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        fail("JSON: number out of range: " + text.substr(0, 40));
    }
    return value;
}

json_value json_reader::read_value() {
    values_ = 0;
    text_bytes_ = 0;
    return read_value(0);
}

json_value json_reader::read_value(int depth) {
    if (depth >= max_depth) fail("JSON: nested too deeply");
    if (++values_ > max_values) {
        fail("JSON: a record holds more than " + std::to_string(max_values) + " values");
    }
    skip_space();
    json_value value;
    value.line = line_;
    if (in_->peek() < 0) fail("JSON: expected a value, found the end of the input");
    const char c = static_cast<char>(in_->peek());
    if (c == '{') {
        in_->get();
        value.type = json_value::kind::object;
        if (accept('}')) return value;
        do {
            skip_space();
            if (in_->peek() != '"') {
                fail("JSON: expected a member name in quotes, found " + found());
            }
            std::string key = read_string();
            expect(':');
            value.members.emplace_back(std::move(key), read_value(depth + 1));
        } while (accept(','));
        expect('}');
    } else if (c == '[') {
        in_->get();
        value.type = json_value::kind::array;
        if (accept(']')) return value;
        do {
            value.items.push_back(read_value(depth + 1));
        } while (accept(','));
        expect(']');
    } else if (c == '"') {
        value.type = json_value::kind::string;
        value.text = read_string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        value.type = json_value::kind::number;
        value.number = read_number(value.text);
    } else if (c == 't') {
        read_word("true");
        value.type = json_value::kind::boolean;
        value.boolean = true;
    } else if (c == 'f') {
        read_word("false");
        value.type = json_value::kind::boolean;
    } else if (c == 'n') {
        read_word("null");
    } else {
        fail("JSON: expected a value, found " + found());
    }
    return value;
}

// The writer.

std::string json_number(double value, int digits) {
    if (!std::isfinite(value)) return "null";
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    return buffer;
}

std::string valid_utf8(const std::string& text) {
    static const char replacement[] = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t k) -> unsigned {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned b = byte(k);
        return k < text.size() && b >= low && b <= high;
    };
    std::size_t k = 0;
    while (k < text.size()) {
        const unsigned b = byte(k);
        std::size_t length = 0;
        if (b < 0x80) {
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = continuation(k + 1) ? 2 : 0;
        } else if (b >= 0xE0 && b <= 0xEF) {
            const unsigned low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
            length = continuation(k + 1, low, high) && continuation(k + 2) ? 3 : 0;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const unsigned low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
            length = continuation(k + 1, low, high) && continuation(k + 2) && continuation(k + 3)
                         ? 4
                         : 0;
        }
        if (length == 0) {
            out += replacement;
            ++k;
        } else {
            out.append(text, k, length);
            k += length;
        }
    }
    return out;
}

std::string json_string(const std::string& raw) {
    const std::string text = valid_utf8(raw);
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_numbers(const float* values, std::size_t count, int digits) {
    std::string out = "[";
    for (std::size_t k = 0; k < count; ++k) {
        if (k) out += ',';
        out += json_number(values[k], digits);
    }
    return out + "]";
}

}  // namespace face_fit_apps
