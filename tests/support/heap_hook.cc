#include "support/heap_hook.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define FACE_FIT_HEAP_HOOK_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
      __has_feature(memory_sanitizer)
#    define FACE_FIT_HEAP_HOOK_SANITIZED 1
#  endif
#endif

using face_fit::test_support::heap_event;

#if defined(__GLIBC__) && !defined(FACE_FIT_HEAP_HOOK_SANITIZED)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) noexcept { return heap_event() ? nullptr : __libc_malloc(n); }
void* calloc(std::size_t n, std::size_t size) noexcept {
    return heap_event() ? nullptr : __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) noexcept {
    return heap_event() ? nullptr : __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    return heap_event() ? nullptr : __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
    *out = heap_event() ? nullptr : __libc_memalign(alignment, n);
    return *out ? 0 : 12;  // ENOMEM
}
}
#else
void* operator new(std::size_t n) {
    if (heap_event()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
