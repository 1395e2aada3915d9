#pragma once
// Frames and results for tests that drive the library only through its public header.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "face_fit/face_fit.h"
#include "support/real_landmarks.h"

namespace face_fit::test_support {

/// Everything one fit call reads and writes. The output buffers start with a sentinel so that
/// a write shows even where the library writes what was there.
struct frame {
    std::array<float, 4> rotation;
    std::array<float, 136> frontal;
    float error;
    std::int32_t width;
    std::int32_t height;
    std::array<float, 136> landmarks;
    std::int32_t iterations;
    face_fit_flag use_all;

    frame() { fill_sentinels(); }
    frame(const real_set& s, std::int32_t iterations_, face_fit_flag use_all_)
        : width(s.width),
          height(s.height),
          landmarks(s.landmarks),
          iterations(iterations_),
          use_all(use_all_) {
        fill_sentinels();
    }
    void fill_sentinels() {
        rotation.fill(-1234.5f);
        frontal.fill(-2345.5f);
        error = -3456.5f;
    }
};

/// Byte-wise equality of every buffer of two frames (NaNs compare by their bits).
inline bool same_bytes(const frame& a, const frame& b) {
    return std::memcmp(a.rotation.data(), b.rotation.data(), sizeof a.rotation) == 0 &&
           std::memcmp(a.frontal.data(), b.frontal.data(), sizeof a.frontal) == 0 &&
           std::memcmp(&a.error, &b.error, sizeof a.error) == 0 &&
           std::memcmp(a.landmarks.data(), b.landmarks.data(), sizeof a.landmarks) == 0;
}

/// Which pointers a call passes as null.
struct null_args {
    bool rotation = false, frontal = false, error = false, landmarks = false;
};

inline int fit_frame(face_fit_fitter* h, frame& f, null_args n = {}) {
    return face_fit_fit(h, n.rotation ? nullptr : f.rotation.data(),
                        n.frontal ? nullptr : f.frontal.data(), n.error ? nullptr : &f.error,
                        f.width, f.height, n.landmarks ? nullptr : f.landmarks.data(), f.iterations,
                        f.use_all);
}

struct handle_deleter {
    void operator()(face_fit_fitter* h) const { face_fit_destroy(h); }
};
using handle = std::unique_ptr<face_fit_fitter, handle_deleter>;

/// A ready handle (or an empty one when creating or initialising failed).
inline handle ready_handle() {
    handle h(face_fit_create());
    if (h && face_fit_initial(h.get(), nullptr) != 0) h.reset();
    return h;
}

inline std::vector<real_set> all_real_sets() {
    std::vector<real_set> sets;
    for (const auto& name : real_set_names()) sets.push_back(load_real_set(name));
    return sets;
}

}  // namespace face_fit::test_support
