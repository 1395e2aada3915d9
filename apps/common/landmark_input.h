// Readers for the landmark files the tools accept: 68-point .pts files, JSON (frame objects
// one after another or in an array) and CSV (one frame per row, with or without a header
// row). landmark_reader reads a stream frame by frame, holding one record at a time, and
// returns each frame as soon as its record is complete.
#ifndef FACE_FIT_APPS_LANDMARK_INPUT_H
#define FACE_FIT_APPS_LANDMARK_INPUT_H

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.h"
#include "input_error.h"

namespace face_fit_apps {

constexpr int landmark_count = 68;

/// One frame's detected landmarks: x, y of landmark k at points[2k], points[2k + 1].
struct landmark_frame {
    std::string source;  // the file the frame came from, as named on the command line
    int line = 0;        // where the frame starts in that file
    int index = 0;       // frame number within the file, from 0
    int width = 0;       // image size, 0 when the file does not give it
    int height = 0;
    std::string id;  // the record's "id" (CSV: id column) as JSON text; empty: none
    std::array<float, 2 * landmark_count> points{};
};

enum class input_format { pts, json, csv };

/// The format of a file from its extension (.pts, .json/.jsonl/.ndjson, .csv); nullopt when
/// the name does not say.
std::optional<input_format> format_from_name(std::string_view name);

/// The format of a file: from its extension, otherwise from its first characters (JSON
/// opens with '{' or '[', a .pts file with "version" or "n_points"; anything else is CSV).
/// Looks at the stream's first bytes without taking them.
input_format detect_format(std::string_view name, byte_stream& in);
input_format detect_format(std::string_view name, std::string_view text);

/// Reads the frames of one stream in order.
///
/// JSON: each frame is an object with "landmarks" (136 numbers x0, y0, ... x67, y67 or 68
/// pairs [x, y]), optionally "width" and "height" (positive integers, both or neither) and
/// "id" (a string or a number, passed through; null is no id); other members are ignored.
/// CSV: rows of 136 numbers or of width, height and 136 numbers; or a first row naming the
/// columns, which must include x0, y0 ... x67, y67 or lx0, ly0 ... lx67, ly67 (the latter
/// taken when both are there) and may include width, height and id. Blank lines and lines
/// starting with '#' are skipped. A line that ends in a carriage return alone (old Mac line
/// endings) is refused as such.
class landmark_reader {
public:
    /// Reads in (which must outlive the reader) as `format`; source names the frames.
    landmark_reader(byte_stream& in, std::string source, input_format format);
    ~landmark_reader();

    /// The next frame; false at the end of the input. Throws input_error (naming the line)
    /// on the first problem, including an input without any frame; frames returned before
    /// it stand.
    bool next(landmark_frame& frame);

private:
    struct state;
    std::unique_ptr<state> state_;
};

/// The frames read from one text up to its first problem, and that problem.
struct landmark_file {
    std::vector<landmark_frame> frames;
    std::optional<input_error> error;
};

/// Reads every frame of a text in memory. Never throws for bad content: the first problem
/// ends the reading and is returned after the frames before it.
landmark_file read_landmarks(std::string_view text, const std::string& source, input_format format);

/// Parses a float written as a decimal number; false for anything else, including values
/// that are not finite or out of float's range.
bool parse_float(std::string_view token, float& value);

/// Parses a positive image dimension (1 .. 2^31 - 1) written as an integer.
bool parse_dimension(std::string_view token, int& value);

}  // namespace face_fit_apps

#endif
