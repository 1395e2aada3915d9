// Allocation failure inside a fit: for every k, the k-th heap allocation of the call fails.
// The call must return 1, leave the fitter and the caller's buffers exactly as they were, and
// the frames after it must fit exactly as if the failing call had never been made.
//
// This binary replaces the allocator (tests/support/heap_hook.h).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "face_fit/checked_fit.h"
#include "face_fit/face_fit.h"
#include "face_fit/fit_face68.h"
#include "full_fit/full_fit.h"
#include "support/real_landmarks.h"
#include "support/heap_hook.h"

namespace {

// 0: allocations succeed. Otherwise the allocation that brings `allocations` to this value
// fails, and only that one.
std::atomic<long> fail_at{0};
std::atomic<long> allocations{0};

}  // namespace

bool face_fit::test_support::heap_event() noexcept {
    const long target = fail_at.load(std::memory_order_relaxed);
    if (target == 0) return false;
    return allocations.fetch_add(1, std::memory_order_relaxed) + 1 == target;
}

namespace face_fit {
namespace {

struct buffers {
    float rotation[4];
    float frontal[136];
    float error;
    float landmarks[136];
    int width, height;
};

buffers frame_from(const test_support::real_set& s) {
    buffers b{};
    std::fill(std::begin(b.rotation), std::end(b.rotation), -1.5f);
    std::fill(std::begin(b.frontal), std::end(b.frontal), -2.5f);
    b.error = -3.5f;
    std::memcpy(b.landmarks, s.landmarks.data(), sizeof b.landmarks);
    b.width = s.width;
    b.height = s.height;
    return b;
}

int fit(fit_face68& f, fitter_storage& snap, buffers& b, int iterations, std::uint8_t all) {
    return checked_fit(f, snap, b.rotation, b.frontal, &b.error, b.width, b.height, b.landmarks,
                       iterations, all);
}

bool same(const buffers& a, const buffers& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T>
bool same_floats(const T& a, const T& b) {
    // memcmp must not see the null data() of an empty vector (UBSan), even for 0 bytes.
    return a.size() == b.size() &&
           (a.size() == 0 ||
            std::memcmp(a.data(), b.data(), sizeof(float) * std::size_t(a.size())) == 0);
}

// Every per-frame member, bit for bit; the models are not touched by a fit.
bool same_state(const fit_face68& a, const fit_face68& b) {
    bool points = a.model_points.size() == b.model_points.size() &&
                  a.image_points.size() == b.image_points.size();
    for (std::size_t i = 0; points && i < a.model_points.size(); ++i) {
        points =
            std::memcmp(a.model_points[i].data(), b.model_points[i].data(), 4 * sizeof(float)) == 0;
    }
    for (std::size_t i = 0; points && i < a.image_points.size(); ++i) {
        points =
            std::memcmp(a.image_points[i].data(), b.image_points[i].data(), 2 * sizeof(float)) == 0;
    }
    return points && a.ready == b.ready && same_floats(a.shape_coeffs, b.shape_coeffs) &&
           same_floats(a.expression_coeffs, b.expression_coeffs) &&
           same_floats(a.identity_shape, b.identity_shape) &&
           same_floats(a.expression_offset, b.expression_offset) &&
           same_floats(a.current_shape, b.current_shape) && a.landmark_ids == b.landmark_ids;
}

struct alloc_case {
    const char* name;
    int iterations;
    std::uint8_t use_all;
    bool warm_storage;  // snapshot and workspace already sized, so failures hit the pipeline
};

void PrintTo(const alloc_case& c, std::ostream* os) { *os << c.name; }

class allocation_failure : public ::testing::TestWithParam<alloc_case> {};

TEST_P(allocation_failure, a_failed_allocation_refuses_the_frame_and_changes_nothing) {
    const alloc_case c = GetParam();
    const auto first = frame_from(test_support::load_real_set("sample3_f0"));
    const auto second = frame_from(test_support::load_real_set("sample3_f1"));
    const auto third = frame_from(test_support::load_real_set("sample3_f2"));

    fit_face68 base;
    ASSERT_EQ(fit_initial(base, nullptr), 0);
    fitter_storage base_snap;
    buffers b1 = first;
    ASSERT_EQ(fit(base, base_snap, b1, 2, 0), 0);

    // Without failure: the second and third frames after the first.
    fit_face68 ref = base;
    fitter_storage ref_snap;
    buffers r2 = second, r3 = third;
    ASSERT_EQ(fit(ref, ref_snap, r2, c.iterations, c.use_all), 0);
    ASSERT_EQ(fit(ref, ref_snap, r3, 1, 0), 0);

    int refused = 0;
    bool completed = false;
    for (long k = 1; k <= 20000 && !completed; ++k) {
        SCOPED_TRACE(k);
        fit_face68 f = base;
        // Cold: the storage of a fitter that has not fitted yet, sized by this first fit.
        fitter_storage snap = c.warm_storage ? base_snap : fitter_storage{};
        buffers b2 = second;
        allocations = 0;
        fail_at = k;
        const int rc = fit(f, snap, b2, c.iterations, c.use_all);
        const bool failed = allocations.load() >= k;
        fail_at = 0;
        if (!failed) {
            // Fewer than k allocations: the call ran to the end.
            ASSERT_EQ(rc, 0);
            EXPECT_TRUE(same(b2, r2));
            completed = true;
            continue;
        }
        ASSERT_EQ(rc, 1);
        ++refused;
        EXPECT_TRUE(same(b2, second)) << "a buffer was written";
        EXPECT_TRUE(same_state(f, base)) << "the fitter changed";
        buffers again = second, b3 = third;
        ASSERT_EQ(fit(f, snap, again, c.iterations, c.use_all), 0);
        ASSERT_EQ(fit(f, snap, b3, 1, 0), 0);
        EXPECT_TRUE(same(again, r2));
        EXPECT_TRUE(same(b3, r3));
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(refused, 0);
    RecordProperty("allocations_failed_one_at_a_time", refused);
}

INSTANTIATE_TEST_SUITE_P(fits, allocation_failure,
                         ::testing::Values(alloc_case{"expression_only_cold_storage", 0, 0, false},
                                           alloc_case{"three_iterations_cold_storage", 3, 0, false},
                                           alloc_case{"three_iterations_warm_storage", 3, 0, true},
                                           alloc_case{"all_landmarks_warm_storage", 2, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(allocation_failure_clear, a_failed_allocation_in_clear_changes_nothing) {
    fit_face68 base;
    ASSERT_EQ(fit_initial(base, nullptr), 0);
    fitter_storage snap;
    buffers b = frame_from(test_support::load_real_set("astronaut_f0"));
    ASSERT_EQ(fit(base, snap, b, 2, 0), 0);
    bool completed = false;
    for (long k = 1; k <= 200 && !completed; ++k) {
        fit_face68 f = base;
        fitter_storage s;
        allocations = 0;
        fail_at = k;
        const int rc = checked_clear(f, s);
        const bool failed = allocations.load() >= k;
        fail_at = 0;
        if (!failed) {
            EXPECT_EQ(rc, 0);
            completed = true;
        } else {
            EXPECT_EQ(rc, 1) << k;
            EXPECT_TRUE(same_state(f, base)) << k;
        }
    }
    EXPECT_TRUE(completed);
}

// fit_initial, first on a new fitter, then again on one that has fitted (a rebuild keeps the
// coefficients): a failure anywhere leaves fitter and storage as they were, and the fitter
// then fits exactly as one whose initialisation never failed.
TEST(allocation_failure_initial, a_failed_allocation_in_fit_initial_changes_nothing) {
    const buffers frame = frame_from(test_support::load_real_set("sample3_f1"));
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "again" : "first");
        fit_face68 base;
        fitter_storage base_storage;
        if (again) {
            ASSERT_EQ(checked_initial(base, base_storage, nullptr), 0);
            buffers b = frame_from(test_support::load_real_set("sample3_f0"));
            ASSERT_EQ(fit(base, base_storage, b, 2, 0), 0);
        }
        fit_face68 ref = base;
        fitter_storage ref_storage = base_storage;
        ASSERT_EQ(checked_initial(ref, ref_storage, nullptr), 0);
        buffers want = frame;
        ASSERT_EQ(fit(ref, ref_storage, want, 3, 0), 0);

        bool completed = false;
        int refused = 0;
        for (long k = 1; k <= 2000 && !completed; ++k) {
            SCOPED_TRACE(k);
            fit_face68 f = base;
            fitter_storage storage = base_storage;
            allocations = 0;
            fail_at = k;
            const int rc = checked_initial(f, storage, nullptr);
            const bool failed = allocations.load() >= k;
            fail_at = 0;
            if (!failed) {
                ASSERT_EQ(rc, 0);
                completed = true;
                continue;
            }
            ++refused;
            ASSERT_EQ(rc, 1);
            EXPECT_TRUE(same_state(f, base));
            EXPECT_EQ(storage.workspace.prepared, base_storage.workspace.prepared);
            ASSERT_EQ(checked_initial(f, storage, nullptr), 0);
            buffers got = frame;
            ASSERT_EQ(fit(f, storage, got, 3, 0), 0);
            EXPECT_TRUE(same(got, want));
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(refused, 0);
    }
}

// The handle functions of the shared library: creating a handle, making it ready and its
// first fit, with the k-th allocation failing (a new thread, too, has nothing to allocate).
TEST(allocation_failure_handles, create_initial_and_first_fit_refuse_and_change_nothing) {
    const buffers frame = frame_from(test_support::load_real_set("grace_hopper_f0"));
    auto handle_fit = [](face_fit_fitter* h, buffers& b) {
        return face_fit_fit(h, b.rotation, b.frontal, &b.error, b.width, b.height, b.landmarks, 3,
                            0);
    };
    buffers want = frame;
    {
        face_fit_fitter* h = face_fit_create();
        ASSERT_TRUE(h);
        ASSERT_EQ(face_fit_initial(h, nullptr), 0);
        ASSERT_EQ(handle_fit(h, want), 0);
        face_fit_destroy(h);
    }
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(stage);
        bool completed = false;
        for (long k = 1; k <= 2000 && !completed; ++k) {
            SCOPED_TRACE(k);
            face_fit_fitter* h = stage == 0 ? nullptr : face_fit_create();
            if (stage == 2) ASSERT_EQ(face_fit_initial(h, nullptr), 0);
            buffers b = frame;
            int rc = 0;
            std::thread([&] {
                allocations = 0;
                fail_at = k;
                if (stage == 0) {
                    h = face_fit_create();
                    rc = h ? 0 : 1;
                } else if (stage == 1) {
                    rc = face_fit_initial(h, nullptr);
                } else {
                    rc = handle_fit(h, b);
                }
                fail_at = 0;
            }).join();
            const bool failed = allocations.load() >= k;
            if (!failed) {
                ASSERT_EQ(rc, 0);
                completed = true;
            } else {
                ASSERT_EQ(rc, 1);
                EXPECT_TRUE(same(b, frame));
            }
            // Whatever failed, the handle (made again when creating failed) then works.
            if (!h) h = face_fit_create();
            ASSERT_TRUE(h);
            if (stage < 2 || rc != 0) {
                if (stage < 2) ASSERT_EQ(face_fit_initial(h, nullptr), 0);
                b = frame;
                ASSERT_EQ(handle_fit(h, b), 0);
            }
            EXPECT_TRUE(same(b, want));
            face_fit_destroy(h);
        }
        EXPECT_TRUE(completed);
    }
}

// The process-wide fitter is made by the first fit_initial, not when the library loads: before
// it, fit and fit_clear refuse without allocating; a failed allocation while making it or its
// model refuses that fit_initial, and the next one makes it and fits as a handle does.
TEST(allocation_failure_process_wide, the_fitter_is_made_lazily_and_refuses_on_failure) {
    const buffers frame = frame_from(test_support::load_real_set("grace_hopper_f0"));
    auto process_fit = [](buffers& b) {
        return ::fit(b.rotation, b.frontal, &b.error, b.width, b.height, b.landmarks, 3, 0);
    };
    buffers b = frame;
    allocations = 0;
    fail_at = 1;
    EXPECT_EQ(process_fit(b), 1);
    EXPECT_EQ(::fit_clear(), 1);
    fail_at = 0;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_TRUE(same(b, frame));

    buffers want = frame;
    {
        face_fit_fitter* h = face_fit_create();
        ASSERT_TRUE(h);
        ASSERT_EQ(face_fit_initial(h, nullptr), 0);
        ASSERT_EQ(face_fit_fit(h, want.rotation, want.frontal, &want.error, want.width,
                               want.height, want.landmarks, 3, 0),
                  0);
        face_fit_destroy(h);
    }
    int refused = 0;
    for (long k = 1; k <= 5; ++k) {
        allocations = 0;
        fail_at = k;
        const int rc = ::fit_initial(nullptr);
        fail_at = 0;
        ASSERT_EQ(rc, 1) << k;
        ++refused;
        b = frame;
        EXPECT_EQ(process_fit(b), 1);
        EXPECT_TRUE(same(b, frame));
    }
    ASSERT_EQ(::fit_initial(nullptr), 0);
    b = frame;
    ASSERT_EQ(process_fit(b), 0);
    EXPECT_TRUE(same(b, want));
    EXPECT_EQ(refused, 5);
}

// The full fit: a failed allocation anywhere refuses the frame with its own code, writes
// only the status, and leaves the fitter and the landmark-set state as they were.
TEST(allocation_failure_full_fit, a_failed_allocation_refuses_with_out_of_memory) {
    const auto first = test_support::load_real_set("sample3_f0");
    const auto second = test_support::load_real_set("megamind_f0120_f0");
    face_fit_options o;
    ASSERT_EQ(face_fit_default_options(&o, sizeof o), FACE_FIT_OK);
    auto run = [&](fit_face68& f, fitter_storage& snap, full_fit_state& st,
                   const test_support::real_set& s, face_fit_result& r) {
        std::memset(&r, 0x3C, sizeof r);
        r.struct_size = sizeof r;
        return full_fit(&f, snap, st, &o, s.landmarks.data(), s.width, s.height, &r);
    };
    fit_face68 base;
    ASSERT_EQ(fit_initial(base, nullptr), 0);
    fitter_storage base_snap;
    full_fit_state base_state;
    face_fit_result r;
    ASSERT_EQ(run(base, base_snap, base_state, first, r), FACE_FIT_OK);
    fit_face68 ref = base;
    full_fit_state ref_state = base_state;
    face_fit_result want;
    // On cold storage of its own, as each trial below: storage prepared for another fitter
    // object (base_snap) does not serve its basis tables, and the expression solve without
    // the landmark Gram table agrees only to rounding.
    fitter_storage ref_snap;
    ASSERT_EQ(run(ref, ref_snap, ref_state, second, want), FACE_FIT_OK);

    bool completed = false;
    int refused = 0;
    for (long k = 1; k <= 20000 && !completed; ++k) {
        SCOPED_TRACE(k);
        fit_face68 f = base;
        fitter_storage snap;  // cold: the first full fit sizes it
        full_fit_state st = base_state;
        face_fit_result got;
        allocations = 0;
        fail_at = k;
        const int32_t status = run(f, snap, st, second, got);
        const bool failed = allocations.load() >= k;
        fail_at = 0;
        if (!failed) {
            ASSERT_EQ(status, FACE_FIT_OK);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
            completed = true;
            continue;
        }
        ++refused;
        ASSERT_EQ(status, FACE_FIT_OUT_OF_MEMORY);
        face_fit_result untouched;
        std::memset(&untouched, 0x3C, sizeof untouched);
        untouched.struct_size = sizeof untouched;
        untouched.status = FACE_FIT_OUT_OF_MEMORY;
        EXPECT_EQ(std::memcmp(&got, &untouched, sizeof got), 0);
        EXPECT_TRUE(same_state(f, base));
        EXPECT_EQ(st.sets.auto_in_half, base_state.sets.auto_in_half);
        EXPECT_EQ(st.sets.auto_yaw, base_state.sets.auto_yaw);
        ASSERT_EQ(run(f, snap, st, second, got), FACE_FIT_OK);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace face_fit
