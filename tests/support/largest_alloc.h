/* The largest single allocation made while a watch is on, seen through the
 * sanitizers' allocation hooks: for tests that prove a size a file or peer
 * merely declares reserves no memory. Without the sanitizers the hooks are
 * absent and available() is false (the test skips). Header-only. */
#ifndef VASKORO_TEST_LARGEST_ALLOC_H
#define VASKORO_TEST_LARGEST_ALLOC_H

#include <atomic>
#include <cstddef>

/* Weak, so a file using this links without the sanitizers. */
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

namespace largest_alloc {

inline std::atomic<size_t> g_largest{0};

inline void note_alloc(const volatile void *, size_t size) {
    size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}
inline void note_free(const volatile void *) {}

/* True once the hooks are installed (installed on the first call). */
inline bool available() {
    if (!__sanitizer_install_malloc_and_free_hooks) return false;
    static bool installed = __sanitizer_install_malloc_and_free_hooks(note_alloc, note_free) != 0;
    return installed;
}

/* Starts a new watch: the largest allocation seen is forgotten. */
inline void reset() { g_largest = 0; }

/* The largest single allocation since reset(). */
inline size_t largest() { return g_largest.load(); }

}  // namespace largest_alloc

#endif
