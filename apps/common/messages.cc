#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "json.h"

namespace face_fit_apps {

std::string printable(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    };
    std::size_t k = 0;
    while (k < text.size()) {
        const auto b = static_cast<unsigned char>(text[k]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) {
                escape(b);
            } else {
                out += static_cast<char>(b);
            }
            ++k;
            continue;
        }
        // A multi-byte sequence: kept when it is valid UTF-8 and not a C1 control.
        std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (length > text.size() - k) length = text.size() - k;
        const std::string piece(text.substr(k, length));
        const bool c1 = b == 0xC2 && length == 2 && static_cast<unsigned char>(piece[1]) < 0xA0;
        if (!c1 && valid_utf8(piece) == piece) {
            out += piece;
            k += length;
        } else {
            escape(b);
            ++k;
        }
    }
    return out;
}

void say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    const bool newline = !text.empty() && text.back() == '\n';
    if (newline) text.remove_suffix(1);
    std::string line = printable(text);
    if (newline) line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace face_fit_apps
