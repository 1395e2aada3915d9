#include "record_fields.h"

#include <cmath>
#include <string_view>

#include "input_error.h"
#include "tool_options.h"

namespace face_fit_apps {

std::string csv_cell(double value, int digits) {
    return std::isfinite(value) ? json_number(value, digits) : std::string();
}

namespace {

// A number as a spreadsheet reads it: [+-] digits [. digits] [e [+-] digits].
bool plain_number(const std::string& t) {
    std::size_t k = 0;
    const auto digits = [&] {
        const std::size_t from = k;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
        return k - from;
    };
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    std::size_t mantissa = digits();
    if (k < t.size() && t[k] == '.') {
        ++k;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        ++k;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        if (digits() == 0) return false;
    }
    return k == t.size();
}

}  // namespace

std::string csv_text(const std::string& raw) {
    std::string text = valid_utf8(raw);
    // A cell that a spreadsheet would take for a formula gets a leading apostrophe, which
    // makes it text there; numbers (a negative one included) stay as they are, and so does
    // "-" (standard input's name: a lone minus has nothing to compute).
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
        !plain_number(text) && text != "-") {
        text.insert(0, 1, '\'');
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string expression_column(int k) {
    const char* name = face_fit_expression_name(k);
    return name ? std::string(name) : "component_" + std::to_string(k);
}

std::string blendshape_column(int k) {
    const char* name = face_fit_blendshape_name(k);
    return name ? std::string(name) : "activation_" + std::to_string(k);
}

std::string shape_column(int k) {
    const char* name = face_fit_shape_mode_name(k);
    return name ? std::string(name) : "mode_" + std::to_string(k);
}

void value_writer::named_numbers(const float* values, std::size_t count,
                                 std::string (*name)(int), int digits) {
    if (csv_) return numbers(values, count, digits);
    std::vector<std::pair<std::string, std::string>> named;
    for (std::size_t k = 0; k < count; ++k)
        named.emplace_back(name(int(k)), json_number(values[k], digits));
    std::string object;
    value_writer(false, 0, object).members(named);
    literal("{" + object + "}", "");
}

void value_writer::number(double value, int digits) {
    out_ += csv_ ? ',' + csv_cell(value, digits) : json_number(value, digits);
}

void value_writer::integer(long long value) {
    if (csv_) out_ += ',';
    out_ += std::to_string(value);
}

void value_writer::text(const std::string& text) {
    out_ += csv_ ? ',' + csv_text(text) : json_string(text);
}

void value_writer::flag(bool value) {
    if (csv_) {
        out_ += value ? ",1" : ",0";
    } else {
        out_ += value ? "true" : "false";
    }
}

void value_writer::ids(const std::vector<int>& ids) {
    out_ += csv_ ? "," : "[";
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (k) out_ += csv_ ? ' ' : ',';
        out_ += std::to_string(ids[k]);
    }
    if (!csv_) out_ += ']';
}

void value_writer::null() {
    if (csv_) {
        out_.append(columns_, ',');
    } else {
        out_ += "null";
    }
}

void value_writer::literal(const std::string& json_text, const std::string& csv) {
    out_ += csv_ ? ',' + csv_text(csv) : json_text;
}

void value_writer::members(const std::vector<std::pair<std::string, std::string>>& members) {
    if (csv_) return;
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (k) out_ += ',';
        out_ += json_string(members[k].first) + ":" + members[k].second;
    }
}

std::vector<std::string> columns(const std::string& prefix, std::vector<std::string> names) {
    for (std::string& name : names) name = prefix + name;
    return names;
}

std::vector<std::string> blendshape_columns() {
    std::vector<std::string> out;
    for (int k = 0; k < FACE_FIT_BLENDSHAPE_COUNT; ++k)
        out.push_back("blendshape_" + blendshape_column(k));
    return out;
}

std::vector<std::string> shape_columns(const std::string& prefix) {
    std::vector<std::string> out;
    for (int k = 0; k < FACE_FIT_SHAPE_MODES; ++k) out.push_back(prefix + shape_column(k));
    return out;
}

std::vector<std::string> point_columns(const std::string& prefix) {
    std::vector<std::string> out;
    for (int k = 0; k < 68; ++k) {
        out.push_back(prefix + "x" + std::to_string(k));
        out.push_back(prefix + "y" + std::to_string(k));
    }
    return out;
}

