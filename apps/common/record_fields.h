// The records the tools write, as JSON lines or CSV rows. Each field of a record is defined
// once, in a table: its JSON name, its CSV columns and how its value is written. The JSON
// writer, the CSV header and the CSV row all walk that table, so they cannot disagree; a
// record without a fit (a frame without a face, a refused face) comes from the same table
// with the fields it has.
#ifndef FACE_FIT_APPS_RECORD_FIELDS_H
#define FACE_FIT_APPS_RECORD_FIELDS_H

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fit_record.h"
#include "json.h"

namespace face_fit_apps {

/// A number as a CSV cell: json_number(value, digits), empty when not finite.
std::string csv_cell(double value, int digits = 9);
/// Text as a CSV cell (valid_utf8 first), quoted when it holds a comma, quote or line end.
/// A cell that starts with = + - @ TAB or CR and is not a number (or "-", standard input's
/// name) gets a leading ' so that a spreadsheet does not read it as a formula.
std::string csv_text(const std::string& raw);
/// The name of expression component k as the records write it (the library's name).
std::string expression_column(int k);
/// The name of expression activation k as the records write it (the library's name).
std::string blendshape_column(int k);
/// The name of shape mode k as the records write it (the library's name).
std::string shape_column(int k);

/// Writes the value of one field: in JSON one value, in CSV one cell per column of the
/// field, each after a comma.
class value_writer {
public:
    value_writer(bool csv, std::size_t columns, std::string& out)
        : csv_(csv), columns_(columns), out_(out) {}
    bool csv() const { return csv_; }

    void number(double value, int digits = 9);
    template <typename T>
    void numbers(const T* values, std::size_t count, int digits = 9) {
        if (!csv_) out_ += '[';
        for (std::size_t k = 0; k < count; ++k) {
            if (csv_) {
                out_ += ',' + csv_cell(values[k], digits);
            } else {
                if (k) out_ += ',';
                out_ += json_number(values[k], digits);
            }
        }
        if (!csv_) out_ += ']';
    }
    void integer(long long value);
    void text(const std::string& text);
    /// JSON true or false; CSV 1 or 0.
    void flag(bool value);
    /// JSON an array; CSV one cell, the ids separated by spaces.
    void ids(const std::vector<int>& ids);
    /// JSON null; CSV empty cells.
    void null();
    /// Text written as it is: json_text in JSON, csv_text(csv) in CSV.
    void literal(const std::string& json_text, const std::string& csv);
    /// Members written into the enclosing JSON object as they are ("name":value,...); no
    /// CSV cells.
    void members(const std::vector<std::pair<std::string, std::string>>& members);
    /// Named numbers: in JSON an object {"name": value, ...}, in CSV one cell each.
    void named_numbers(const float* values, std::size_t count, std::string (*name)(int),
                       int digits = 9);
    /// A nested record: a JSON object, or its CSV cells in line.
    template <typename Table, typename Data>
    void nested(const Table& table, const Data& data);

private:
    bool csv_;
    std::size_t columns_;
    std::string& out_;
};

/// One field: its JSON name, its CSV columns, when it is there and how it is written. A
/// field that is not there is left out of the JSON object and has empty CSV cells.
template <typename Data>
struct record_field {
    std::string name;
    std::vector<std::string> columns;
    bool (*present)(const Data&);  // nullptr: always there
    std::function<void(const Data&, value_writer&)> write;
};

/// The fields in JSON order, and the order of the CSV's columns.
template <typename Data>
struct field_table {
    std::vector<record_field<Data>> fields;
    std::vector<std::size_t> csv_order;  // indices into fields

    /// A table whose CSV columns come in JSON order.
    explicit field_table(std::vector<record_field<Data>> f) : fields(std::move(f)) {
        for (std::size_t k = 0; k < fields.size(); ++k) csv_order.push_back(k);
    }
    /// A table whose CSV columns come in the order of the named fields (fields without CSV
    /// columns need not be named).
    field_table(std::vector<record_field<Data>> f, const std::vector<std::string>& csv_names);

