#include "record_fields.h"

#include <cmath>

#include "input_error.h"
#include "tool_options.h"

namespace face_fit_apps {

std::string csv_cell(double value, int digits) {
    return std::isfinite(value) ? json_number(value, digits) : std::string();
}

std::string csv_text(const std::string& raw) {
    const std::string text = valid_utf8(raw);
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
            {"rotation", quaternion, has_fit,
             [](const record_data& d, writer& w) { w.numbers(full(d).rotation, 4); }},
            {"yaw", one("yaw"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).yaw, 6); }},
            {"pitch", one("pitch"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).pitch, 6); }},
            {"roll", one("roll"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).roll, 6); }},
            {"scale", one("scale"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).scale); }},
            {"image_translation",
             {"tx", "ty"},
             has_fit,
             [](const record_data& d, writer& w) { w.numbers(full(d).image_translation, 2); }},
            {"error", one("error"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).error); }},
            {"residual", one("residual"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).residual, 6); }},
            {"quality", one("quality"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).quality, 6); }},
            {"used", one("used"), has_fit,
             [](const record_data& d, writer& w) { w.ids(d.fit->used); }},
            {"weights", weight_columns(), has_fit,
             [](const record_data& d, writer& w) { w.numbers(full(d).weights, 68, 6); }},
            {"expression", expression_columns(), has_fit,
             [](const record_data& d, writer& w) {
                 if (w.csv()) return w.numbers(full(d).expression, 29);
                 std::vector<std::pair<std::string, std::string>> named;
                 for (int k = 0; k < 29; ++k) {
                     named.emplace_back(expression_column(k), json_number(full(d).expression[k]));
                 }
                 std::string object;
                 value_writer(false, 0, object).members(named);
                 w.literal("{" + object + "}", "");
             }},
            {"camera_rotation", columns("camera_", quaternion), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_camera ? w.numbers(full(d).camera_rotation, 4) : w.null();
             }},
            {"camera_yaw", one("camera_yaw"), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_camera ? w.number(full(d).camera_yaw, 6) : w.null();
             }},
            {"camera_pitch", one("camera_pitch"), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_camera ? w.number(full(d).camera_pitch, 6) : w.null();
             }},
            {"camera_roll", one("camera_roll"), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_camera ? w.number(full(d).camera_roll, 6) : w.null();
             }},
            {"translation", columns("translation_", xyz), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_camera ? w.numbers(full(d).translation, 3) : w.null();
             }},
            {"distance", one("distance"), has_fit,
             [](const record_data& d, writer& w) {
                 d.fit->has_camera ? w.number(full(d).distance) : w.null();
             }},
            {"focal_length", one("focal_length"), has_fit,
             [](const record_data& d, writer& w) { w.number(full(d).focal_length); }},
            {"principal_point",
             {"principal_x", "principal_y"},
             has_fit,
             [](const record_data& d, writer& w) { w.numbers(full(d).principal_point, 2); }},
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
            {"fitted", point_columns(""), has_fit,
             [](const record_data& d, writer& w) { w.numbers(full(d).fitted, 136); }},
            {"frontal", point_columns("f"), has_fit,
             [](const record_data& d, writer& w) { w.numbers(full(d).frontal, 136); }},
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
         "weights",         "landmarks",    "fitted",       "frontal"});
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

}  // namespace face_fit_apps
