// Proof that the test build really runs under the sanitizers: each mode
// commits one fault on purpose, and CTest expects the sanitizer's report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

int shared_word = 0;
/* relaxed: it tells the main thread when to go on without ordering the two
 * writes of shared_word, so ThreadSanitizer must call them a race */
std::atomic<int> written{0};
/* relaxed too: the writer stays alive until the main thread's write, since
 * ThreadSanitizer reports a race only while it can still recall the other
 * access, and a writer that ended long before (a busy machine delays the
 * main thread) may have had its history recycled */
std::atomic<int> overwritten{0};

void *write_word(void *) {
    shared_word = 1;
    written.store(1, std::memory_order_relaxed);
    while (!overwritten.load(std::memory_order_relaxed)) usleep(100);
    return nullptr;
}

std::atomic<pid_t> ended_tid{0};

void *note_tid(void *) {
    ended_tid.store(gettid());
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "oob")) {
        volatile int index = 8;
        char *buffer = static_cast<char *>(malloc(8));
        memset(buffer, 0, 8);
        int value = buffer[index];  // one past the end
        free(buffer);
        return value;
    }
    if (!strcmp(mode, "overflow")) {
        volatile int big = INT_MAX;
        int result = big + 1;  // signed overflow
        return result == 0;
    }
    if (!strcmp(mode, "leak")) {
        volatile char *lost = static_cast<char *>(malloc(64));
        lost[0] = 1;
        lost = nullptr;
        return 0;
    }
    if (!strcmp(mode, "race")) {
        pthread_t writer;
        pthread_create(&writer, nullptr, write_word, nullptr);
        while (!written.load(std::memory_order_relaxed)) usleep(100);
        shared_word = 2;  // no lock, no join before it
        overwritten.store(1, std::memory_order_relaxed);
        pthread_join(writer, nullptr);
        return shared_word == 2 ? 0 : 1;  // read, so neither write is dropped
    }
    if (!strcmp(mode, "unjoined")) {
        /* the thread ends but is never joined; the report comes at exit */
        pthread_t forgotten;
        pthread_create(&forgotten, nullptr, note_tid, nullptr);
        while (!ended_tid.load()) usleep(100);
        char task[64];
        snprintf(task, sizeof task, "/proc/self/task/%d", (int)ended_tid.load());
        for (int i = 0; i < 2000 && access(task, F_OK) == 0; i++) usleep(1000);
        return 0;
    }
    fprintf(stderr, "usage: canary oob|overflow|leak|race|unjoined\n");
    return 2;
}
