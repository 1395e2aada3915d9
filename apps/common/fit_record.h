// One fitted frame and its output as a JSON line or a CSV row, the same for the command line
// and the example hosts.
//
// Two ways to fill a fit_result:
//   - fit_full_frame: the full fit (face_fit_fit_frame) with the tools' options; the record
//     then carries everything the library returns (landmark set, scale, quality, weights,
//     expression by name, camera-frame pose, rvec/tvec);
//   - fit_frame: the library's face_fit_fit, as the first version of the tools wrote it.
#ifndef FACE_FIT_APPS_FIT_RECORD_H
#define FACE_FIT_APPS_FIT_RECORD_H

#include <array>
#include <cstddef>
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
    std::array<float, 136> frontal{};  // frontal points; NaN at landmarks not used (fit_frame)
    std::vector<int> used;             // landmark ids the fit used, ascending
    euler_angles angles;
    double residual = 0.0;  // see normalised_residual

    /// Set by fit_full_frame: `full` holds the library's whole result (status FACE_FIT_OK).
    bool from_full_fit = false;
    face_fit_result full{};
    /// The camera-frame fields of `full` were computed (a unit camera_rotation, distance > 0).
    bool has_camera = false;
    /// OpenCV's rvec and tvec of the camera-frame pose (face_fit_result_rvec_tvec).
    bool has_rvec_tvec = false;
    std::array<double, 3> rvec{}, tvec{};
};

/// Fits one frame with face_fit_fit_frame; returns its status (FACE_FIT_OK when fitted; out
/// is written only then). Refusals leave the fitter as it was.
int32_t fit_full_frame(face_fit_fitter* fitter, const face_fit_options& options,
                       const float* points, int width, int height, fit_result& out);

/// Fits one frame with face_fit_fit (the library's fit); false when the fitter refused it.
/// The used landmarks are those where the fit wrote a frontal point.
bool fit_frame(face_fit_fitter* fitter, const float* points, int width, int height, int iterations,
               bool all_landmarks, fit_result& out);

/// What identifies a record besides its numbers.
struct record_context {
    std::string source;
    int frame = 0;
    int width = 0;
    int height = 0;
    /// Further members written after "frame": name and ready-made JSON text.
    std::vector<std::pair<std::string, std::string>> extra;
    /// The input record's id as JSON text (a string literal or a number); empty: none.
    std::string id;
};

/// One JSON object on one line (no newline): source, frame, [id,] [extra,] width, height,
/// then for a full fit landmark_set, rotation [w, x, y, z], yaw, pitch, roll, scale,
/// image_translation, error, residual, quality, used, weights, expression {name: value},
/// camera_rotation, camera_yaw, camera_pitch, camera_roll, translation, distance,
/// focal_length, principal_point, focal_assumed, rvec, tvec (the camera-frame pose and
/// rvec/tvec null when the library did not compute them), landmarks (the input), fitted, frontal;
/// for fit_frame's results rotation, yaw, pitch, roll, error, residual, used, landmarks,
/// fitted, frontal (null at landmarks not used). Floats have nine significant digits, so
/// they read back exactly; values that are not finite are written as null. Text that is
/// not valid UTF-8 (file names) has each bad byte written as U+FFFD.
std::string json_record(const record_context& context, const fit_result& result);

/// The CSV header: source, frame, id, width, height, landmark_set, qw, qx, qy, qz, yaw,
/// pitch, roll, scale, tx, ty, error, residual, quality, used (ids separated by spaces),
/// camera_qw .. camera_qz, camera_yaw, camera_pitch, camera_roll, translation_x ..
/// translation_z, distance, focal_length, principal_x, principal_y, focal_assumed,
/// rvec_x .. rvec_z, tvec_x .. tvec_z, expression_NAME (29), w0 .. w67 (weights),
/// lx0, ly0 .. lx67, ly67 (the input), x0, y0 .. x67, y67 (fitted), fx0, fy0 .. fx67, fy67
/// (frontal). Cells a result does not have are empty.
std::string csv_header();
std::string csv_record(const record_context& context, const fit_result& result);

/// A JSON string literal, quotes included; bytes that are not valid UTF-8 become U+FFFD.
std::string json_string(const std::string& text);
/// A float as JSON: nine significant digits, or null when not finite.
std::string json_number(double value, int digits = 9);
/// text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(const std::string& text);
/// values[0 .. count) as a JSON array of json_number(value, digits).
std::string json_numbers(const float* values, std::size_t count, int digits = 9);
/// A number as a CSV cell: json_number(value, digits), empty when not finite.
std::string csv_cell(double value, int digits = 9);
/// Text as a CSV cell (valid_utf8 first), quoted when it holds a comma, quote or line end.
std::string csv_text(const std::string& raw);
/// The name of expression component k as the records write it (the library's name).
std::string expression_column(int k);

}  // namespace face_fit_tools

#endif
