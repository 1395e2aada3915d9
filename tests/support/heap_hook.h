#pragma once
// One replacement of the heap allocator for the test and benchmark binaries that watch
// allocations (link tests/support/heap_hook.cc into the binary). Every allocation first
// calls heap_event(), which the binary defines; when it returns true, that allocation fails
// (malloc returns null, operator new throws std::bad_alloc).
//
// Outside the sanitizers malloc and its relatives are replaced, forwarding to glibc, which
// covers Eigen's storage (allocated with malloc) as well as operator new; under a sanitizer,
// whose runtime owns malloc, only operator new is replaced.

namespace face_fit::test_support {

bool heap_event() noexcept;

}  // namespace face_fit::test_support
