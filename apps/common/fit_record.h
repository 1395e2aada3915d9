// One fitted frame and its output as a JSON line or a CSV row, the same for the command line
// and the example hosts.
#ifndef FACE_FIT_APPS_FIT_RECORD_H
#define FACE_FIT_APPS_FIT_RECORD_H

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "face_fit/face_fit.h"
#include "pose.h"

namespace face_fit_tools {

struct fit_result {
    std::array<float, 4> rotation{};   // w, x, y, z
    float error = 0.0f;                // mean squared residual per coordinate, px^2
    std::array<float, 136> input{};    // the landmarks given to the fit
    std::array<float, 136> fitted{};   // the landmark array after the fit
    std::array<float, 136> frontal{};  // frontal points; NaN at landmarks not used
    std::vector<int> used;             // landmark ids the fit used, ascending
    euler_angles angles;
    double residual = 0.0;             // see normalised_residual
};

/// Fits one frame on the fitter; false when the fitter refused it. The used landmarks are
/// those where the fit wrote a frontal point.
bool fit_frame(face_fit_fitter* fitter, const float* points, int width, int height,
               int iterations, bool all_landmarks, fit_result& out);

/// What identifies a record besides its numbers.
struct record_context {
    std::string source;
    int frame = 0;
    int width = 0;
    int height = 0;
    /// Further members written after "frame": name and ready-made JSON text.
    std::vector<std::pair<std::string, std::string>> extra;
};

/// One JSON object on one line (no newline): source, frame, [extra,] width, height,
/// rotation [w, x, y, z], yaw, pitch, roll, error, residual, used, landmarks (the input),
/// fitted, frontal (null at landmarks not used). Floats are written with nine significant
/// digits, so they read back exactly; values that are not finite as null.
std::string json_record(const record_context& context, const fit_result& result);

/// The CSV header: source, frame, width, height, qw, qx, qy, qz, yaw, pitch, roll, error,
/// residual, used (ids separated by spaces), x0, y0 ... x67, y67 (fitted), fx0, fy0 ...
/// fx67, fy67 (frontal, empty where not used).
std::string csv_header();
std::string csv_record(const record_context& context, const fit_result& result);

/// A JSON string literal, quotes included.
std::string json_string(const std::string& text);
/// A float as JSON: nine significant digits, or null when not finite.
std::string json_number(double value, int digits = 9);

}  // namespace face_fit_tools

#endif