namespace {

// What one record is written from: the landmarks when known, the fit when there is one.
struct record_data {
    const record_context& context;
    const float* landmarks;  // 136, or nullptr
    const fit_result* fit;   // or nullptr
};

// The id's text for a CSV cell: a JSON string's contents, a number as written.
std::string id_text(const std::string& id_json) {
    if (id_json.empty() || id_json[0] != '"') return id_json;
    try {
        json_reader reader(id_json);
        return reader.read_value().text;
    } catch (const input_error&) {
        return id_json;
    }
}

using field = record_field<record_data>;
using writer = value_writer;

bool has_fit(const record_data& d) { return d.fit != nullptr; }
const face_fit_result& full(const record_data& d) { return d.fit->full; }

std::vector<std::string> one(const char* name) { return {name}; }

std::vector<std::string> expression_columns() {
    std::vector<std::string> out;
    for (int k = 0; k < 29; ++k) out.push_back("expression_" + expression_column(k));
    return out;
}

std::vector<std::string> weight_columns() {
    std::vector<std::string> out;
    for (int k = 0; k < 68; ++k) out.push_back("w" + std::to_string(k));
    return out;
}

// A number of the library's result; null where the flag `known` of the fit is false.
field result_number(const char* name, float face_fit_result::*member, int digits = 9,
                    bool fit_result::*known = nullptr) {
    return {name, {name}, has_fit, [=](const record_data& d, writer& w) {
                if (known && !(d.fit->*known)) return w.null();
                w.number(full(d).*member, digits);
            }};
}

// The numbers of an array of the library's result, likewise.
template <std::size_t N>
field result_numbers(const char* name, std::vector<std::string> columns,
                     float (face_fit_result::*member)[N], int digits = 9,
                     bool fit_result::*known = nullptr) {
    return {name, std::move(columns), has_fit, [=](const record_data& d, writer& w) {
                if (known && !(d.fit->*known)) return w.null();
                w.numbers(full(d).*member, N, digits);
            }};
}

// An angle relative to the neutral pose; null while the handle has none.
field relative_angle(const char* name, float face_fit_result::*member) {
    return {name, {name}, has_fit, [=](const record_data& d, writer& w) {
                if (!full(d).has_neutral) return w.null();
                w.number(full(d).*member, 6);
            }};
}

const std::vector<std::string> xyz = {"x", "y", "z"};
const std::vector<std::string> quaternion = {"qw", "qx", "qy", "qz"};

const field_table<record_data>& record_table() {
    static const field_table<record_data> table(
        {
            {"source", one("source"), nullptr,
             [](const record_data& d, writer& w) { w.text(d.context.source); }},
            {"frame", one("frame"), nullptr,
             [](const record_data& d, writer& w) { w.integer(d.context.frame); }},
            {"id", one("id"), [](const record_data& d) { return !d.context.id.empty(); },
             [](const record_data& d, writer& w) {
                 w.literal(d.context.id, id_text(d.context.id));
             }},
            // A host's own members, in JSON only.
            {"",
             {},
             [](const record_data& d) { return !d.context.extra.empty(); },
             [](const record_data& d, writer& w) { w.members(d.context.extra); }},
            {"width", one("width"), nullptr,
             [](const record_data& d, writer& w) { w.integer(d.context.width); }},
            {"height", one("height"), nullptr,
             [](const record_data& d, writer& w) { w.integer(d.context.height); }},
            {"landmark_set", one("landmark_set"), has_fit,
             [](const record_data& d, writer& w) {
                 w.text(landmark_set_name(full(d).landmark_set));
             }},
            result_numbers("rotation", quaternion, &face_fit_result::rotation),
            result_number("yaw", &face_fit_result::yaw, 6),
            result_number("pitch", &face_fit_result::pitch, 6),
            result_number("roll", &face_fit_result::roll, 6),
            result_number("scale", &face_fit_result::scale),
            result_numbers("image_translation", {"tx", "ty"}, &face_fit_result::image_translation),
            result_number("error", &face_fit_result::error),
            result_number("residual", &face_fit_result::residual, 6),
            result_number("quality", &face_fit_result::quality, 6),
            {"used", one("used"), has_fit,
             [](const record_data& d, writer& w) { w.ids(d.fit->used); }},
            result_numbers("weights", weight_columns(), &face_fit_result::weights, 6),
            {"expression", expression_columns(), has_fit,
             [](const record_data& d, writer& w) {
                 w.named_numbers(full(d).expression, 29, expression_column);
             }},
            {"blendshapes", blendshape_columns(), has_fit,
             [](const record_data& d, writer& w) {
                 w.named_numbers(full(d).blendshapes, FACE_FIT_BLENDSHAPE_COUNT,
                                 blendshape_column, 6);
             }},
            result_numbers("camera_rotation", columns("camera_", quaternion),
                           &face_fit_result::camera_rotation, 9, &fit_result::has_camera),
            result_number("camera_yaw", &face_fit_result::camera_yaw, 6, &fit_result::has_camera),
            result_number("camera_pitch", &face_fit_result::camera_pitch, 6,
                          &fit_result::has_camera),
            result_number("camera_roll", &face_fit_result::camera_roll, 6, &fit_result::has_camera),
            result_numbers("translation", columns("translation_", xyz),
                           &face_fit_result::translation, 9, &fit_result::has_camera),
            result_number("distance", &face_fit_result::distance, 9, &fit_result::has_camera),
            result_number("focal_length", &face_fit_result::focal_length),
            result_numbers("principal_point", {"principal_x", "principal_y"},
                           &face_fit_result::principal_point),
            {"focal_assumed", one("focal_assumed"), has_fit,
             [](const record_data& d, writer& w) { w.flag(full(d).focal_assumed); }},
            {"rvec", columns("rvec_", xyz), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_rvec_tvec ? w.numbers(d.fit->rvec.data(), 3, 17) : w.null();
             }},
            {"tvec", columns("tvec_", xyz), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_rvec_tvec ? w.numbers(d.fit->tvec.data(), 3, 17) : w.null();
             }},
            {"landmarks", point_columns("l"),
             [](const record_data& d) { return d.landmarks != nullptr; },
             [](const record_data& d, writer& w) { w.numbers(d.landmarks, 136); }},
            result_numbers("fitted", point_columns(""), &face_fit_result::fitted),
            result_numbers("frontal", point_columns("f"), &face_fit_result::frontal),
            // The learned shape, null when the frame did not use one (learning off).
            {"shape", shape_columns("shape_"), has_fit,
             [](const record_data& d, writer& w) {
                 if (!full(d).shape_learned) return w.null();
                 w.named_numbers(full(d).shape, FACE_FIT_SHAPE_MODES, shape_column, 6);
             }},
            {"shape_sd", shape_columns("shape_sd_"), has_fit,
             [](const record_data& d, writer& w) {
                 if (!full(d).shape_learned) return w.null();
                 w.named_numbers(full(d).shape_sd, FACE_FIT_SHAPE_MODES, shape_column, 6);
             }},
            result_number("shape_frames", &face_fit_result::shape_frames, 6),
            // The pose relative to the neutral (face_fit_set_neutral), null until one is set.
            {"has_neutral", one("has_neutral"), has_fit,
             [](const record_data& d, writer& w) { w.flag(full(d).has_neutral); }},
            relative_angle("relative_yaw", &face_fit_result::relative_yaw),
            relative_angle("relative_pitch", &face_fit_result::relative_pitch),
            relative_angle("relative_roll", &face_fit_result::relative_roll),
        },
        // The CSV keeps the columns of its first version: the expression and the weights
        // after the camera pose.
        {"source",          "frame",        "id",           "width",
         "height",          "landmark_set", "rotation",     "yaw",
         "pitch",           "roll",         "scale",        "image_translation",
         "error",           "residual",     "quality",      "used",
         "camera_rotation", "camera_yaw",   "camera_pitch", "camera_roll",
         "translation",     "distance",     "focal_length", "principal_point",
         "focal_assumed",   "rvec",         "tvec",         "expression",
         "weights",         "landmarks",    "fitted",       "frontal",
         "blendshapes",     "shape",        "shape_sd",     "shape_frames",
         "has_neutral",     "relative_yaw", "relative_pitch", "relative_roll"});
    return table;
}

}  // namespace

