#include "face_record.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "pose.h"

namespace face_fit_tools {

namespace {

std::string status_text(const face_record& r) {
    if (r.faces == 0) return "no face";
    return r.status == FACE_FIT_OK ? "ok" : face_fit_status_text(r.status);
}

struct smoothed_angles {
    euler_angles line_of_sight, camera;
};

smoothed_angles angles_of(const smoothed_face& s) {
    return {euler_degrees({s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]}),
            euler_degrees({s.camera_rotation[0], s.camera_rotation[1], s.camera_rotation[2],
                           s.camera_rotation[3]})};
}

std::string smoothed_json(const smoothed_face& s) {
    const smoothed_angles a = angles_of(s);
    return "{\"rotation\":" + json_numbers(s.rotation, 4) +
           ",\"yaw\":" + json_number(a.line_of_sight.yaw, 6) +
           ",\"pitch\":" + json_number(a.line_of_sight.pitch, 6) +
           ",\"roll\":" + json_number(a.line_of_sight.roll, 6) +
           ",\"camera_rotation\":" + json_numbers(s.camera_rotation, 4) +
           ",\"camera_yaw\":" + json_number(a.camera.yaw, 6) +
           ",\"camera_pitch\":" + json_number(a.camera.pitch, 6) +
           ",\"camera_roll\":" + json_number(a.camera.roll, 6) +
           ",\"translation\":" + json_numbers(s.translation, 3, 7) +
           ",\"fitted\":" + json_numbers(s.fitted, 136) + "}";
}

// The host's members after "frame", in this order.
std::vector<std::pair<std::string, std::string>> host_members(const face_record& r) {
    const bool face = r.faces > 0;
    const float b[4] = {float(r.where.left), float(r.where.top), float(r.where.right),
                        float(r.where.bottom)};
    std::vector<std::pair<std::string, std::string>> m = {
        {"timestamp_ms", r.timestamp_ms ? json_number(*r.timestamp_ms, 12) : "null"},
        {"faces", std::to_string(r.faces)},
        {"face", face ? std::to_string(r.face) : "null"},
        {"track", face ? std::to_string(r.track) : "null"},
        {"box", face ? json_numbers(b, 4) : "null"},
        {"detection_score", face ? json_number(r.detection_score, 6) : "null"},
        {"status", json_string(status_text(r))}};
    if (face && r.status == FACE_FIT_OK && r.fit && r.smoothed) {
        m.emplace_back("smoothed", smoothed_json(*r.smoothed));
    }
    return m;
}

std::vector<std::string> split_header(const std::string& header) {
    std::vector<std::string> names;
    std::istringstream in(header);
    for (std::string name; std::getline(in, name, ',');) names.push_back(name);
    return names;
}

std::string host_csv_header(bool smoothing) {
    std::string out =
        "timestamp_ms,faces,face,track,box_left,box_top,box_right,box_bottom,detection_score,"
        "status";
    if (!smoothing) return out;
    for (const char* prefix : {"smoothed_", "smoothed_camera_"}) {
        for (const char* c : {"qw", "qx", "qy", "qz", "yaw", "pitch", "roll"}) {
            out += std::string(",") + prefix + c;
        }
    }
    out += ",smoothed_translation_x,smoothed_translation_y,smoothed_translation_z";
    for (int k = 0; k < 68; ++k) {
        out += ",smoothed_x" + std::to_string(k) + ",smoothed_y" + std::to_string(k);
    }
    return out;
}

std::string host_csv_cells(const face_record& r, bool smoothing) {
    const bool face = r.faces > 0;
    std::string out = (r.timestamp_ms ? csv_cell(*r.timestamp_ms, 12) : std::string()) + "," +
                      std::to_string(r.faces) + ",";
    if (face) {
        out += std::to_string(r.face) + "," + std::to_string(r.track) + "," +
               csv_cell(r.where.left) + "," + csv_cell(r.where.top) + "," +
               csv_cell(r.where.right) + "," + csv_cell(r.where.bottom) + "," +
               csv_cell(r.detection_score, 6);
    } else {
        out += ",,,,,,";
    }
    out += "," + csv_text(status_text(r));
    if (!smoothing) return out;
    const smoothed_face* s = face && r.status == FACE_FIT_OK ? r.smoothed : nullptr;
    const int cells = 14 + 3 + 136;
    if (!s) return out + std::string(cells, ',');
    const smoothed_angles a = angles_of(*s);
    for (const float q : s->rotation) out += "," + csv_cell(q);
    out += "," + csv_cell(a.line_of_sight.yaw, 6) + "," + csv_cell(a.line_of_sight.pitch, 6) + "," +
           csv_cell(a.line_of_sight.roll, 6);
    for (const float q : s->camera_rotation) out += "," + csv_cell(q);
    out += "," + csv_cell(a.camera.yaw, 6) + "," + csv_cell(a.camera.pitch, 6) + "," +
           csv_cell(a.camera.roll, 6);
    for (const float t : s->translation) out += "," + csv_cell(t, 7);
    for (const float v : s->fitted) out += "," + csv_cell(v);
    return out;
}

}  // namespace

std::string face_record_json(const face_record& r) {
    record_context context{r.source, r.frame, r.width, r.height, host_members(r), {}};
    if (r.faces > 0 && r.status == FACE_FIT_OK && r.fit) return json_record(context, *r.fit);
    std::string out =
        "{\"source\":" + json_string(r.source) + ",\"frame\":" + std::to_string(r.frame);
    for (const auto& [name, value] : context.extra) out += "," + json_string(name) + ":" + value;
    out += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height);
    if (r.faces > 0 && r.landmarks) out += ",\"landmarks\":" + json_numbers(r.landmarks, 136);
    return out + "}";
}

std::string face_record_csv_header(bool smoothing) {
    return csv_header() + "," + host_csv_header(smoothing);
}

std::string face_record_csv(const face_record& r, bool smoothing) {
    const std::string host = host_csv_cells(r, smoothing);
    if (r.faces > 0 && r.status == FACE_FIT_OK && r.fit) {
        record_context context{r.source, r.frame, r.width, r.height, {}, {}};
        return csv_record(context, *r.fit) + "," + host;
    }
    // The common columns with what is known: source, frame, size, the detected points.
    static const std::vector<std::string> names = split_header(csv_header());
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& n = names[k];
        std::string value;
        if (n == "source") {
            value = csv_text(r.source);
        } else if (n == "frame") {
            value = std::to_string(r.frame);
        } else if (n == "width") {
            value = std::to_string(r.width);
        } else if (n == "height") {
            value = std::to_string(r.height);
        } else if (r.faces > 0 && r.landmarks && n.size() > 2 && n[0] == 'l' &&
                   (n[1] == 'x' || n[1] == 'y')) {
            const int point = std::stoi(n.substr(2));
            value = csv_cell(r.landmarks[2 * point + (n[1] == 'y')]);
        }
        if (k) out += ',';
        out += value;
    }
    return out + "," + host;
}

}  // namespace face_fit_tools
