/* The decimal text framing on a bare socket: a fixed 13-character ASCII
 * header (length, code) and the payload. Lengths come from the peer, so
 * every one is checked against the caller's limit, and the payload's buffer
 * grows only with the bytes that arrive. */
#include "vaskoro/n_network_php.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_frame.h"

namespace {

/* Sends all n bytes (one header field or the payload): -1 when done, else
 * the failing send's result (0 or -1) with errno as it left it. */
ssize_t send_all(SOCKET s, const char *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = send(s, buf + done, n - done, MSG_NOSIGNAL);
        if (r <= 0) return r;
        done += (size_t)r;
    }
    return 1;
}

/* Receives exactly n bytes; false after logging which part (`what`) failed. */
bool recv_exact(SOCKET s, char *buf, size_t n, const char *what) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = recv(s, buf + done, n - done, MSG_NOSIGNAL);
        if (r <= 0) {
            n_log(LOG_ERR, "Socket %d receive %zd when reading %s, neterrno: %s", s, r, what,
                  r == 0 ? "end of stream" : N_ERRTEXT(errno).str);
            return false;
        }
        done += (size_t)r;
    }
    return true;
}

/* recv_exact for a payload's bytes, as a payload reader (user: the socket). */
ssize_t read_message(void *user, char *out, size_t n) {
    return recv_exact(*static_cast<SOCKET *>(user), out, n, "message") ? (ssize_t)n : -1;
}

}  // namespace

ssize_t send_php(SOCKET s, int _code, char *buf, int n) {
    /* A code wider than its 3 characters, or a negative length, would shift
     * every later byte of the stream (or send a header the peer refuses):
     * refuse before anything is written. */
    if (_code < NETW_PHP_CODE_MIN || _code > NETW_PHP_CODE_MAX) {
        n_log(LOG_ERR, "Socket %d: code %d does not fit the %d-character code field", s, _code,
              NETW_PHP_CODE_DIGITS);
        return -1;
    }
    if (n < 0) {
        n_log(LOG_ERR, "Socket %d: refusing to send a negative size %d", s, n);
        return -1;
    }
    if (n > 0 && !buf) {
        n_log(LOG_ERR, "Socket %d: no buffer for a %d byte message", s, n);
        return -1;
    }
    char head[NETW_PHP_SIZE_DIGITS + 1];
    char code[NETW_PHP_CODE_DIGITS + 1];
    snprintf(head, sizeof(head), "%0*d", NETW_PHP_SIZE_DIGITS, n);
    snprintf(code, sizeof(code), "%0*d", NETW_PHP_CODE_DIGITS, _code);
    ssize_t r = send_all(s, head, NETW_PHP_SIZE_DIGITS);
    if (r <= 0) {
        n_log(LOG_ERR, "Socket %d sending Error %zd when sending head size, neterrno: %s", s, r,
              N_ERRTEXT(errno).str);
        return -1;
    }
    r = send_all(s, code, NETW_PHP_CODE_DIGITS);
    if (r <= 0) {
        n_log(LOG_ERR, "Socket %d sending Error %zd when sending head code, neterrno: %s", s, r,
              N_ERRTEXT(errno).str);
        return -1;
    }
    r = n > 0 ? send_all(s, buf, (size_t)n) : 1;
    if (r <= 0) {
        n_log(LOG_ERR, "Socket %d sending Error %zd when sending message of size %d, neterrno: %s",
              s, r, n, N_ERRTEXT(errno).str);
        return -1;
    }
    return n;
}

ssize_t recv_php_ex(SOCKET s, int *_code, char **buf, size_t max_size) {
    __n_assert(_code, return -1);
    __n_assert(buf, return -1);
    char head[NETW_PHP_SIZE_DIGITS + 1] = {0};
    if (!recv_exact(s, head, NETW_PHP_SIZE_DIGITS, "head size")) return -1;
    long long length = 0;
    for (int i = 0; i < NETW_PHP_SIZE_DIGITS; i++) {
        if (head[i] < '0' || head[i] > '9') {
            n_log(LOG_ERR, "Size received is not a number on socket %d", s);
            return -1;
        }
        length = length * 10 + (head[i] - '0');
    }
    if (max_size != 0 && (unsigned long long)length > (unsigned long long)max_size) {
        n_log(LOG_ERR, "Size received ( %lld ) is over the limit of %zu on socket %d", length,
              max_size, s);
        return -1;
    }

    char code[NETW_PHP_CODE_DIGITS + 1] = {0};
    if (!recv_exact(s, code, NETW_PHP_CODE_DIGITS, "head code")) return -1;
    char *end = NULL;
    errno = 0;
    long value = strtol(code, &end, 10);
    if (end == code || *end != '\0' || errno != 0) {
        n_log(LOG_ERR, "Code received is not a valid code on socket %d", s);
        return -1;
    }
    *_code = (int)value;

    free(*buf);
    *buf = NULL;
    /* Even within the limit the size is only the peer's word: the buffer
     * grows with the bytes that arrive. */
    ssize_t failed = 0;
    char *data = netw_payload_read((size_t)length, &read_message, &s, &failed);
    if (!data) {
        if (failed == 0) n_log(LOG_ERR, "Could not allocate PHP receive buf");
        return -1;
    }
    *buf = data;
    return (ssize_t)length;
}

ssize_t recv_php(SOCKET s, int *_code, char **buf) {
    return recv_php_ex(s, _code, buf, NETW_PHP_DEFAULT_MAX_SIZE);
}
