#include "bench_frames.h"

#include <cstdlib>
#include <string>

#include <Eigen/Core>

#include "face_fit/fit_face68.h"
#include "support/real_landmarks.h"
#include "support/synthetic_frame.h"

namespace face_fit_bench {

using namespace face_fit;
using namespace face_fit::test_support;

const std::vector<frame_case>& frames() {
    static const std::vector<frame_case> all = [] {
        fit_face68 f;
        if (fit_initial(f, nullptr) != 0) std::abort();
        std::vector<frame_case> v;
        const pose poses[] = {{0, 0, 0},    {20, 5, -3},  {-35, -8, 6},    {50, 10, 4},
                              {-60, 4, -8}, {10, 18, 12}, {-15, -15, -10}, {35, -5, 2}};
        rng random(2024);
        for (const pose& p : poses) {
            const Eigen::VectorXf shape =
                f.shape_model.instance(random_coeffs(60, 0.8f, random)) +
                f.expression_model.instance(random_coeffs(29, 0.6f, random));
            const frame fr = project_shape(shape, rotation_of(p), 0.0025f, 640, 480, 1.0f, random);
            v.push_back({fr.landmarks, fr.width, fr.height});
        }
        for (const std::string& name : real_set_names()) {
            const real_set s = load_real_set(name);
            v.push_back({s.landmarks, s.width, s.height});
        }
        return v;
    }();
    return all;
}

}  // namespace face_fit_bench
