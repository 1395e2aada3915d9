#pragma once
// Counts the heap allocations a thread makes while counting is on, for test binaries that
// link tests/support/allocation_count.cc (it defines heap_event; see heap_hook.h).

namespace face_fit::test_support {

// Allocations this thread made since start_counting(); stop_counting() ends the count.
void start_counting() noexcept;
long stop_counting() noexcept;

}  // namespace face_fit::test_support
