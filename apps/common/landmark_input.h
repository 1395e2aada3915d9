// Readers for the landmark files the command line accepts: 68-point .pts files, JSON (one
// frame object, an array of them, or one object per line) and CSV (one frame per row).
#ifndef FACE_FIT_APPS_LANDMARK_INPUT_H
#define FACE_FIT_APPS_LANDMARK_INPUT_H

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_error.h"

namespace face_fit_tools {

constexpr int landmark_count = 68;

/// One frame's detected landmarks: x, y of landmark k at points[2k], points[2k + 1].
struct landmark_frame {
    std::string source;  // the file the frame came from, as named on the command line
    int line = 0;        // where the frame starts in that file
    int index = 0;       // frame number within the file, from 0
    int width = 0;       // image size, 0 when the file does not give it
    int height = 0;
    std::array<float, 2 * landmark_count> points{};
};

/// The frames read from one file up to its first problem, and that problem.
struct landmark_file {
    std::vector<landmark_frame> frames;
    std::optional<input_error> error;
};

enum class input_format { pts, json, csv };

/// The format of a file: from its extension (.pts, .json/.jsonl/.ndjson, .csv), otherwise
/// from its first characters (JSON opens with '{' or '[', a .pts file with "version" or
/// "n_points").
input_format detect_format(std::string_view name, std::string_view text);

/// Reads every frame of a text in the given format. Never throws for bad content: the first
/// problem ends the reading and is returned after the frames before it.
landmark_file read_landmarks(std::string_view text, const std::string& source,
                             input_format format);

/// Parses a float written as a decimal number; false for anything else, including values
/// that are not finite or out of float's range.
bool parse_float(std::string_view token, float& value);

/// Parses a positive image dimension (1 .. 2^31 - 1) written as an integer.
bool parse_dimension(std::string_view token, int& value);

}  // namespace face_fit_tools

#endif
