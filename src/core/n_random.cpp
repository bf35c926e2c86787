/* Random bytes: the kernel's generator first, retried through interrupted and
 * partial calls; on any other error the rest comes from the device. Tokens
 * are those bytes in lowercase hex. */
#include "vaskoro/n_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "vaskoro/n_base64.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* Where the bytes come from when the kernel call fails. */
static const char N_RANDOM_DEVICE[] = "/dev/urandom";

static std::atomic<n_random_getrandom_fn> g_getrandom{NULL};
static std::atomic<const char *> g_device{NULL};

void n_random_set_source(n_random_getrandom_fn fn, const char *device) {
    g_getrandom.store(fn);
    g_device.store(device);
}

/* Reads the n bytes still missing from the device: 0 or -1 (logged). */
static int read_device(unsigned char *buf, size_t n) {
    const char *device = g_device.load();
    if (!device) device = N_RANDOM_DEVICE;
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        n_log(LOG_ERR, "n_random_bytes: cannot open %s: %s", device, N_ERRTEXT(err).str);
        return -1;
    }
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    if (got < n) {
        n_log(LOG_ERR, "n_random_bytes: short read from %s (%zu of %zu)", device, got, n);
        return -1;
    }
    return 0;
}

int n_random_bytes(unsigned char *buf, size_t n) {
    if (n == 0) return 0;
    if (!buf) {
        n_log(LOG_ERR, "n_random_bytes: NULL buffer with n %zu", n);
        return -1;
    }
    n_random_getrandom_fn fn = g_getrandom.load();
    size_t got = 0;
    while (got < n) {
        /* No flags: blocks only until the generator is seeded at boot. */
        ssize_t r = fn ? fn(buf + got, n - got, 0) : getrandom(buf + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    if (got == n) return 0;
    return read_device(buf + got, n - got);
}

N_STR *n_random_hex_token(size_t nbytes) {
    std::unique_ptr<unsigned char[]> bytes;
    if (nbytes > 0) {
        bytes.reset(new (std::nothrow) unsigned char[nbytes]);
        if (!bytes) {
            n_log(LOG_ERR, "n_random_hex_token: out of memory for %zu bytes", nbytes);
            return NULL;
        }
        if (n_random_bytes(bytes.get(), nbytes) != 0) return NULL;
    }
    return n_hex_encode(bytes.get(), nbytes);
}
