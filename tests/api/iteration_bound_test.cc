// Iteration counts above FACE_FIT_MAX_ITERATIONS: fit and face_fit_fit do that maximum, so a
// huge count returns with the results of the maximum (and the process-wide lock is held no
// longer than that); counts up to it keep their own results.

#include <gtest/gtest.h>

#include <climits>

#include "api/api_support.h"

namespace face_fit::test_support {
namespace {

// One frame after a first one on a fresh sequence, so that the count shows in the identity
// carried over as well as in the frame's own results.
frame second_frame(face_fit_fitter* h, const real_set& s, int iterations) {
    frame first(s, iterations, 0), second(s, iterations, 0);
    EXPECT_EQ(fit_frame(h, first), 0);
    EXPECT_EQ(fit_frame(h, second), 0);
    return second;
}

frame second_frame_process_wide(const real_set& s, int iterations) {
    frame first(s, iterations, 0), second(s, iterations, 0);
    EXPECT_EQ(fit_clear(), 0);
    for (frame* f : {&first, &second}) {
        EXPECT_EQ(fit(f->rotation.data(), f->frontal.data(), &f->error, f->width, f->height,
                      f->landmarks.data(), f->iterations, f->use_all),
                  0);
    }
    return second;
}

TEST(iteration_bound, counts_above_the_maximum_do_the_maximum) {
    const real_set s = load_real_set(real_set_names()[0]);
    ASSERT_EQ(fit_initial(nullptr), 0);
    const frame at_max = second_frame(ready_handle().get(), s, FACE_FIT_MAX_ITERATIONS);
    const frame below = second_frame(ready_handle().get(), s, FACE_FIT_MAX_ITERATIONS - 1);
    EXPECT_FALSE(same_bytes(at_max, below));  // the maximum is not a fixed point already
    EXPECT_TRUE(same_bytes(second_frame_process_wide(s, FACE_FIT_MAX_ITERATIONS), at_max));
    for (const int n : {FACE_FIT_MAX_ITERATIONS + 1, 1000, 1 << 20, INT_MAX}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(same_bytes(second_frame(ready_handle().get(), s, n), at_max));
        EXPECT_TRUE(same_bytes(second_frame_process_wide(s, n), at_max));
    }
}

}  // namespace
}  // namespace face_fit::test_support
