#include "host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "annotate.h"
#include "messages.h"

namespace face_fit_apps {

namespace {

// A face the detector misses for up to this many frames in a row keeps its track (and its
// fitter) when it is found again near its last box: half a second at 24 frames per second.
constexpr int max_missed_frames = 12;

// Still images have no time stamps; smoothing over a folder of frames assumes this rate.
constexpr double still_frame_rate = 30.0;

}  // namespace

host::host(const host_settings& s, face_detector& detector, record_sink& sink,
           video_annotation* video, picture_names& pictures)
    : s_(s),
      detector_(detector),
      sink_(sink),
      video_(video),
      pictures_(pictures),
      options_(s.fit.options()),
      matcher_(max_missed_frames),
      progress_(s.progress || (!s.no_progress && isatty(STDERR_FILENO))) {
    smoothing_.rotation.min_cutoff = smoothing_.position.min_cutoff =
        smoothing_.landmarks.min_cutoff = s.smooth_min_cutoff;
    smoothing_.rotation.beta *= s.smooth_beta;
    smoothing_.position.beta *= s.smooth_beta;
    smoothing_.landmarks.beta *= s.smooth_beta;
}

bool host::run(const std::string& input) {
    const input_kind kind = classify_input(input);
    std::unique_ptr<frame_source> source;
    try {
        source = open_source(input, kind, s_.max_pixels);
    } catch (const source_error& e) {
        say("%s: %s: %s\n", program, input.c_str(), e.what());
        return false;
    }
    const bool video = source->is_video();
    const bool independent = s_.independent && kind == input_kind::folder;
    end_sequence();
    long total = source->length();
    if (s_.max_frames > 0 && (total == 0 || total > s_.max_frames)) total = s_.max_frames;
    progress_.start(input, total);
    timing t;
    bool ok = true;
    const auto start = timing::clock::now();
    for (long n = 0; s_.max_frames == 0 || n < s_.max_frames; ++n) {
        frame f;
        try {
            if (!source->next(f)) break;
        } catch (const frame_error& e) {
            progress_.finish();
            say("%s: %s: %s\n", program, f.name.c_str(), e.what());
            ok = false;
            continue;
        } catch (const source_error& e) {
            progress_.finish();
            say("%s: %s: %s\n", program, input.c_str(), e.what());
            ok = false;
            break;
        }
        if (independent) end_sequence();
        const frame_kind fk{video, kind == input_kind::image,
                            source->fps() > 0 ? source->fps() : 25.0};
        if (!run_frame(f, fk, t)) ok = false;
        if (!sink_.flush()) {
            progress_.finish();
            check_memory(errno);
            say("%s: %s: write failed: %s\n", program, sink_.name().c_str(), std::strerror(errno));
            return false;
        }
        progress_.frame_done();
    }
    progress_.finish();
    t.total = timing::since(start);
    if (video && t.frames == 0) {
        say("%s: %s: no frame could be read\n", program, input.c_str());
        return false;
    }
    // A damaged or cut video: frames announced that could not be read fail the run (unless
    // asked otherwise, for live streams), with a warning line and a note in the summary.
    std::string damage;
    if (video) {
        const frame_count c = source->counted();
        if (c.lost() > 0) {
            damage = std::to_string(c.lost()) + " of the " + std::to_string(c.expected) +
                     " frames lost (the video ends early or is damaged)";
        }
        if (c.skips > 0) {
            damage += std::string(damage.empty() ? "" : "; ") + "the time stamps skip frames at " +
                      std::to_string(c.skips) + (c.skips == 1 ? " place" : " places");
        }
        if (!damage.empty()) {
            say("%s: %s: warning: %s\n", program, input.c_str(), damage.c_str());
            if (c.lost() > 0 && !s_.allow_lost_frames) ok = false;
        }
    }
    if (kind != input_kind::image) report(input, t, damage);
    if (kind == input_kind::folder && s_.annotate) {
        say("%s: annotated pictures in %s\n", input.c_str(), s_.annotate_dir.c_str());
    }
    return ok;
}

void host::end_sequence() {
    matcher_.end_all();
    faces_.clear();
}

host::face_state* host::state_of(int track) {
    face_state& st = faces_[track];
    if (!st.fitter) {
        st.fitter.reset(face_fit_create());
        if (!st.fitter || face_fit_initial(st.fitter.get(), nullptr) != 0) {
            faces_.erase(track);
            return nullptr;
        }
        if (s_.smooth) st.smoother = std::make_unique<face_smoother>(smoothing_);
    }
    return &st;
}

bool host::run_frame(const frame& f, const frame_kind& kind, timing& t) {
    const std::vector<tracked_face> faces = detect(f, t);
    std::vector<fitted_face> fitted;
    if (!fit(f, faces, fitted, t)) return false;
    return emit(f, kind, faces, fitted);
}

std::vector<host::tracked_face> host::detect(const frame& f, timing& t) {
    auto clock_start = timing::clock::now();
    const std::vector<dlib::rect_detection> detections = detector_.detect(f.image);
    t.detection += timing::since(clock_start);
    ++t.frames;

    std::vector<box> boxes;
    for (const auto& d : detections) {
        boxes.push_back({double(d.rect.left()), double(d.rect.top()), double(d.rect.right() + 1),
                         double(d.rect.bottom() + 1)});
    }
    const std::vector<int> tracks = matcher_.assign(boxes);
    for (const int id : matcher_.ended()) faces_.erase(id);

    std::vector<tracked_face> faces(detections.size());
    for (std::size_t j = 0; j < detections.size(); ++j) {
        clock_start = timing::clock::now();
        faces[j].detected.points = detector_.landmarks(f.image, detections[j].rect);
        t.landmarks += timing::since(clock_start);
        faces[j].detected.where = boxes[j];
        faces[j].detected.score = detections[j].detection_confidence;
        faces[j].track = tracks[j];
    }
    t.faces += static_cast<long>(faces.size());
    if (faces.empty()) ++t.empty;
    return faces;
}

bool host::fit(const frame& f, const std::vector<tracked_face>& faces,
               std::vector<fitted_face>& fitted, timing& t) {
    const double seconds = f.timestamp_ms ? *f.timestamp_ms / 1000.0 : f.index / still_frame_rate;
    fitted.assign(faces.size(), {});
    for (std::size_t j = 0; j < faces.size(); ++j) {
        face_state* st = state_of(faces[j].track);
        // A fitter that cannot be made ready, or a frame refused for want of memory, ends
        // the run as out of memory (exit status 3).
        if (!st) throw std::bad_alloc();
        fitted_face& out = fitted[j];
        const auto clock_start = timing::clock::now();
        out.status = fit_frame(st->fitter.get(), options_, faces[j].detected.points.data(),
                               f.image.cols, f.image.rows, out.result);
        t.fitting += timing::since(clock_start);
        if (out.status == FACE_FIT_OUT_OF_MEMORY) throw std::bad_alloc();
        if (out.status != FACE_FIT_OK) {
            ++t.refused;
        } else if (st->smoother) {
            out.smoothing = st->smoother->filter(seconds, out.result.full);
            out.smoothed = true;
        }
    }
    return true;
}

bool host::emit(const frame& f, const frame_kind& kind, const std::vector<tracked_face>& faces,
                const std::vector<fitted_face>& fitted) {
    const bool draw = (video_ != nullptr) || (s_.annotate && !kind.video);
    cv::Mat annotated;
    if (draw) annotated = f.image.clone();
    std::vector<cv::Rect> labels;  // places labels must not cover: the faces first
    for (const tracked_face& face : faces) {
        const box& b = face.detected.where;
        labels.emplace_back(int(b.left), int(b.top), int(b.right - b.left), int(b.bottom - b.top));
    }

    bool ok = true;
    face_record record;
    record.source = f.name;
    record.frame = f.index;
    record.timestamp_ms = f.timestamp_ms;
    record.width = f.image.cols;
    record.height = f.image.rows;
    record.faces = static_cast<int>(faces.size());
    if (faces.empty()) {
        ok = write(record);
        if (kind.verbose) say("%s: no face found\n", f.name.c_str());
        if (draw) annotate_frame(annotated, "frame " + std::to_string(f.index) + ": no face");
    }
    for (std::size_t j = 0; j < faces.size(); ++j) {
        const detected_face& d = faces[j].detected;
        const fitted_face& fit = fitted[j];
        const bool ok_fit = fit.status == FACE_FIT_OK;
        record.face = static_cast<int>(j);
        record.track = faces[j].track;
        record.where = d.where;
        record.detection_score = d.score;
        record.landmarks = d.points.data();
        record.status = fit.status;
        record.fit = ok_fit ? &fit.result : nullptr;
        record.smoothed = ok_fit && fit.smoothed ? &fit.smoothing : nullptr;
        ok = write(record) && ok;

        if (kind.verbose) print_face(f, j, faces[j].track, fit);
        if (draw) {
            face_drawing drawing;
            drawing.where = d.where;
            drawing.track = faces[j].track;
            drawing.detection_score = d.score;
            drawing.detected = d.points.data();
            drawing.fit = ok_fit ? &fit.result.full : nullptr;
            drawing.status = fit.status;
            drawing.smoothed = record.smoothed;
            drawing.blendshape_bars = s_.annotate_blendshapes ? 4 : 0;
            annotate_face(annotated, drawing, &labels);
        }
    }
    if (video_) {
        std::string error;
        if (!video_->write(annotated, kind.fps, error)) {
            say("%s: %s: %s\n", program, s_.annotate_video.c_str(), error.c_str());
            return false;
        }
    }
    if (s_.annotate && !kind.video) ok = write_picture(f, annotated, kind.verbose) && ok;
    return ok;
}

void host::print_face(const frame& f, std::size_t index, int track, const fitted_face& fit) {
    if (fit.status != FACE_FIT_OK) {
        say("%s: face %zu (track %d): not fitted: %s\n", f.name.c_str(), index, track,
            face_fit_status_text(fit.status));
        return;
    }
    const face_fit_result& full = fit.result.full;
    say("%s: face %zu (track %d): yaw %.1f, pitch %.1f, roll %.1f "
        "degrees; error %.3g px^2, residual %.3f, quality %.2f",
        f.name.c_str(), index, track, double(full.yaw), double(full.pitch), double(full.roll),
        double(full.error), double(full.residual), double(full.quality));
    if (fit.result.has_camera) {
        say("; camera frame: yaw %.1f, pitch %.1f, roll %.1f, %.0f cm%s", double(full.camera_yaw),
            double(full.camera_pitch), double(full.camera_roll), double(full.distance) / 10,
            full.focal_assumed ? " (focal length assumed)" : "");
    }
    std::fputc('\n', stderr);
}

bool host::write(const face_record& r) {
    const bool csv = s_.output.format == record_format::csv;
    if (csv && !header_written_) {
        header_written_ = true;
        sink_.write(face_record_csv_header(s_.smooth) + "\n");
    }
    return sink_.write((csv ? face_record_csv(r, s_.smooth) : face_record_json(r)) + "\n");
}

bool host::write_picture(const frame& f, const cv::Mat& annotated, bool verbose) {
    std::filesystem::path out;
    try {
        out = pictures_.name_for(f.name);
    } catch (const picture_refused& e) {
        say("%s: %s: annotated picture: %s\n", program, f.name.c_str(), e.what());
        return false;
    }
    // Written under a temporary name and renamed, so a failed write leaves no half picture.
    const std::string temp = out.string() + ".tmp.png";
    bool written = false;
    try {
        written = cv::imwrite(temp, annotated);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        say("%s: %s: cannot write the picture\n", program, out.c_str());
        return false;
    }
    if (verbose) say("%s: annotated picture: %s\n", f.name.c_str(), out.c_str());
    return true;
}

void host::report(const std::string& input, const timing& t, const std::string& damage) {
    const auto per = [](double seconds, long n) { return n ? 1000.0 * seconds / n : 0.0; };
    say("%s: %ld frames in %.1f s (%.1f fps), %ld faces (%ld not fitted), %ld "
        "frames without a face; detection %.2f ms/frame, landmarks %.2f ms/face, "
        "fitting %.3f ms/face%s%s\n",
        input.c_str(), t.frames, t.total, t.total > 0 ? t.frames / t.total : 0.0, t.faces,
        t.refused, t.empty, per(t.detection, t.frames), per(t.landmarks, t.faces),
        per(t.fitting, t.faces), damage.empty() ? "" : "; ", damage.c_str());
}

}  // namespace face_fit_apps
