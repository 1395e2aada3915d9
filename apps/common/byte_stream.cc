#include "byte_stream.h"

#include <cerrno>

#include <unistd.h>

namespace face_fit_apps {

bool byte_stream::fill(std::size_t count) {
    if (fd_ < 0) return end_ - pos_ >= count;
    constexpr std::size_t chunk = 1 << 16;
    while (end_ - pos_ < count && !at_end_) {
        // Drop what has been read, then read what the descriptor has now (up to a chunk).
        if (pos_ > 0) {
            buffer_.erase(0, pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (buffer_.size() < end_ + chunk) buffer_.resize(end_ + chunk);
        const ssize_t n = ::read(fd_, &buffer_[end_], chunk);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
        } else if (n == 0) {
            at_end_ = true;
        } else if (errno != EINTR) {
            error_ = errno;
            at_end_ = true;
        }
    }
    return end_ - pos_ >= count;
}

}  // namespace face_fit_apps
