#include "fit_record.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace face_fit_tools {

bool fit_frame(face_fit_fitter* fitter, const float* points, int width, int height,
               int iterations, bool all_landmarks, fit_result& out) {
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

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

template <typename Values>
std::string json_array(const Values& values, int digits = 9) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k) out += ',';
        out += json_number(values[k], digits);
    }
    return out + "]";
}

std::string csv_cell(double value, int digits = 9) {
    return std::isfinite(value) ? json_number(value, digits) : std::string();
}

std::string csv_text(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string json_record(const record_context& context, const fit_result& r) {
    std::string out = "{\"source\":" + json_string(context.source) +
                      ",\"frame\":" + std::to_string(context.frame);
    for (const auto& member : context.extra) {
        out += "," + json_string(member.first) + ":" + member.second;
    }
    out += ",\"width\":" + std::to_string(context.width) +
           ",\"height\":" + std::to_string(context.height);
    out += ",\"rotation\":" + json_array(r.rotation);
    out += ",\"yaw\":" + json_number(r.angles.yaw, 6);
    out += ",\"pitch\":" + json_number(r.angles.pitch, 6);
    out += ",\"roll\":" + json_number(r.angles.roll, 6);
    out += ",\"error\":" + json_number(r.error);
    out += ",\"residual\":" + json_number(r.residual, 6);
    out += ",\"used\":[";
    for (std::size_t k = 0; k < r.used.size(); ++k) {
        if (k) out += ',';
        out += std::to_string(r.used[k]);
    }
    out += "],\"landmarks\":" + json_array(r.input);
    out += ",\"fitted\":" + json_array(r.fitted);
    out += ",\"frontal\":" + json_array(r.frontal);
    return out + "}";
}

std::string csv_header() {
    std::string out =
        "source,frame,width,height,qw,qx,qy,qz,yaw,pitch,roll,error,residual,used";
    for (const char* prefix : {"", "f"}) {
        for (int k = 0; k < 68; ++k) {
            out += std::string(",") + prefix + "x" + std::to_string(k) + "," + prefix + "y" +
                   std::to_string(k);
        }
    }
    return out;
}

std::string csv_record(const record_context& context, const fit_result& r) {
    std::string out = csv_text(context.source) + "," + std::to_string(context.frame) + "," +
                      std::to_string(context.width) + "," + std::to_string(context.height);
    for (const float q : r.rotation) out += "," + csv_cell(q);
    out += "," + csv_cell(r.angles.yaw, 6) + "," + csv_cell(r.angles.pitch, 6) + "," +
           csv_cell(r.angles.roll, 6) + "," + csv_cell(r.error) + "," +
           csv_cell(r.residual, 6) + ",";
    for (std::size_t k = 0; k < r.used.size(); ++k) {
        if (k) out += ' ';
        out += std::to_string(r.used[k]);
    }
    for (const float v : r.fitted) out += "," + csv_cell(v);
    for (const float v : r.frontal) out += "," + csv_cell(v);
    return out;
}

}  // namespace face_fit_tools
