/* An LD_PRELOAD module for the out-of-memory tests: counts the allocations a program makes
 * once its main() has started and makes one of them fail.
 *   FACE_FIT_FAIL_ALLOC=N          the Nth allocation after main starts returns NULL (ENOMEM)
 *   FACE_FIT_ALLOC_COUNT_FILE=F    the number of allocations after main starts is written to F
 *                                  at exit
 * Allocations before main (the loader, static constructors) are counted apart and never fail;
 * FACE_FIT_ALLOC_COUNT_FILE gets both: "before after". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static int armed;
static long before_main, after_main, fail_at;

static int fails(void) {
    if (!armed) {
        ++before_main;
        return 0;
    }
    return ++after_main == fail_at;
}

void* malloc(size_t n) {
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) {
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(p, n);
}

void* memalign(size_t alignment, size_t n) {
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

static void report(void) {
    const char* file = getenv("FACE_FIT_ALLOC_COUNT_FILE");
    if (!file) return;
    armed = 0;
    FILE* f = fopen(file, "w");
    if (!f) return;
    fprintf(f, "%ld %ld\n", before_main, after_main);
    fclose(f);
}

typedef int (*main_function)(int, char**, char**);
static main_function real_main;

static int counted_main(int argc, char** argv, char** env) {
    const char* n = getenv("FACE_FIT_FAIL_ALLOC");
    fail_at = n ? atol(n) : 0;
    atexit(report);
    armed = 1;
    return real_main(argc, argv, env);
}

typedef int (*start_function)(main_function, int, char**, void (*)(void), void (*)(void),
                              void (*)(void), void*);

int __libc_start_main(main_function main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
    start_function real = (start_function)dlsym(RTLD_NEXT, "__libc_start_main");
    real_main = main;
    return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
