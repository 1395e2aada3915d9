// Messages on standard error. File names and input text in them may hold control characters
// (a name with an escape sequence would drive the terminal): those are shown as \xNN.
#ifndef FACE_FIT_APPS_MESSAGES_H
#define FACE_FIT_APPS_MESSAGES_H

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

namespace face_fit_apps {

/// text with control characters (C0, DEL, C1) and bytes that are not valid UTF-8 written
/// as \xNN, and backslashes kept as they are.
std::string printable(std::string_view text);

/// printf to standard error, the formatted text passed through printable() except for one
/// newline at its end.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char* format, ...);

/// Throws std::bad_alloc for ENOMEM: the tools end every run that ran out of memory the same
/// way, with "out of memory" and exit status 3, whichever call met it.
inline void check_memory(int error) {
    if (error == ENOMEM) throw std::bad_alloc();
}

}  // namespace face_fit_apps

#endif
