// Bytes read as they arrive, from a file descriptor or from a text in memory, with a small
// buffer: the landmark readers see one character at a time and never wait for more input
// than the record they are reading, so a pipe is answered record by record.
#ifndef FACE_FIT_APPS_BYTE_STREAM_H
#define FACE_FIT_APPS_BYTE_STREAM_H

#include <cstddef>
#include <string>
#include <string_view>

namespace face_fit_apps {

class byte_stream {
public:
    /// Reads fd (not closed here) with read(2), taking whatever each call returns.
    explicit byte_stream(int fd) : fd_(fd) {}
    /// Reads a text in memory (copied).
    explicit byte_stream(std::string_view text) : buffer_(text), end_(buffer_.size()) {}
    byte_stream(const byte_stream&) = delete;
    byte_stream& operator=(const byte_stream&) = delete;

    /// The next byte (0..255) without taking it, or -1 at the end of the input.
    int peek() { return pos_ < end_ || fill(1) ? static_cast<unsigned char>(buffer_[pos_]) : -1; }
    /// Takes the next byte; -1 at the end of the input.
    int get() {
        const int c = peek();
        if (c >= 0) ++pos_;
        return c;
    }
    /// The byte `ahead` places after the next one (peek_at(0) == peek()), reading as far as
    /// needed; -1 when the input ends before it.
    int peek_at(std::size_t ahead) {
        return pos_ + ahead < end_ || fill(ahead + 1)
                   ? static_cast<unsigned char>(buffer_[pos_ + ahead])
                   : -1;
    }
    /// A read failed: the errno of the failure (the stream then ends); 0 when none.
    int read_error() const { return error_; }

private:
    /// Makes at least `count` unread bytes available; false at the end of the input.
    bool fill(std::size_t count);

    int fd_ = -1;
    std::string buffer_;
    std::size_t pos_ = 0, end_ = 0;
    bool at_end_ = false;
    int error_ = 0;
};

}  // namespace face_fit_apps

#endif
