#include "json.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace face_fit_tools {

const json_value* json_value::find(std::string_view key) const {
    const json_value* hit = nullptr;
    for (const auto& member : members) {
        if (member.first == key) hit = &member.second;
    }
    return hit;
}

void json_reader::skip_space() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '\n') {
            ++line_;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            break;
        }
        ++pos_;
    }
}

bool json_reader::at_end() {
    skip_space();
    return pos_ >= text_.size();
}

char json_reader::peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

std::string json_reader::found() const {
    if (pos_ >= text_.size()) return "the end of the input";
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (std::isprint(c)) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

void json_reader::fail(const std::string& message) const { throw input_error(line_, message); }

void json_reader::expect(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) {
        fail(std::string("JSON: expected '") + c + "', found " + found());
    }
    ++pos_;
}

bool json_reader::accept(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

void json_reader::read_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) fail("JSON: unexpected " + found());
    pos_ += word.size();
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
    ++pos_;  // the opening quote
    std::string out;
    const auto read_hex4 = [&]() {
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = pos_ < text_.size() ? hex_value(text_[pos_]) : -1;
            if (v < 0) fail("JSON: bad \\u escape in a string");
            code = code * 16 + static_cast<unsigned>(v);
            ++pos_;
        }
        return code;
    };
    while (true) {
        if (pos_ >= text_.size()) fail("JSON: unterminated string");
        const char c = text_[pos_++];
        if (c == '"') return out;
        if (static_cast<unsigned char>(c) < 0x20) {
            --pos_;
            fail("JSON: control character in a string");
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos_ >= text_.size()) fail("JSON: unterminated string");
        const char e = text_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = read_hex4();
                if (code >= 0xD800 && code < 0xDC00) {
                    if (text_.substr(pos_, 2) != "\\u") fail("JSON: lone surrogate in a string");
                    pos_ += 2;
                    const unsigned low = read_hex4();
                    if (low < 0xDC00 || low >= 0xE000) fail("JSON: lone surrogate in a string");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    fail("JSON: lone surrogate in a string");
                }
                append_utf8(out, code);
                break;
            }
            default:
                --pos_;
                fail("JSON: bad escape " + found() + " in a string");
        }
    }
}

double json_reader::read_number() {
    // Checks the strict grammar -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? first, then
    // converts the same characters.
    const std::size_t start = pos_;
    const auto digit = [&] { return pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])); };
    const auto digits = [&] {
        if (!digit()) fail("JSON: malformed number, found " + found());
        while (digit()) ++pos_;
    };
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
    } else {
        digits();
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        digits();
    }
    double value = 0.0;
    const auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        fail("JSON: number out of range: " + std::string(text_.substr(start, pos_ - start)));
    }
    return value;
}

json_value json_reader::read_value(int depth) {
    if (depth >= max_depth) fail("JSON: nested too deeply");
    skip_space();
    json_value value;
    value.line = line_;
    if (pos_ >= text_.size()) fail("JSON: expected a value, found the end of the input");
    const char c = text_[pos_];
    if (c == '{') {
        ++pos_;
        value.type = json_value::kind::object;
        if (accept('}')) return value;
        do {
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != '"') {
                fail("JSON: expected a member name in quotes, found " + found());
            }
            std::string key = read_string();
            expect(':');
            value.members.emplace_back(std::move(key), read_value(depth + 1));
        } while (accept(','));
        expect('}');
    } else if (c == '[') {
        ++pos_;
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
        value.number = read_number();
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

}  // namespace face_fit_tools
