#include "host.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "annotate.h"
#include "messages.h"
#include "ordered_pipeline.h"

namespace face_fit_apps {

namespace {

// A face the detector misses for up to this many frames in a row keeps its track (and its
// fitter) when it is found again near its last box: half a second at 24 frames per second.
constexpr int max_missed_frames = 12;

// Still images have no time stamps; smoothing over a folder of frames assumes this rate.
constexpr double still_frame_rate = 30.0;

// Videos that do not say their rate are taken as this, for --start and --end in seconds.
constexpr double default_video_rate = 25.0;

const char* const preview_window = "face-fit-dlib";

tracker_settings tracking_of(const host_settings& s) {
    tracker_settings t;
    t.detect_every = s.detect_every;
    t.max_missed = max_missed_frames;
    t.min_quality = FACE_FIT_QUALITY_THRESHOLD;
    return t;
}

}  // namespace

long video_position::frame_at(double fps) const {
    if (!set()) return -1;
    if (frames) return long(value);
    // The first frame whose time (index / fps) is not before the position.
    return long(std::ceil(value * fps - 1e-6));
}

bool parse_video_position(const std::string& text, video_position& out) {
    if (text.empty()) return false;
    std::string number = text;
    video_position p;
    if (number.back() == 'f' || number.back() == 's') {
        p.frames = number.back() == 'f';
        number.pop_back();
    }
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || (p.frames && number.find('.') != std::string::npos)) {
        return false;
    }
    try {
        p.value = std::stod(number);
    } catch (const std::exception&) {
        return false;
    }
    if (!std::isfinite(p.value) || p.value < 0 || (p.frames && p.value > 2e9)) return false;
    out = p;
    return true;
}

int available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

run_progress::run_progress(bool enabled, int inputs, bool overall)
    : meter_(enabled), overall_(overall), inputs_(inputs) {
    if (overall_) meter_.start(std::to_string(inputs_) + " inputs, 0 done", 0);
}

void run_progress::start(const std::string& input, long total) {
    std::lock_guard<std::mutex> lock(m_);
    if (!overall_) meter_.start(input, total);
}

void run_progress::frame_done() {
    std::lock_guard<std::mutex> lock(m_);
    meter_.frame_done();
}

void run_progress::input_done() {
    std::lock_guard<std::mutex> lock(m_);
    ++done_;
    if (overall_) {
        meter_.rename(std::to_string(inputs_) + " inputs, " + std::to_string(done_) + " done");
    } else {
        meter_.finish();
    }
}

void run_progress::print(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    meter_.finish();
    say("%s\n", line.c_str());
}

void run_progress::finish() {
    std::lock_guard<std::mutex> lock(m_);
    meter_.finish();
}

host::host(const host_settings& s, const host_context& context, record_sink& sink,
           video_annotation* video, picture_names& pictures)
    : s_(s),
      context_(context),
      sink_(sink),
      video_(video),
      pictures_(pictures),
      options_(s.fit.options()),
      tracker_(tracking_of(s)) {
    smoothing_.rotation.min_cutoff = smoothing_.position.min_cutoff =
        smoothing_.landmarks.min_cutoff = s.smooth_min_cutoff;
    smoothing_.rotation.beta *= s.smooth_beta;
    smoothing_.position.beta *= s.smooth_beta;
    smoothing_.landmarks.beta *= s.smooth_beta;
}

void host::error(const std::string& line) { context_.progress.print(std::string(program) + ": " + line); }

