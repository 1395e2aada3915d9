// Drives checked_fit with arbitrary bytes: a sequence of frames on one fitter, each with its
// own image size, iterations, flag, landmarks and, now and then, null pointers or a clear.
// After every call: the return code is 0 or 1; after a refusal the fitter state and every
// caller buffer are bit-identical to before; after success every output written and the
// fitter state are finite.
//
// Input: up to 4 records of 555 bytes, each one call (a shorter tail is zero-padded):
//   int32 width, int32 height (little-endian), uint8 iterations (mapped to -2..4),
//   uint8 use_all_landmarks (passed as is), uint8 control
//   (bit 0: clear before the fit, bits 1-4: pass rotation / frontal / error / landmarks as
//   null; only when bits 5-7 are all set, so that most calls pass real buffers),
//   136 float32 landmarks (x, y pairs).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "face_fit/checked_fit.h"
#include "face_fit/fit_face68.h"

namespace {

using face_fit::fit_face68;
using face_fit::fitter_snapshot;

constexpr std::size_t record_size = 4 + 4 + 1 + 1 + 1 + 136 * 4;
constexpr std::size_t max_records = 4;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fit_fuzzer: %s\n", what);
    std::abort();
}

template <typename T>
bool same_floats(const T& a, const T& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), sizeof(float) * std::size_t(a.size())) == 0;
}

template <typename T>
bool same_points(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(a[i].data(), b[i].data(), sizeof(float) * std::size_t(a[i].size())))
            return false;
    }
    return true;
}

bool same_state(const fitter_snapshot& s, const fit_face68& f) {
    return same_floats(s.shape_coeffs, f.shape_coeffs) &&
           same_floats(s.expression_coeffs, f.expression_coeffs) &&
           same_floats(s.identity_shape, f.identity_shape) &&
           same_floats(s.expression_offset, f.expression_offset) &&
           same_floats(s.current_shape, f.current_shape) &&
           same_points(s.model_points, f.model_points) && s.landmark_ids == f.landmark_ids &&
           same_points(s.image_points, f.image_points);
}

fit_face68* fitter = nullptr;
face_fit::fitter_storage* storage = nullptr;
fitter_snapshot* pristine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fitter = new fit_face68;
    storage = new face_fit::fitter_storage;
    if (face_fit::checked_initial(*fitter, *storage, nullptr) != 0) fail("fit_initial failed");
    pristine = new fitter_snapshot;
    pristine->take(*fitter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every input starts from the same state, so that a crash reproduces from its input.
    pristine->restore(*fitter);
    fitter_snapshot before;

    struct buffers {
        float rotation[4];
        float frontal[136];
        float error;
        float landmarks[136];
    } b, copy;
    for (float& v : b.rotation) v = -1.0f;
    for (float& v : b.frontal) v = -2.0f;
    b.error = -3.0f;

    const std::size_t records =
        size == 0 ? 1 : std::min(max_records, (size + record_size - 1) / record_size);
    for (std::size_t r = 0; r < records; ++r) {
        std::uint8_t rec[record_size] = {};
        const std::size_t at = r * record_size;
        if (at < size) std::memcpy(rec, data + at, std::min(record_size, size - at));

        std::int32_t width, height;
        std::memcpy(&width, rec, 4);
        std::memcpy(&height, rec + 4, 4);
        const int iterations = int(rec[8] % 7) - 2;
        const std::uint8_t use_all = rec[9];
        const std::uint8_t control = rec[10];
        std::memcpy(b.landmarks, rec + 11, sizeof b.landmarks);
        const bool nulls = (control & 0xe0) == 0xe0;

        if (control & 1) {
            if (face_fit::checked_clear(*fitter, *storage) != 0) fail("clear refused");
        }

        before.take(*fitter);
        std::memcpy(&copy, &b, sizeof b);
        const int rc = face_fit::checked_fit(
            *fitter, *storage, nulls && (control & 2) ? nullptr : b.rotation,
            nulls && (control & 4) ? nullptr : b.frontal,
            nulls && (control & 8) ? nullptr : &b.error, width, height,
            nulls && (control & 16) ? nullptr : b.landmarks, iterations, use_all);

        if (rc == 1) {
            if (std::memcmp(&copy, &b, sizeof b) != 0) fail("a refused fit wrote a buffer");
            if (!same_state(before, *fitter)) fail("a refused fit changed the fitter");
        } else if (rc == 0) {
            if (nulls && (control & 30)) fail("a fit with a null pointer succeeded");
            if (width <= 0 || height <= 0) fail("a fit with a non-positive size succeeded");
            if (!std::isfinite(b.error)) fail("non-finite error");
            for (float v : b.rotation) {
                if (!std::isfinite(v)) fail("non-finite rotation");
            }
            for (const int d : fitter->landmark_ids) {
                if (!std::isfinite(b.landmarks[2 * d]) || !std::isfinite(b.landmarks[2 * d + 1]))
                    fail("non-finite fitted landmark");
                if (!std::isfinite(b.frontal[2 * d]) || !std::isfinite(b.frontal[2 * d + 1]))
                    fail("non-finite frontal point");
            }
            if (!face_fit::state_finite(*fitter)) fail("non-finite fitter state after success");
        } else {
            fail("return code neither 0 nor 1");
        }
    }
    return 0;
}
