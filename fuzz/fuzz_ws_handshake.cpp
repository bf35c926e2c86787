// Fuzzes the check of a WebSocket handshake answer against the key we sent:
// any head is taken without a crash, and one that passes has the status
// line "HTTP/1.1 101" and carries the accept value of the key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_log.h"
#include "vaskoro/n_ws.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > N_WS_HEAD_MAX) return 0;
    /* the key of RFC 6455's own example, whose accept value is known */
    static const char *key = "dGhlIHNhbXBsZSBub25jZQ==";
    std::string head(reinterpret_cast<const char *>(data), size);
    if (_n_ws_check_handshake(head.c_str(), head.size(), key, nullptr)) {
        if (head.compare(0, 12, "HTTP/1.1 101") != 0) abort();
        if (head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") == std::string::npos) abort();
    }
    return 0;
}