std::string json_record(const record_context& context, const fit_result& result) {
    return record_table().json_object({context, result.input.data(), &result});
}

std::string json_record(const record_context& context, const float* landmarks) {
    return record_table().json_object({context, landmarks, nullptr});
}

std::string csv_header() { return record_table().csv_header(); }

std::string csv_record(const record_context& context, const fit_result& result) {
    return record_table().csv_row({context, result.input.data(), &result});
}

std::string csv_record(const record_context& context, const float* landmarks) {
    return record_table().csv_row({context, landmarks, nullptr});
}

namespace {

const field_table<record_data>& part_table(csv_part part) {
    static const field_table<record_data> identity =
        csv_subset(record_table(), {"source", "frame"});
    static const field_table<record_data> numbers = csv_subset(
        record_table(),
        {"width", "height", "landmark_set", "rotation", "yaw", "pitch", "roll", "scale",
         "image_translation", "error", "residual", "quality", "used", "camera_rotation",
         "camera_yaw", "camera_pitch", "camera_roll", "translation", "distance",
         "focal_length", "principal_point", "focal_assumed", "rvec", "tvec", "expression"});
    static const field_table<record_data> arrays =
        csv_subset(record_table(), {"weights", "landmarks", "fitted", "frontal"});
    static const field_table<record_data> later = csv_subset(
        record_table(), {"blendshapes", "shape", "shape_sd", "shape_frames", "has_neutral",
                         "relative_yaw", "relative_pitch", "relative_roll"});
    switch (part) {
    case csv_part::identity: return identity;
    case csv_part::numbers: return numbers;
    case csv_part::arrays: return arrays;
    case csv_part::later: break;
    }
    return later;
}

}  // namespace

std::string csv_header(csv_part part) { return part_table(part).csv_header(); }

std::string csv_record(csv_part part, const record_context& context, const fit_result* fit,
                       const float* landmarks) {
    return part_table(part).csv_row({context, fit ? fit->input.data() : landmarks, fit});
}

}  // namespace face_fit_apps
