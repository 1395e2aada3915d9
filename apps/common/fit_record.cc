#include "fit_record.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "json.h"
#include "tool_options.h"

namespace face_fit_tools {

int32_t fit_full_frame(face_fit_fitter* fitter, const face_fit_options& options,
                       const float* points, int width, int height, fit_result& out) {
    fit_result r;
    for (int k = 0; k < 136; ++k) r.input[k] = points[k];
    r.full.struct_size = sizeof r.full;
    const int32_t status =
        face_fit_fit_frame(fitter, &options, r.input.data(), width, height, &r.full);
    if (status != FACE_FIT_OK) return status;
    const face_fit_result& f = r.full;
    r.from_full_fit = true;
    for (int k = 0; k < 4; ++k) r.rotation[k] = f.rotation[k];
    r.error = f.error;
    for (int k = 0; k < 136; ++k) {
        r.fitted[k] = f.fitted[k];
        r.frontal[k] = f.frontal[k];
    }
    for (int k = 0; k < 68; ++k) {
        if (f.used[k]) r.used.push_back(k);
    }
    r.angles = {f.yaw, f.pitch, f.roll};
    r.residual = f.residual;
    const double camera_norm = std::sqrt(double(f.camera_rotation[0]) * f.camera_rotation[0] +
                                         double(f.camera_rotation[1]) * f.camera_rotation[1] +
                                         double(f.camera_rotation[2]) * f.camera_rotation[2] +
                                         double(f.camera_rotation[3]) * f.camera_rotation[3]);
    // A camera-frame pose puts the head in front of the camera: distance > 0.
    r.has_camera = std::fabs(camera_norm - 1.0) < 1e-3 && f.distance > 0;
    r.has_rvec_tvec =
        r.has_camera && face_fit_result_rvec_tvec(&f, r.rvec.data(), r.tvec.data()) == FACE_FIT_OK;
    out = std::move(r);
    return FACE_FIT_OK;
}

bool fit_frame(face_fit_fitter* fitter, const float* points, int width, int height, int iterations,
               bool all_landmarks, fit_result& out) {
    fit_result r;
    for (int k = 0; k < 136; ++k) r.input[k] = points[k];
    r.fitted = r.input;
    r.frontal.fill(std::numeric_limits<float>::quiet_NaN());
    if (face_fit_fit(fitter, r.rotation.data(), r.frontal.data(), &r.error, width, height,
                     r.fitted.data(), iterations, all_landmarks ? 1 : 0) != 0) {
        return false;
    }
    for (int k = 0; k < 68; ++k) {
        if (!std::isnan(r.frontal[2 * k])) r.used.push_back(k);
    }
    r.angles = euler_degrees(r.rotation);
    r.residual = normalised_residual(r.error, r.input.data());
    out = std::move(r);
    return true;
}

std::string json_number(double value, int digits) {
    if (!std::isfinite(value)) return "null";
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    return buffer;
}

std::string valid_utf8(const std::string& text) {
    static const char replacement[] = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t k) -> unsigned {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned b = byte(k);
        return k < text.size() && b >= low && b <= high;
    };
    std::size_t k = 0;
    while (k < text.size()) {
        const unsigned b = byte(k);
        std::size_t length = 0;
        if (b < 0x80) {
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = continuation(k + 1) ? 2 : 0;
        } else if (b >= 0xE0 && b <= 0xEF) {
            const unsigned low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
            length = continuation(k + 1, low, high) && continuation(k + 2) ? 3 : 0;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const unsigned low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
            length = continuation(k + 1, low, high) && continuation(k + 2) && continuation(k + 3)
                         ? 4
                         : 0;
        }
        if (length == 0) {
            out += replacement;
            ++k;
        } else {
            out.append(text, k, length);
            k += length;
        }
    }
    return out;
}