    /// The JSON members of data, in order: name and value text (members written in line
    /// have an empty name).
    std::vector<std::pair<std::string, std::string>> json_members(const Data& data) const;
    /// One JSON object, no newline.
    std::string json_object(const Data& data) const;
    /// The CSV column names in order.
    std::vector<std::string> column_names() const;
    /// The CSV column names, comma separated.
    std::string csv_header() const;
    /// The CSV cells of data, comma separated.
    std::string csv_row(const Data& data) const;
    /// The CSV cells after a comma each (for nesting).
    void csv_cells(const Data& data, std::string& out) const;
};

/// Column names: prefix + each of names.
std::vector<std::string> columns(const std::string& prefix, std::vector<std::string> names);
/// Columns PREFIXx0, PREFIXy0 ... PREFIXx67, PREFIXy67 for 68 points.
std::vector<std::string> point_columns(const std::string& prefix);
/// Columns blendshape_NAME, one per expression activation.
std::vector<std::string> blendshape_columns();
/// Columns PREFIXNAME, one per shape mode.
std::vector<std::string> shape_columns(const std::string& prefix);

/// What identifies a record besides its numbers.
struct record_context {
    std::string source;
    int frame = 0;
    int width = 0;
    int height = 0;
    /// Further JSON members written after "frame" (and "id"): name and ready-made JSON
    /// text. (The CSV cells of a host's own fields follow the common ones.)
    std::vector<std::pair<std::string, std::string>> extra;
    /// The input record's id as JSON text (a string literal or a number); empty: none.
    std::string id;
};

/// One JSON object on one line (no newline): source, frame, [id,] [extra,] width, height,
/// landmark_set, rotation [w, x, y, z], yaw, pitch, roll, scale, image_translation, error,
/// residual, quality, used, weights, expression {name: value}, camera_rotation, camera_yaw,
/// camera_pitch, camera_roll, translation, distance, focal_length, principal_point,
/// focal_assumed, rvec, tvec (the camera-frame pose and rvec/tvec null when the library did
/// not compute them), landmarks (the input), fitted, frontal, shape {name: mm} and shape_sd
/// {name: mm} (the learned shape and its standard deviation, null when not learning),
/// shape_frames, has_neutral, relative_yaw, relative_pitch, relative_roll (null until a
/// neutral pose is set). Floats have nine significant
/// digits, so they read back exactly; values that are not finite are written as null. Text
/// that is not valid UTF-8 (file names) has each bad byte written as U+FFFD.
std::string json_record(const record_context& context, const fit_result& result);
/// The record of a frame without a fit: source, frame, [id,] [extra,] width, height and,
/// when given, the 136 landmarks.
std::string json_record(const record_context& context, const float* landmarks);

/// The CSV header: source, frame, id, width, height, landmark_set, qw, qx, qy, qz, yaw,
/// pitch, roll, scale, tx, ty, error, residual, quality, used (ids separated by spaces),
/// camera_qw .. camera_qz, camera_yaw, camera_pitch, camera_roll, translation_x ..
/// translation_z, distance, focal_length, principal_x, principal_y, focal_assumed,
/// rvec_x .. rvec_z, tvec_x .. tvec_z, expression_NAME (29), w0 .. w67 (weights),
/// lx0, ly0 .. lx67, ly67 (the input), x0, y0 .. x67, y67 (fitted), fx0, fy0 .. fx67, fy67
/// (frontal), blendshape_NAME, shape_NAME (10), shape_sd_NAME (10), shape_frames,
/// has_neutral, relative_yaw, relative_pitch, relative_roll. Cells a record does not have
/// are empty.
std::string csv_header();
std::string csv_record(const record_context& context, const fit_result& result);
/// The row of a frame without a fit: source, frame, id, width, height and the landmarks
/// when given; the other cells empty.
std::string csv_record(const record_context& context, const float* landmarks);

/// The common CSV columns in four runs, for a host that puts columns of its own between
/// them (and has no id): what identifies the record (source, frame), the fit's numbers
/// (width, height, landmark_set, the pose, quality .. tvec, expression), the long arrays
/// (weights, landmarks, fitted, frontal) and the columns added since (blendshapes, the
/// learned shape, the pose relative to the neutral), which a host puts after its own.
enum class csv_part { identity, numbers, arrays, later };
std::string csv_header(csv_part part);
/// The cells of one run, comma separated; fit and landmarks may be null.
std::string csv_record(csv_part part, const record_context& context, const fit_result* fit,
                       const float* landmarks);

/// The same fields, with the CSV columns of the named fields only, in that order.
template <typename Data>
field_table<Data> csv_subset(const field_table<Data>& table,
                             const std::vector<std::string>& names) {
    field_table<Data> out = table;
    out.csv_order.clear();
    for (const std::string& name : names) {
        for (std::size_t k = 0; k < out.fields.size(); ++k) {
            if (out.fields[k].name == name) out.csv_order.push_back(k);
        }
    }
    return out;
}

// The table's walks.

template <typename Data>
field_table<Data>::field_table(std::vector<record_field<Data>> f,
                               const std::vector<std::string>& csv_names)
    : fields(std::move(f)) {
    for (const std::string& name : csv_names) {
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].name == name) csv_order.push_back(k);
        }
    }
    std::size_t with_columns = 0;
    for (const auto& field : fields) with_columns += !field.columns.empty();
    if (csv_order.size() != with_columns) {
        throw std::logic_error("field_table: the CSV order names each field once");
    }
}

template <typename Data>
std::vector<std::pair<std::string, std::string>> field_table<Data>::json_members(
    const Data& data) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& field : fields) {
        if (field.present && !field.present(data)) continue;
        std::string value;
        value_writer w(false, field.columns.size(), value);
        field.write(data, w);
        out.emplace_back(field.name, std::move(value));
    }
    return out;
}

template <typename Data>
std::string field_table<Data>::json_object(const Data& data) const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : json_members(data)) {
        if (!first) out += ',';
        first = false;
        out += name.empty() ? value : json_string(name) + ":" + value;
    }
    return out + "}";
}

template <typename Data>
std::vector<std::string> field_table<Data>::column_names() const {
    std::vector<std::string> out;
    for (const std::size_t k : csv_order) {
        out.insert(out.end(), fields[k].columns.begin(), fields[k].columns.end());
    }
    return out;
}

template <typename Data>
std::string field_table<Data>::csv_header() const {
    std::string out;
    for (const std::string& column : column_names()) {
        if (!out.empty()) out += ',';
        out += column;
    }
    return out;
}

template <typename Data>
void field_table<Data>::csv_cells(const Data& data, std::string& out) const {
    for (const std::size_t k : csv_order) {
        const record_field<Data>& field = fields[k];
        if (field.present && !field.present(data)) {
            out.append(field.columns.size(), ',');
            continue;
        }
        value_writer w(true, field.columns.size(), out);
        field.write(data, w);
    }
}

template <typename Data>
std::string field_table<Data>::csv_row(const Data& data) const {
    std::string out;
    csv_cells(data, out);
    return out.empty() ? out : out.substr(1);
}

template <typename Table, typename Data>
void value_writer::nested(const Table& table, const Data& data) {
    if (csv_) {
        table.csv_cells(data, out_);
    } else {
        out_ += table.json_object(data);
    }
}

}  // namespace face_fit_apps

#endif
