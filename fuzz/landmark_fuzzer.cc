// Drives the tools' landmark readers (apps/common) with arbitrary bytes. The first byte picks
// the format (0: .pts, 1: JSON, 2: CSV, 3: from the content, as for standard input); the rest
// is the file. Checks: reading returns (an input_error is the only way to stop), every frame
// read has finite points, a line number from 1, consecutive indices and both or neither of
// width and height; an error names a line from 1.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "landmark_input.h"

using namespace face_fit_apps;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    input_format format = input_format::pts;
    switch (data[0] % 4) {
        case 0:
            format = input_format::pts;
            break;
        case 1:
            format = input_format::json;
            break;
        case 2:
            format = input_format::csv;
            break;
        default:
            format = detect_format("-", text);
            break;
    }
    const landmark_file file = read_landmarks(text, "fuzz", format);
    if (file.frames.empty() && !file.error) {
        std::fprintf(stderr, "no frames and no error\n");
        std::abort();
    }
    for (std::size_t k = 0; k < file.frames.size(); ++k) {
        const landmark_frame& f = file.frames[k];
        if (f.index != static_cast<int>(k) || f.line < 1 || f.width < 0 || f.height < 0 ||
            (f.width == 0) != (f.height == 0)) {
            std::fprintf(stderr, "frame %zu: index %d line %d size %dx%d\n", k, f.index, f.line,
                         f.width, f.height);
            std::abort();
        }
        for (const float v : f.points) {
            if (!std::isfinite(v)) {
                std::fprintf(stderr, "frame %zu: a point is not finite\n", k);
                std::abort();
            }
        }
    }
    if (file.error && file.error->line < 1) {
        std::fprintf(stderr, "error on line %d: %s\n", file.error->line, file.error->what());
        std::abort();
    }
    return 0;
}
