#include "options.h"

#include <charconv>

#include "landmark_input.h"

namespace face_fit_tools {

cli_options parse_options(const std::vector<std::string>& args) {
    cli_options o;
    bool only_files = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        // --name=value or --name value
        std::string name = arg, value;
        bool has_value = false;
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const auto take_value = [&]() -> std::string {
            if (has_value) return value;
            if (k + 1 >= args.size()) throw usage_error(name + " needs a value");
            return args[++k];
        };
        const auto no_value = [&] {
            if (has_value) throw usage_error(name + " takes no value");
        };
        if (name == "--help" || name == "-h") {
            no_value();
            o.help = true;
        } else if (name == "--version") {
            no_value();
            o.version = true;
        } else if (name == "--all-landmarks") {
            no_value();
            o.all_landmarks = true;
        } else if (name == "--reset") {
            no_value();
            o.reset = true;
        } else if (name == "--iterations") {
            const std::string v = take_value();
            int n = -1;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
            if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0 ||
                n > 1000) {
                throw usage_error("--iterations wants an integer from 0 to 1000, not '" + v +
                                  "'");
            }
            o.iterations = n;
        } else if (name == "--size") {
            const std::string v = take_value();
            const auto x = v.find_first_of("xX");
            if (x == std::string::npos || !parse_dimension(std::string_view(v).substr(0, x), o.width) ||
                !parse_dimension(std::string_view(v).substr(x + 1), o.height)) {
                throw usage_error("--size wants WIDTHxHEIGHT in pixels, e.g. 640x480, not '" +
                                  v + "'");
            }
        } else if (name == "--format") {
            const std::string v = take_value();
            if (v == "json") {
                o.format = cli_options::output_format::json;
            } else if (v == "csv") {
                o.format = cli_options::output_format::csv;
            } else {
                throw usage_error("--format wants json or csv, not '" + v + "'");
            }
        } else if (name == "--output" || name == "-o") {
            o.output = take_value();
            if (o.output.empty()) throw usage_error("--output needs a file name");
        } else if (name == "--svg") {
            o.svg = take_value();
            if (o.svg.empty()) throw usage_error("--svg needs a file name");
        } else {
            throw usage_error("unknown option '" + arg + "'");
        }
    }
    if (!o.help && !o.version && o.inputs.empty()) {
        throw usage_error("no input files (use - for standard input)");
    }
    return o;
}

std::string help_text() {
    return R"(Usage: face-fit [OPTIONS] FILE...

Fits the face model to 68 detected landmarks per frame and prints the head pose, the
fitted landmarks and the frontal landmarks of every frame.

Inputs (FILE, or - for standard input):
  .pts   one frame: "version: 1", "n_points: 68", then { and 68 lines "x y" and }
  .json  one frame {"width": W, "height": H, "landmarks": [x0, y0, ... x67, y67]},
         an array of such frames, or one frame object per line; other members are
         ignored, so face-fit's own JSON output reads back
  .csv   one frame per row: 136 numbers, or width, height and 136 numbers
  Other names are recognised by their content. Each file is one sequence: the face's
  identity carries over from frame to frame and is cleared between files.

Options:
  --iterations N   identity refinement iterations per frame (default 3; 0 fits the
                   expression only)
  --all-landmarks  use all 68 landmarks (default: 17..67 and the half of the jaw
                   line, 0..8 or 8..16, turned towards the camera)
  --reset          clear the identity before every frame
  --size WxH       image size in pixels for inputs that do not give one (.pts, CSV
                   rows of 136 numbers, JSON frames without width and height)
  --format F       json (default: one JSON object per line) or csv (a header row,
                   then one row per frame)
  --output FILE    write to FILE instead of standard output; written under a
                   temporary name and renamed when the run ends
  --svg FILE       a picture per frame: input points (black rings), fitted points
                   (blue), frontal points (orange), head axes at the nose tip (x red,
                   y green, z purple) and the error; several frames make a numbered
                   series FILE_0000.svg, FILE_0001.svg, ...
  --help           this text
  --version        the versions of face-fit and of the library

Output per frame (JSON members; CSV columns alike):
  source, frame      the input file and the frame's number in it, from 0
  width, height      the image size used
  rotation           head rotation quaternion [w, x, y, z], model to view
  yaw, pitch, roll   degrees, R = Ry(yaw) Rx(pitch) Rz(roll) in the model's axes (x
                     towards landmarks 9-16, y up, z towards the viewer): yaw > 0 turns
                     the nose towards the image's right, pitch > 0 turns it down,
                     roll > 0 tilts the head counter-clockwise in the image
  error              mean squared residual per coordinate, in pixels squared
  residual           sqrt(2 * error) (RMS point distance) over the distance between
                     the outer eye corners 36 and 45 of the input
  used               the landmark ids the fit used
  landmarks          the input landmarks (JSON only)
  fitted             the landmark array after the fit: fitted at used landmarks, the
                     input elsewhere
  frontal            the fitted shape seen frontally, at the face's scale and
                     position; null (CSV: empty) at landmarks not used

Exit status: 0 when every frame was fitted; 1 on bad input (a line on standard error
names the file and line; the frames before it are still written) or a frame the
fitter refused; 2 on a usage error.
)";
}

}  // namespace face_fit_tools
