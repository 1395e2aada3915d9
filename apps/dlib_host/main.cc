// face-fit-dlib: an example host with a real landmark detector. Finds every face in each
// image with dlib's frontal face detector and 68-point shape predictor, fits each face with a
// fitter of its own, writes the same JSON lines as face-fit and an annotated PNG per image.
// A folder of frames is one sequence per face: faces are followed from frame to frame by the
// overlap of their boxes and keep their fitter, so their identity carries over.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include "annotate.h"
#include "atomic_file.h"
#include "face_fit/face_fit.h"
#include "fit_record.h"
#include "landmark_input.h"
#include "tracks.h"

namespace fs = std::filesystem;
using namespace face_fit_tools;

namespace {

const char* const program = "face-fit-dlib";

const char* const usage = R"(Usage: face-fit-dlib [OPTIONS] IMAGE|FOLDER...

Detects every face in each image (PNG or JPEG) with dlib's frontal face detector and
68-point shape predictor and fits the face model to each face with a fitter of its own.
Writes one JSON line per face: the members of face-fit's output ("source" being the
image) and "face", "track" and "box" [left, top, right, bottom]. Writes an annotated PNG
per image: the detection box and detected points (yellow), the fitted points (blue), the
head axes at the nose tip (x red, y green, z purple) and yaw, pitch and roll in degrees.
A summary line per face goes to standard error.

Images named on the command line are fitted each on their own. The images of a FOLDER,
in name order, are one sequence: each face is followed by the overlap of its box and
keeps its fitter from frame to frame, so its identity carries over.

Options:
  --predictor FILE     the 68-point shape predictor (default
                       )" FACE_FIT_DLIB_PREDICTOR R"()
  --iterations N       identity refinement iterations per frame (default 3)
  --all-landmarks      use all 68 landmarks
  --output FILE        the JSON lines go to FILE (written under a temporary name and
                       renamed) instead of standard output
  --annotate-dir DIR   where the annotated pictures go, as NAME_fit.png (default: the
                       current folder)
  --no-annotate        write no pictures
  --help, --version

Angles: R = Ry(yaw) Rx(pitch) Rz(roll) in the model's axes (x towards landmarks 9-16, y up,
z towards the viewer): yaw > 0 turns the nose towards the image's right, pitch > 0 turns it
down, roll > 0 tilts the head counter-clockwise in the image.
)";

struct host_options {
    std::string predictor = FACE_FIT_DLIB_PREDICTOR;
    int iterations = 3;
    bool all_landmarks = false;
    std::string output;
    std::string annotate_dir = ".";
    bool annotate = true;
    std::vector<std::string> inputs;
};

struct fitter_deleter {
    void operator()(face_fit_fitter* f) const { face_fit_destroy(f); }
};
using fitter_ptr = std::unique_ptr<face_fit_fitter, fitter_deleter>;