std::string json_string(const std::string& raw) {
    const std::string text = valid_utf8(raw);
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string expression_column(int k) {
    const char* name = face_fit_expression_name(k);
    return name ? std::string(name) : "component_" + std::to_string(k);
}

std::string json_numbers(const float* values, std::size_t count, int digits) {
    std::string out = "[";
    for (std::size_t k = 0; k < count; ++k) {
        if (k) out += ',';
        out += json_number(values[k], digits);
    }
    return out + "]";
}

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

namespace {

template <typename Values>
std::string json_array(const Values& values, int digits = 9) {
    std::string out = "[";
    for (std::size_t k = 0; k < std::size(values); ++k) {
        if (k) out += ',';
        out += json_number(values[k], digits);
    }
    return out + "]";
}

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

}  // namespace

std::string json_record(const record_context& context, const fit_result& r) {
    std::string out = "{\"source\":" + json_string(context.source) +
                      ",\"frame\":" + std::to_string(context.frame);
    if (!context.id.empty()) out += ",\"id\":" + context.id;
    for (const auto& member : context.extra) {
        out += "," + json_string(member.first) + ":" + member.second;
    }
    out += ",\"width\":" + std::to_string(context.width) +
           ",\"height\":" + std::to_string(context.height);
    const face_fit_result& f = r.full;
    if (r.from_full_fit) {
        out += ",\"landmark_set\":" + json_string(landmark_set_name(f.landmark_set));
    }
    out += ",\"rotation\":" + json_array(r.rotation);
    out += ",\"yaw\":" + json_number(r.angles.yaw, 6);
    out += ",\"pitch\":" + json_number(r.angles.pitch, 6);
    out += ",\"roll\":" + json_number(r.angles.roll, 6);
    if (r.from_full_fit) {
        out += ",\"scale\":" + json_number(f.scale);
        out += ",\"image_translation\":" + json_array(f.image_translation);
    }
    out += ",\"error\":" + json_number(r.error);
    out += ",\"residual\":" + json_number(r.residual, 6);
    if (r.from_full_fit) out += ",\"quality\":" + json_number(f.quality, 6);
    out += ",\"used\":[";
    for (std::size_t k = 0; k < r.used.size(); ++k) {
        if (k) out += ',';
        out += std::to_string(r.used[k]);
    }
    out += "]";
    if (r.from_full_fit) {
        out += ",\"weights\":" + json_array(f.weights, 6);
        out += ",\"expression\":{";
        for (int k = 0; k < 29; ++k) {
            if (k) out += ',';
            out += json_string(expression_column(k)) + ":" + json_number(f.expression[k]);
        }
        out += "}";
        const bool c = r.has_camera;
        out += ",\"camera_rotation\":" + (c ? json_array(f.camera_rotation) : "null");
        out += ",\"camera_yaw\":" + (c ? json_number(f.camera_yaw, 6) : "null");
        out += ",\"camera_pitch\":" + (c ? json_number(f.camera_pitch, 6) : "null");
        out += ",\"camera_roll\":" + (c ? json_number(f.camera_roll, 6) : "null");
        out += ",\"translation\":" + (c ? json_array(f.translation) : "null");
        out += ",\"distance\":" + (c ? json_number(f.distance) : "null");
        out += ",\"focal_length\":" + json_number(f.focal_length);
        out += ",\"principal_point\":" + json_array(f.principal_point);
        out += ",\"focal_assumed\":" + std::string(f.focal_assumed ? "true" : "false");
        out += ",\"rvec\":" + (r.has_rvec_tvec ? json_array(r.rvec, 17) : "null");
        out += ",\"tvec\":" + (r.has_rvec_tvec ? json_array(r.tvec, 17) : "null");
    }
    out += ",\"landmarks\":" + json_array(r.input);
    out += ",\"fitted\":" + json_array(r.fitted);
    out += ",\"frontal\":" + json_array(r.frontal);
    return out + "}";
}

std::string csv_header() {
    std::string out =
        "source,frame,id,width,height,landmark_set,qw,qx,qy,qz,yaw,pitch,roll,scale,tx,ty,"
        "error,residual,quality,used,camera_qw,camera_qx,camera_qy,camera_qz,camera_yaw,"
        "camera_pitch,camera_roll,translation_x,translation_y,translation_z,distance,"
        "focal_length,principal_x,principal_y,focal_assumed,rvec_x,rvec_y,rvec_z,tvec_x,"
        "tvec_y,tvec_z";
    for (int k = 0; k < 29; ++k) out += ",expression_" + expression_column(k);
    for (int k = 0; k < 68; ++k) out += ",w" + std::to_string(k);
    for (const char* prefix : {"l", "", "f"}) {
        for (int k = 0; k < 68; ++k) {
            out += std::string(",") + prefix + "x" + std::to_string(k) + "," + prefix + "y" +
                   std::to_string(k);
        }
    }
    return out;
}

std::string csv_record(const record_context& context, const fit_result& r) {
    const face_fit_result& f = r.full;
    const bool full = r.from_full_fit, c = full && r.has_camera;
    const auto cell = [](bool present, double value, int digits = 9) {
        return "," + (present ? csv_cell(value, digits) : std::string());
    };
    std::string out = csv_text(context.source) + "," + std::to_string(context.frame) + "," +
                      csv_text(id_text(context.id)) + "," + std::to_string(context.width) + "," +
                      std::to_string(context.height) + "," +
                      (full ? landmark_set_name(f.landmark_set) : "");
    for (const float q : r.rotation) out += cell(true, q);
    out +=
        cell(true, r.angles.yaw, 6) + cell(true, r.angles.pitch, 6) + cell(true, r.angles.roll, 6);
    out += cell(full, f.scale) + cell(full, f.image_translation[0]) +
           cell(full, f.image_translation[1]);
    out += cell(true, r.error) + cell(true, r.residual, 6) + cell(full, f.quality, 6) + ",";
    for (std::size_t k = 0; k < r.used.size(); ++k) {
        if (k) out += ' ';
        out += std::to_string(r.used[k]);
    }
    for (const float q : f.camera_rotation) out += cell(c, q);
    out += cell(c, f.camera_yaw, 6) + cell(c, f.camera_pitch, 6) + cell(c, f.camera_roll, 6);
    for (const float t : f.translation) out += cell(c, t);
    out += cell(c, f.distance) + cell(full, f.focal_length) + cell(full, f.principal_point[0]) +
           cell(full, f.principal_point[1]);
    out += full ? (f.focal_assumed ? ",1" : ",0") : ",";
    for (const double v : r.rvec) out += cell(r.has_rvec_tvec, v, 17);
    for (const double v : r.tvec) out += cell(r.has_rvec_tvec, v, 17);
    for (const float e : f.expression) out += cell(full, e);
    for (const float w : f.weights) out += cell(full, w, 6);
    for (const float v : r.input) out += cell(true, v);
    for (const float v : r.fitted) out += cell(true, v);
    for (const float v : r.frontal) out += cell(true, v);
    return out;
}

}  // namespace face_fit_tools
