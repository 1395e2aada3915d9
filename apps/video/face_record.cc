#include "face_record.h"

#include "pose.h"

namespace face_fit_apps {

namespace {

std::string status_text(const face_record& r) {
    if (r.faces == 0) return "no face";
    return r.status == FACE_FIT_OK ? "ok" : face_fit_status_text(r.status);
}

bool fitted(const face_record& r) { return r.faces > 0 && r.status == FACE_FIT_OK && r.fit; }

using writer = value_writer;

// The smoothed values, written as the record writes the per-frame ones.
struct smoothed_data {
    const smoothed_face& s;
    euler_angles line_of_sight, camera;
};

using smoothed_field = record_field<smoothed_data>;

template <std::size_t N>
smoothed_field numbers(const char* name, std::vector<std::string> columns,
                       float (smoothed_face::*member)[N], int digits = 9) {
    return {name, std::move(columns), nullptr,
            [=](const smoothed_data& d, writer& w) { w.numbers(d.s.*member, N, digits); }};
}

smoothed_field angle(const char* name, euler_angles smoothed_data::*rotation,
                     double euler_angles::*angle) {
    return {name, {name}, nullptr, [=](const smoothed_data& d, writer& w) {
                w.number(d.*rotation.*angle, 6);
            }};
}

const field_table<smoothed_data>& smoothed_table() {
    using d = smoothed_data;
    using e = euler_angles;
    static const field_table<smoothed_data> table(std::vector<smoothed_field>{
        numbers("rotation", {"qw", "qx", "qy", "qz"}, &smoothed_face::rotation),
        angle("yaw", &d::line_of_sight, &e::yaw),
        angle("pitch", &d::line_of_sight, &e::pitch),
        angle("roll", &d::line_of_sight, &e::roll),
        numbers("camera_rotation", {"camera_qw", "camera_qx", "camera_qy", "camera_qz"},
                &smoothed_face::camera_rotation),
        angle("camera_yaw", &d::camera, &e::yaw),
        angle("camera_pitch", &d::camera, &e::pitch),
        angle("camera_roll", &d::camera, &e::roll),
        numbers("translation", {"translation_x", "translation_y", "translation_z"},
                &smoothed_face::translation, 7),
        numbers("fitted", point_columns(""), &smoothed_face::fitted),
        {"blendshapes", blendshape_columns(), nullptr,
         [](const smoothed_data& d, writer& w) {
             w.named_numbers(d.s.blendshapes, FACE_FIT_BLENDSHAPE_COUNT, blendshape_column, 6);
         }},
    });
    return table;
}

smoothed_data smoothed_of(const smoothed_face& s) {
    const auto q = [](const float* v) { return std::array<float, 4>{v[0], v[1], v[2], v[3]}; };
    return {s, euler_degrees(q(s.rotation)), euler_degrees(q(s.camera_rotation))};
}

// The host's fields: in JSON after "frame", in CSV after the common columns.
const field_table<face_record>& host_table(bool smoothing) {
    using field = record_field<face_record>;
    static const std::vector<field> fields = {
        {"timestamp_ms",
         {"timestamp_ms"},
         nullptr,
         [](const face_record& r, writer& w) {
             r.timestamp_ms ? w.number(*r.timestamp_ms, 12) : w.null();
         }},
        {"faces", {"faces"}, nullptr, [](const face_record& r, writer& w) { w.integer(r.faces); }},
        {"face",
         {"face"},
         nullptr,
         [](const face_record& r, writer& w) { r.faces > 0 ? w.integer(r.face) : w.null(); }},
        {"track",
         {"track"},
         nullptr,
         [](const face_record& r, writer& w) { r.faces > 0 ? w.integer(r.track) : w.null(); }},
        {"box",
         {"box_left", "box_top", "box_right", "box_bottom"},
         nullptr,
         [](const face_record& r, writer& w) {
             const double b[4] = {r.where.left, r.where.top, r.where.right, r.where.bottom};
             r.faces > 0 ? w.numbers(b, 4) : w.null();
         }},
        {"detection_score",
         {"detection_score"},
         nullptr,
         [](const face_record& r, writer& w) {
             r.faces > 0 ? w.number(r.detection_score, 6) : w.null();
         }},
        {"status",
         {"status"},
         nullptr,
         [](const face_record& r, writer& w) { w.text(status_text(r)); }},
        {"tracked",
         {"tracked"},
         nullptr,
         [](const face_record& r, writer& w) { r.faces > 0 ? w.flag(r.tracked) : w.null(); }},
        {"cut", {"cut"}, nullptr, [](const face_record& r, writer& w) { w.flag(r.cut); }},
    };
    static const field_table<face_record> plain(fields);
    static const field_table<face_record> smoothed([&] {
        std::vector<field> f = fields;
        f.push_back({"smoothed", columns("smoothed_", smoothed_table().column_names()),
                     [](const face_record& r) { return fitted(r) && r.smoothed; },
                     [](const face_record& r, writer& w) {
                         w.nested(smoothed_table(), smoothed_of(*r.smoothed));
                     }});
        return f;
    }());
    return smoothing ? smoothed : plain;
}

record_context context_of(const face_record& r, bool smoothing) {
    return {r.source, r.frame, r.width, r.height, host_table(smoothing).json_members(r), {}};
}

// The CSV: what identifies the record first (source, frame, then the host's timestamp_ms,
// track, face, detection_score, box, status, cut, tracked, faces), then the pose and the
// other numbers of the fit (and the smoothed pose), then the long arrays (and the smoothed
// points).
const std::vector<std::string> smoothed_pose = {
    "rotation",     "yaw",        "pitch",        "roll",       "camera_rotation",
    "camera_yaw",   "camera_pitch", "camera_roll", "translation"};

struct csv_tables {
    field_table<face_record> identity, smoothed_pose, smoothed_points;
};

const csv_tables& host_csv() {
    static const csv_tables tables = [] {
        using field = record_field<face_record>;
        const auto smoothed_part = [](const std::vector<std::string>& names) {
            const field_table<smoothed_data> part = csv_subset(smoothed_table(), names);
            return field{"smoothed", columns("smoothed_", part.column_names()),
                         [](const face_record& r) { return fitted(r) && r.smoothed; },
                         [part](const face_record& r, writer& w) {
                             w.nested(part, smoothed_of(*r.smoothed));
                         }};
        };
        return csv_tables{
            csv_subset(host_table(false), {"timestamp_ms", "track", "face", "detection_score",
                                           "box", "status", "cut", "tracked", "faces"}),
            field_table<face_record>({smoothed_part(smoothed_pose)}),
            field_table<face_record>({smoothed_part({"fitted"})})};
    }();
    return tables;
}

}  // namespace

std::string face_record_json(const face_record& r) {
    // The smoothed member is written whenever the record has smoothed values.
    const record_context context = context_of(r, true);
    if (fitted(r)) return json_record(context, *r.fit);
    return json_record(context, r.faces > 0 ? r.landmarks : nullptr);
}

std::string face_record_csv_header(bool smoothing) {
    const csv_tables& t = host_csv();
    std::string out = csv_header(csv_part::identity) + "," + t.identity.csv_header() + "," +
                      csv_header(csv_part::numbers);
    if (smoothing) out += "," + t.smoothed_pose.csv_header();
    out += "," + csv_header(csv_part::arrays);
    if (smoothing) out += "," + t.smoothed_points.csv_header();
    return out + "," + csv_header(csv_part::later);
}

std::string face_record_csv(const face_record& r, bool smoothing) {
    const csv_tables& t = host_csv();
    const record_context context{r.source, r.frame, r.width, r.height, {}, {}};
    const fit_result* fit = fitted(r) ? r.fit : nullptr;
    const float* landmarks = r.faces > 0 ? r.landmarks : nullptr;
    std::string out = csv_record(csv_part::identity, context, fit, landmarks) + "," +
                      t.identity.csv_row(r) + "," +
                      csv_record(csv_part::numbers, context, fit, landmarks);
    if (smoothing) out += "," + t.smoothed_pose.csv_row(r);
    out += "," + csv_record(csv_part::arrays, context, fit, landmarks);
    if (smoothing) out += "," + t.smoothed_points.csv_row(r);
    return out + "," + csv_record(csv_part::later, context, fit, landmarks);
}

}  // namespace face_fit_apps