bool host::run(const std::string& input) {
    const input_kind kind = classify_input(input);
    std::unique_ptr<frame_source> source;
    try {
        source = open_source(input, kind, s_.max_pixels, s_.camera);
    } catch (const source_error& e) {
        error(input + ": " + e.what());
        return false;
    }
    const bool video = source->is_video();
    const bool independent = s_.independent && kind == input_kind::folder;
    end_sequence();
    const frame_kind fk{video, kind == input_kind::image,
                        source->fps() > 0 ? source->fps() : 25.0};

    // The part of the video to run on.
    const double rate = source->fps() > 0 ? source->fps() : default_video_rate;
    const long first = video ? std::max(0L, s_.start.frame_at(rate)) : 0;
    const long stop_before = video ? s_.end.frame_at(rate) : -1;
    long total = source->length();
    if (total > 0) {
        total = std::max(0L, (stop_before >= 0 ? std::min(total, stop_before) : total) - first);
    } else if (stop_before >= 0) {
        total = std::max(0L, stop_before - first);
    }
    if (s_.max_frames > 0 && (total == 0 || total > s_.max_frames)) total = s_.max_frames;
    context_.progress.start(input, total);

    timing t;
    bool ok = true, fatal = false;
    const auto started = timing::clock::now();
    long read_count = 0;
    bool skipped = false, reading_done = false;
    cv::Mat last_histogram;

    // On the reading thread: the next frame, its colour change and whether it is detected
    // in any case. A frame that cannot be read travels as its error.
    const auto read = [&](frame_job& job) -> bool {
        if (reading_done) return false;
        try {
            if (!skipped) {
                skipped = true;
                for (long k = 0; k < first; ++k) {
                    if (!source->skip()) return false;
                }
            }
            if (s_.max_frames > 0 && read_count >= s_.max_frames) return false;
            if (s_.duration > 0 && timing::since(started) >= s_.duration) return false;
            if (!source->next(job.f)) return false;
        } catch (const frame_error& e) {
            job.error = job.f.name + ": " + e.what();
            return true;
        } catch (const source_error& e) {
            job.error = input + ": " + e.what();
            job.fatal = reading_done = true;
            return true;
        }
        if (stop_before >= 0 && job.f.index >= stop_before) return false;
        job.has_frame = true;
        job.sequence = independent ? 0 : read_count;
        ++read_count;
        cv::Mat histogram = colour_histogram(job.f.image);
        job.change = last_histogram.empty() || independent
                         ? 0.0
                         : histogram_distance(last_histogram, histogram);
        last_histogram = std::move(histogram);
        job.planned = tracker_.planned(job.sequence, job.change);
        return true;
    };
    // On a worker: the detector on the frames that need it whatever the tracks do.
    const auto work = [&](frame_job&& job) -> frame_job {
        if (job.has_frame && job.planned) {
            const auto clock_start = timing::clock::now();
            auto detector = context_.detectors.take();
            job.faces = detector->detect(job.f.image, context_.predictor);
            job.detected = true;
            job.detection_seconds = timing::since(clock_start);
        }
        return std::move(job);
    };
    // On the caller's thread, in frame order: tracks, fit, records.
    const auto deliver = [&](frame_job&& job) -> bool {
        if (!job.error.empty()) {
            error(job.error);
            ok = false;
            return !job.fatal;
        }
        if (independent) end_sequence();
        if (!run_frame(job, fk, t)) ok = false;
        if (!sink_.flush()) {
            check_memory(errno);
            error(sink_.name() + ": write failed: " + std::strerror(errno));
            fatal = true;
            return false;
        }
        context_.progress.frame_done();
        return !quit_;
    };

    const int threads = s_.threads > 0 ? s_.threads : available_cores();
    // The workers and this thread's re-detections.
    context_.detectors.reserve(std::size_t(threads) + 1);
    if (threads <= 1) {
        for (;;) {
            if (context_.stop && context_.stop->load()) break;
            frame_job job;
            if (!read(job)) break;
            if (!deliver(work(std::move(job)))) break;
        }
    } else {
        pipeline_settings p;
        p.workers = threads;
        run_ordered<frame_job, frame_job>(read, work, deliver, p, context_.stop);
    }
    const bool stopped = (context_.stop && context_.stop->load()) || quit_;
    t.total = timing::since(started);
    if (fatal) return false;
    if (video && t.frames == 0 && !stopped && !(total == 0 && (first > 0 || stop_before >= 0))) {
        error(input + ": no frame could be read");
        return false;
    }
    // A damaged or cut video: frames announced that could not be read fail the run (unless
    // asked otherwise, for live streams), with a warning line and a note in the summary.
    std::string damage;
    if (video) {
        const frame_count c = source->counted();
        // A stopped run has not read the rest: nothing of it is lost.
        if (c.lost() > 0 && !stopped) {
            damage = std::to_string(c.lost()) + " of the " + std::to_string(c.expected) +
                     " frames lost (the video ends early or is damaged)";
        }
        if (c.skips > 0) {
            damage += std::string(damage.empty() ? "" : "; ") + "the time stamps skip frames at " +
                      std::to_string(c.skips) + (c.skips == 1 ? " place" : " places");
        }
        if (!damage.empty()) {
            error(input + ": warning: " + damage);
            if (c.lost() > 0 && !stopped && !s_.allow_lost_frames) ok = false;
        }
    }
    if (kind != input_kind::image) report(input, t, stopped, damage);
    context_.progress.input_done();
    if (kind == input_kind::folder && s_.annotate) {
        context_.progress.print(input + ": annotated pictures in " + s_.annotate_dir);
    }
    return ok;
}

