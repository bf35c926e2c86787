/* Fails a test that leaves a thread running behind it: an engine never
 * stopped, a peer thread never joined. ThreadSanitizer reports a thread that
 * ended without being joined; this catches the one that never ended, which
 * neither sanitizer reports. Linked into the suites that start threads of
 * the library (see tests/CMakeLists.txt); it registers itself. */
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

/* How long a thread told to stop at the end of a test may take to go: the
 * check ends as soon as the count is back, so this is only the verdict's
 * deadline, far above what an ending thread takes on a loaded machine. */
const int k_grace_msec = 60000;
const int k_step_usec = 1000;

int threads_now() {
    int n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') n++;
        closedir(dir);
    }
    return n;
}

void *nothing(void *) { return nullptr; }

class NoLeftoverThreads : public ::testing::EmptyTestEventListener {
    int before_ = 0;

    void OnTestStart(const ::testing::TestInfo &) override {
        /* A sanitizer runtime starts a helper thread of its own with the
         * first thread of the process: have that happen before counting. */
        pthread_t warm;
        if (pthread_create(&warm, nullptr, nothing, nullptr) == 0) pthread_join(warm, nullptr);
        before_ = threads_now();
    }

    void OnTestEnd(const ::testing::TestInfo &) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_grace_msec);
        int now = threads_now();
        while (now > before_ && std::chrono::steady_clock::now() < deadline) {
            usleep(k_step_usec);
            now = threads_now();
        }
        if (now > before_)
            ADD_FAILURE() << now - before_ << " thread(s) started by this test still run " << k_grace_msec
                          << " ms after it: an engine not stopped, or a thread never ended";
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new NoLeftoverThreads);
    return true;
}();

}  // namespace
