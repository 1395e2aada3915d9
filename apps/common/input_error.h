// The error that landmark readers throw: a message and the line it is about.
#ifndef FACE_FIT_APPS_INPUT_ERROR_H
#define FACE_FIT_APPS_INPUT_ERROR_H

#include <stdexcept>
#include <string>

namespace face_fit_apps {

struct input_error : std::runtime_error {
    input_error(int line_number, const std::string& message)
        : std::runtime_error(message), line(line_number) {}
    int line;  // 1-based line of the input the message is about
};

}  // namespace face_fit_apps

#endif