void host::end_sequence() {
    tracker_.end_all(keep_ids_);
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
        st.neutral = neutral_after(s_.fit.neutral_frames);
    }
    return &st;
}

bool host::run_frame(frame_job& job, const frame_kind& kind, timing& t) {
    const frame& f = job.f;
    if (s_.focal_from_fov > 0) {
        options_.focal_length = float(f.image.cols / 2.0 /
                                      std::tan(s_.focal_from_fov * M_PI / 360.0));
    }
    const auto detect = [&] {
        const auto clock_start = timing::clock::now();
        auto detector = context_.detectors.take();
        std::vector<detected_face> found = detector->detect(f.image, context_.predictor);
        t.detection += timing::since(clock_start);
        return found;
    };
    const auto predict = [&](const box& b) {
        const auto clock_start = timing::clock::now();
        const points68 p = context_.predictor.landmarks(f.image, b);
        t.landmarks += timing::since(clock_start);
        return p;
    };
    const face_tracker::frame_result found = tracker_.next(
        f.image, job.sequence, job.change, job.detected ? &job.faces : nullptr, detect, predict);
    for (const int id : found.ended) faces_.erase(id);
    t.detection += job.detection_seconds;
    ++t.frames;
    t.detected += found.detected;
    t.cuts += found.cut;
    t.faces += static_cast<long>(found.faces.size());
    for (const tracked_face& face : found.faces) t.tracked += face.tracked;
    if (found.faces.empty()) ++t.empty;

    std::vector<fitted_face> fitted;
    if (!fit(f, found.faces, fitted, t)) return false;
    for (std::size_t j = 0; j < found.faces.size(); ++j) {
        const bool good = fitted[j].status == FACE_FIT_OK;
        tracker_.fitted(found.faces[j].track,
                        good ? fitted[j].result.full.fitted : found.faces[j].face.points.data(),
                        good ? double(fitted[j].result.full.quality) : -1.0);
    }
    return emit(f, kind, found.cut, found.faces, fitted);
}

