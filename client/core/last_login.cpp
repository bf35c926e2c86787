/* Reading the remembered account name. */
#include "core/last_login.h"

#include <cstdio>
#include <cstring>

int last_login_parse(const char *data, size_t len, char *out) {
    if (!out) return 0;
    out[0] = '\0';
    if (!data) return 0;
    size_t n = 0;
    while (n < len && n < LAST_LOGIN_NAME_MAX && data[n] != '\n' && data[n] != '\0') n++;
    /* A cut inside a multi-byte character would leave half a glyph in the
     * name field: step back to the character's first byte. */
    if (n == LAST_LOGIN_NAME_MAX && n < len && data[n] != '\n' && data[n] != '\0') {
        while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) n--;
    }
    memcpy(out, data, n);
    out[n] = '\0';
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = '\0';
    for (size_t i = 0; i < n; i++) {
        if (out[i] != ' ' && out[i] != '\t' && out[i] != '\r') return 1;
    }
    out[0] = '\0';
    return 0;
}

int last_login_read(const char *path, char *out) {
    if (!out) return 0;
    out[0] = '\0';
    FILE *f = fopen(path ? path : LAST_LOGIN_PATH, "rb");
    if (!f) return 0;
    char buf[LAST_LOGIN_NAME_MAX + 8];
    size_t got = fread(buf, 1, sizeof(buf), f);
    fclose(f);
    return last_login_parse(buf, got, out);
}
