#include "options.h"

#include <CLI/CLI.hpp>

#include "landmark_input.h"

#ifndef FACE_FIT_APPS_VERSION
#  define FACE_FIT_APPS_VERSION "unknown"
#endif

namespace face_fit_apps {

namespace {

const char* const description =
    "Fits the face model to 68 detected landmarks per frame and writes the head pose, the "
    "fitted landmarks and the frontal landmarks of every frame. Reads each FILE (or - for "
    "standard input) as a stream and answers each frame before reading the next.";

const char* const footer = R"(Inputs (FILE, or - for standard input):
  .pts   one frame: "version: 1", "n_points: 68", then { and 68 lines "x y" and }
  .json  frame objects {"width": W, "height": H, "landmarks": [...]}, one per line or
         in an array; landmarks as 136 numbers x0, y0, ... x67, y67 or as 68 pairs
         [[x0, y0], ...]; an "id" member is passed through to the record; other
         members are ignored, so face-fit's own JSON output reads back
  .csv   one frame per row: 136 numbers, or width, height and 136 numbers; or a header
         row naming the columns: x0, y0 ... x67, y67 (or lx0, ly0 ... as face-fit
         writes them), and optionally width, height and id, so face-fit's own CSV
         output reads back
  Other names are recognised by their content. Each file is one sequence: the face's
  identity, learned shape and neutral pose carry over from frame to frame and are
  cleared between files (with --reset, before every frame). A record
  (JSON value or CSV row) may hold at most 1048576 values and 64 MiB of text.

Output per frame (JSON members; CSV columns alike):
  source, frame      the input file (bytes that are not UTF-8 written as U+FFFD) and
                     the frame's number in it, from 0
  id                 the input record's "id", when it has one
  width, height      the image size used
  landmark_set       the landmarks this frame used: all, visible-half or inner
  rotation           head rotation quaternion [w, x, y, z], model to view (the line
                     of sight)
  yaw, pitch, roll   degrees, R = Ry(yaw) Rx(pitch) Rz(roll) in the model's axes (x
                     towards landmarks 9-16, y up, z towards the viewer): yaw > 0 turns
                     the nose towards the image's right, pitch > 0 turns it down,
                     roll > 0 tilts the head counter-clockwise in the image
  scale              pixels per model unit of the scaled orthographic camera
  image_translation  where the model origin lands in the image, pixels
  error              mean squared residual per coordinate, in pixels squared
  residual           sqrt(2 * error) (RMS point distance) over the distance between
                     the outer eye corners 36 and 45
  quality            0..1, how plausible the fit is as a face; below 0.5 most likely
                     not a face (a false detection, swapped or garbled landmarks)
  used, weights      the landmark ids the fit used; each landmark's final weight
  expression         the 29 expression coefficients by name (CSV: expression_NAME)
  blendshapes        the expression activations by name, 0 at the person's neutral to
                     1 at the action's full extent (jawOpen, eyeBlinkLeft, ...; CSV:
                     blendshape_NAME)
  camera_rotation,   the rotation in the camera frame (quaternion, same axes as
  camera_yaw/pitch/roll  rotation) and its angles
  translation        the model origin in millimetres, OpenCV camera axes (x right,
                     y down, z forward); distance its length
  focal_length       the focal length used, pixels; focal_assumed true when it is the
                     image width because --focal was not given
  rvec, tvec         the camera-frame pose as OpenCV's Rodrigues vector and
                     translation (millimetres), e.g. for cv::drawFrameAxes
  landmarks          the input landmarks (CSV: lx0, ly0, ...)
  fitted, frontal    the fitted landmarks, and the fitted shape seen frontally at the
                     face's scale and position (CSV: x0, y0, ... and fx0, fy0, ...)
  shape, shape_sd    the face's shape learned over the sequence: each mode (face_width,
                     jaw_depth, nose_depth, ...) in mm from the mean face, and its
                     standard deviation, falling as frames teach it (CSV: shape_NAME,
                     shape_sd_NAME); null when the fit does not learn (--no-robust
                     with --landmarks visible-half or all); shape_frames: frames
                     learned from (discounted by the forgetting)
  has_neutral,       with --neutral-after N, from the frame after the sequence's Nth
  relative_yaw/pitch/roll  plausible one: the angles from the neutral pose (the
                     median rotation of those N frames); null before
Floats have nine significant digits, so they read back exactly.

Exit status: 0 when every frame was fitted; 1 on bad input (a line on standard error
names the file and line; the records before it are still written to standard output,
and an --output file is left as it was) or a frame the fitter refused; 2 on a usage
error; 3 when memory ran out.
)";

}  // namespace

std::unique_ptr<CLI::App> make_app(cli_options& o) {
    auto app = std::make_unique<CLI::App>(description, "face-fit");
    app->footer(footer);
    app->option_defaults()->always_capture_default(false);
    add_fit_options(*app, o.fit);
    app->add_flag("--reset", o.reset, "clear the identity, the learned shape and the neutral pose before every frame")
        ->disable_flag_override()
        ->group("Fitting");
    app->add_option_function<std::string>(
           "--size",
           [&o](const std::string& v) {
               const auto x = v.find_first_of("xX");
               if (x == std::string::npos ||
                   !parse_dimension(std::string_view(v).substr(0, x), o.width) ||
                   !parse_dimension(std::string_view(v).substr(x + 1), o.height)) {
                   throw CLI::ValidationError(
                       "--size wants WIDTHxHEIGHT in pixels, e.g. 640x480, not '" + v + "'");
               }
           },
           "image size in pixels for inputs that do not give one (.pts, CSV rows without "
           "width and height, JSON frames without them)")
        ->type_name("WxH")
        ->group("Fitting");
    add_output_options(*app, o.out);
    app->add_option_function<std::string>(
           "--svg",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--svg needs a file name");
               o.svg = v;
           },
           "a picture per frame: input points (black rings), fitted points (blue), frontal "
           "points (orange), head axes at the nose tip (x red, y green, z purple), pose, "
           "error and quality; several frames make FILE_0000.svg, FILE_0001.svg, ...")
        ->type_name("FILE")
        ->group("Output");
    add_version_flag(*app, "face-fit", FACE_FIT_APPS_VERSION);
    app->add_option("files", o.inputs, "landmark files, - for standard input")->type_name("FILE");
    return app;
}

parsed_options parse_options(const std::vector<std::string>& args) {
    parsed_options p;
    auto app = make_app(p.options);
    p.help_or_version = !parse_arguments(*app, args);
    if (!p.help_or_version) check_options(p.options);
    return p;
}

void check_options(const cli_options& o) {
    if (o.inputs.empty()) throw usage_error("no input files (use - for standard input)");
}

std::string help_text() {
    cli_options o;
    return make_app(o)->help();
}

}  // namespace face_fit_apps