bool host::fit(const frame& f, const std::vector<tracked_face>& faces,
               std::vector<fitted_face>& fitted, timing& t) {
    const double seconds = f.timestamp_ms ? *f.timestamp_ms / 1000.0 : f.index / still_frame_rate;
    fitted.assign(faces.size(), {});
    for (std::size_t j = 0; j < faces.size(); ++j) {
        // A fitter that cannot be made ready, or a frame refused for want of memory, ends
        // the run as out of memory (exit status 3).
        face_state* st = state_of(faces[j].track);
        if (!st) throw std::bad_alloc();
        fitted_face& out = fitted[j];
        const auto clock_start = timing::clock::now();
        out.status = fit_frame(st->fitter.get(), options_, faces[j].face.points.data(),
                               f.image.cols, f.image.rows, out.result);
        t.fitting += timing::since(clock_start);
        if (out.status == FACE_FIT_OUT_OF_MEMORY) throw std::bad_alloc();
        // The neutral counts from the frame after the track's Nth good frame.
        st->neutral.add(st->fitter.get(), out.status,
                        out.status == FACE_FIT_OK ? &out.result.full : nullptr);
        if (out.status != FACE_FIT_OK) {
            ++t.refused;
        } else if (st->smoother) {
            out.smoothing = st->smoother->filter(seconds, out.result.full);
            out.smoothed = true;
        }
    }
    return true;
}

bool host::emit(const frame& f, const frame_kind& kind, bool cut,
                const std::vector<tracked_face>& faces, const std::vector<fitted_face>& fitted) {
    const bool draw = (video_ != nullptr) || s_.preview || (s_.annotate && !kind.video);
    cv::Mat annotated;
    if (draw) annotated = f.image.clone();
    std::vector<cv::Rect> labels;  // places labels must not cover: the faces first
    for (const tracked_face& face : faces) {
        const box& b = face.face.where;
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
    record.cut = cut;
    if (draw && cut) annotate_frame(annotated, "frame " + std::to_string(f.index) + ": scene cut");
    if (faces.empty()) {
        ok = write(record);
        if (kind.verbose) say("%s: no face found\n", f.name.c_str());
        if (draw && !cut) annotate_frame(annotated, "frame " + std::to_string(f.index) + ": no face");
    }
    for (std::size_t j = 0; j < faces.size(); ++j) {
        const detected_face& d = faces[j].face;
        const fitted_face& fit = fitted[j];
        const bool ok_fit = fit.status == FACE_FIT_OK;
        record.face = static_cast<int>(j);
        record.track = faces[j].track;
        record.where = d.where;
        record.detection_score = d.score;
        record.tracked = faces[j].tracked;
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
            drawing.tracked = faces[j].tracked;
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
        std::string message;
        if (!video_->write(annotated, kind.fps, message)) {
            error(s_.annotate_video + ": " + message);
            return false;
        }
    }
    if (s_.preview) {
        cv::imshow(preview_window, annotated);
        const int key = cv::waitKey(1);
        if (key == 'q' || key == 'Q' || key == 27) quit_ = true;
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
        error(f.name + ": annotated picture: " + e.what());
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
        error(out.string() + ": cannot write the picture");
        return false;
    }
    if (verbose) say("%s: annotated picture: %s\n", f.name.c_str(), out.c_str());
    return true;
}

void host::report(const std::string& input, const timing& t, bool stopped,
                  const std::string& damage) {
    const auto per = [](double seconds, long n) { return n ? 1000.0 * seconds / n : 0.0; };
    char line[512];
    std::snprintf(line, sizeof line,
                  "%ld frames in %.1f s (%.1f fps)%s, %ld faces (%ld tracked, %ld not "
                  "fitted), %ld frames without a face, %ld scene cuts; detection %.2f ms on "
                  "each of %ld frames (with the landmarks of its faces), landmarks %.2f ms per "
                  "tracked face, fitting %.3f ms/face",
                  t.frames, t.total, t.total > 0 ? t.frames / t.total : 0.0,
                  stopped ? ", stopped" : "", t.faces, t.tracked, t.refused, t.empty, t.cuts,
                  per(t.detection, t.detected), t.detected, per(t.landmarks, t.tracked),
                  per(t.fitting, t.faces));
    context_.progress.print(input + ": " + line + (damage.empty() ? "" : "; " + damage));
}

}  // namespace face_fit_apps
