#include "support/allocation_count.h"

#include "support/heap_hook.h"

namespace face_fit::test_support {
namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

bool heap_event() noexcept {
    if (counting) ++allocations;
    return false;
}

void start_counting() noexcept {
    allocations = 0;
    counting = true;
}

long stop_counting() noexcept {
    counting = false;
    return allocations;
}

}  // namespace face_fit::test_support
