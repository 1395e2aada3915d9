// The records of face-fit-dlib: one per face per frame, and one for a frame without a face.
// Both are the tools' common record (record_fields.h) with the host's own fields, from a
// table of their own: timestamp_ms, faces, face, track, box, detection_score, status and,
// with --smooth, the smoothed pose and points. A frame without a face, or a face the
// library refused, gets a record of the same shape with what is known.
#ifndef FACE_FIT_APPS_VIDEO_FACE_RECORD_H
#define FACE_FIT_APPS_VIDEO_FACE_RECORD_H

#include <optional>
#include <string>

#include "face_fit/face_fit.h"
#include "face_smoother.h"
#include "fit_record.h"
#include "record_fields.h"
#include "tracks.h"

namespace face_fit_apps {

struct face_record {
    std::string source;
    int frame = 0;
    std::optional<double> timestamp_ms;  // none for still images
    int width = 0, height = 0;
    int faces = 0;  // faces found in the frame; the members below are unset when 0
    bool cut = false;  // the first frame after a scene cut

    int face = 0;  // index within the frame, left to right
    int track = 0;
    box where;
    double detection_score = 0;
    bool tracked = false;              // the box was placed from the track, not detected
    const float* landmarks = nullptr;  // 136, the detected points
    int32_t status = FACE_FIT_OK;      // the library's status for this face
    const fit_result* fit = nullptr;   // when status is FACE_FIT_OK
    const smoothed_face* smoothed = nullptr;
};

/// One JSON object, no newline.
std::string face_record_json(const face_record& r);

/// The CSV header, what identifies a record first: source, frame, timestamp_ms, track, face,
/// detection_score, box_left, box_top, box_right, box_bottom, status, cut, tracked, faces;
/// then the fit's numbers (width, height, landmark_set, qw .. qz, yaw, pitch, roll, ..., the
/// camera-frame pose, expression_NAME) and, with smoothing, smoothed_qw .. smoothed_qz,
/// smoothed_yaw .. smoothed_roll, smoothed_camera_qw .. smoothed_camera_roll,
/// smoothed_translation_x .. _z; then the long arrays (w0 .., lx0, ly0 .., x0, y0 ..,
/// fx0, fy0 ..) and, with smoothing, smoothed_x0, smoothed_y0 ...; last the columns added
/// since (blendshape_NAME, shape_NAME, shape_sd_NAME, shape_frames, has_neutral,
/// relative_yaw, relative_pitch, relative_roll).
std::string face_record_csv_header(bool smoothing);
/// One CSV row with the columns of the header.
std::string face_record_csv(const face_record& r, bool smoothing);

}  // namespace face_fit_apps

#endif