bool is_image(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

class host {
public:
    host(const host_options& o, dlib::shape_predictor predictor)
        : options_(o), predictor_(std::move(predictor)),
          detector_(dlib::get_frontal_face_detector()) {}

    /// Fits the images of one sequence; false after a problem (already reported).
    bool run_sequence(const std::vector<fs::path>& images, std::string& records) {
        track_matcher matcher;
        std::map<int, fitter_ptr> fitters;
        bool ok = true;
        for (std::size_t frame = 0; frame < images.size(); ++frame) {
            ok = run_frame(images[frame], static_cast<int>(frame), matcher, fitters, records) && ok;
        }
        return ok;
    }

private:
    std::vector<dlib::rectangle> detect(const dlib::array2d<dlib::rgb_pixel>& img) {
        std::vector<dlib::rectangle> faces = detector_(img);
        // The detector's smallest face is about 80 pixels wide: when a small image shows none,
        // search it again at twice its size. Not always, as that also finds more false faces.
        if (!faces.empty() || std::max(img.nr(), img.nc()) > 1600) return faces;
        dlib::array2d<dlib::rgb_pixel> up;
        dlib::pyramid_down<2> pyramid;
        dlib::pyramid_up(img, up, pyramid);
        faces = detector_(up);
        for (auto& face : faces) face = pyramid.rect_down(face);
        return faces;
    }

    bool run_frame(const fs::path& path, int frame, track_matcher& matcher,
                   std::map<int, fitter_ptr>& fitters, std::string& records) {
        dlib::array2d<dlib::rgb_pixel> img;
        try {
            dlib::load_image(img, path.string());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s: cannot load the image: %s\n", program,
                         path.c_str(), e.what());
            return false;
        }
        std::vector<dlib::rectangle> faces = detect(img);
        std::sort(faces.begin(), faces.end(),
                  [](const dlib::rectangle& a, const dlib::rectangle& b) { return a.left() < b.left(); });
        std::vector<box> boxes;
        for (const auto& f : faces) {
            boxes.push_back({double(f.left()), double(f.top()), double(f.right() + 1),
                             double(f.bottom() + 1)});
        }
        const std::vector<int> tracks = matcher.assign(boxes);
        for (const int id : matcher.ended()) fitters.erase(id);
        if (faces.empty()) std::fprintf(stderr, "%s: no face found\n", path.c_str());

        bool ok = true;
        dlib::array2d<dlib::rgb_pixel> annotated;
        if (options_.annotate) dlib::assign_image(annotated, img);
        for (std::size_t j = 0; j < faces.size(); ++j) {
            const dlib::full_object_detection shape = predictor_(img, faces[j]);
            if (shape.num_parts() != 68) {
                std::fprintf(stderr, "%s: %s: the predictor gives %lu points, not 68\n", program,
                             options_.predictor.c_str(), shape.num_parts());
                return false;
            }
            float points[136];
            for (unsigned long k = 0; k < 68; ++k) {
                points[2 * k] = static_cast<float>(shape.part(k).x());
                points[2 * k + 1] = static_cast<float>(shape.part(k).y());
            }
            fitter_ptr& fitter = fitters[tracks[j]];
            if (!fitter) {
                fitter.reset(face_fit_create());
                if (!fitter || face_fit_initial(fitter.get(), nullptr) != 0) {
                    std::fprintf(stderr, "%s: the fitter could not be made ready\n", program);
                    return false;
                }
            }
            fit_result result;
            if (!fit_frame(fitter.get(), points, static_cast<int>(img.nc()),
                           static_cast<int>(img.nr()), options_.iterations,
                           options_.all_landmarks, result)) {
                std::fprintf(stderr, "%s: %s: face %zu: the fitter refused the landmarks\n",
                             program, path.c_str(), j);
                ok = false;
                continue;
            }
            record_context context{path.string(), frame, static_cast<int>(img.nc()),
                                   static_cast<int>(img.nr()), {}};
            context.extra = {{"face", std::to_string(j)},
                             {"track", std::to_string(tracks[j])},
                             {"box", "[" + json_number(boxes[j].left) + "," +
                                         json_number(boxes[j].top) + "," +
                                         json_number(boxes[j].right) + "," +
                                         json_number(boxes[j].bottom) + "]"}};
            records += json_record(context, result) + "\n";
            std::fprintf(stderr,
                         "%s: face %zu (track %d): yaw %.1f, pitch %.1f, roll %.1f degrees; "
                         "error %.3g px^2, residual %.3f\n",
                         path.c_str(), j, tracks[j], result.angles.yaw, result.angles.pitch,
                         result.angles.roll, double(result.error), result.residual);
            if (options_.annotate) annotate_face(annotated, boxes[j], result);
        }
        if (options_.annotate) {
            const fs::path out = fs::path(options_.annotate_dir) /
                                 (path.stem().string() + "_fit.png");
            try {
                dlib::save_png(annotated, out.string());
                std::fprintf(stderr, "%s: annotated picture: %s\n", path.c_str(), out.c_str());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s: cannot write the picture: %s\n", program,
                             out.c_str(), e.what());
                return false;
            }
        }
        return ok;
    }

    host_options options_;
    dlib::shape_predictor predictor_;
    dlib::frontal_face_detector detector_;
};

}  // namespace

int main(int argc, char** argv) {
    host_options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        const auto value = [&]() -> std::string {
            if (k + 1 >= args.size()) {
                std::fprintf(stderr, "%s: %s needs a value\n", program, a.c_str());
                std::exit(2);
            }
            return args[++k];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("%s %s (library %s)\n", program, FACE_FIT_TOOLS_VERSION, face_fit_version());
            return 0;
        } else if (a == "--predictor") {
            o.predictor = value();
        } else if (a == "--iterations") {
            const std::string v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 1000) {
                std::fprintf(stderr, "%s: --iterations wants an integer from 0 to 1000\n", program);
                return 2;
            }
            o.iterations = static_cast<int>(n);
        } else if (a == "--all-landmarks") {
            o.all_landmarks = true;
        } else if (a == "--output") {
            o.output = value();
        } else if (a == "--annotate-dir") {
            o.annotate_dir = value();
        } else if (a == "--no-annotate") {
            o.annotate = false;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "%s: unknown option '%s' (see %s --help)\n", program, a.c_str(), program);
            return 2;
        } else {
            o.inputs.push_back(a);
        }
    }
    if (o.inputs.empty()) {
        std::fprintf(stderr, "%s: no images given (see %s --help)\n", program, program);
        return 2;
    }

    dlib::shape_predictor predictor;
    try {
        dlib::deserialize(o.predictor) >> predictor;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s: cannot load the shape predictor: %s\n", program,
                     o.predictor.c_str(), e.what());
        return 1;
    }
    if (o.annotate) {
        std::error_code ec;
        fs::create_directories(o.annotate_dir, ec);
    }

    host fitter_host(o, std::move(predictor));
    std::string records;
    bool ok = true;
    for (const std::string& input : o.inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            std::vector<fs::path> images;
            for (const auto& entry : fs::directory_iterator(input, ec)) {
                if (entry.is_regular_file() && is_image(entry.path())) images.push_back(entry.path());
            }
            std::sort(images.begin(), images.end());
            if (images.empty()) {
                std::fprintf(stderr, "%s: %s: no PNG or JPEG images in the folder\n", program, input.c_str());
                ok = false;
                continue;
            }
            ok = fitter_host.run_sequence(images, records) && ok;
        } else {
            ok = fitter_host.run_sequence({fs::path(input)}, records) && ok;
        }
    }

    bool written;
    if (o.output.empty()) {
        written = std::fwrite(records.data(), 1, records.size(), stdout) == records.size() &&
                  std::fflush(stdout) == 0;
    } else {
        written = write_file_atomically(o.output, records);
    }
    if (!written) {
        std::fprintf(stderr, "%s: %s: write failed: %s\n", program,
                     o.output.empty() ? "standard output" : o.output.c_str(), std::strerror(errno));
        return 1;
    }
    return ok ? 0 : 1;
}
