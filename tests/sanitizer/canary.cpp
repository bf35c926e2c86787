// Proof that the test build really runs under the sanitizers: each mode
// commits one fault on purpose, and CTest expects the sanitizer's report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>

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
    fprintf(stderr, "usage: canary oob|overflow|leak\n");
    return 2;
}
