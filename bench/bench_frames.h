#pragma once
// The frames every benchmark runs on, so that their figures compare.

#include <array>
#include <vector>

namespace face_fit_bench {

struct frame_case {
    std::array<float, 136> landmarks;
    int width;
    int height;
};

/// Synthetic faces of random identity and expression under eight varied poses with one pixel
/// of noise, then the real detections of tests/data/landmarks; made once.
const std::vector<frame_case>& frames();

}  // namespace face_fit_bench
