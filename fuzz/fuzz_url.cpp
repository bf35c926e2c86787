// Fuzzes URL handling: the input split at its first NUL into a base and a
// reference. Both are parsed, built, canonicalised and resolved. A parsed
// URL keeps at most 64 parameters and a port of 0 to 65535; its built text
// parses back to the same parts (a default port written as none); a
// canonical form canonicalises to itself; a resolution canonicalises like
// any URL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_url.h"

static std::string text(N_STR *s) {
    if (!s || s->data[s->written] != '\0') abort();
    std::string out(s->data, s->written);
    free_nstr(&s);
    return out;
}

static std::string orempty(const char *s) { return s ? s : ""; }

/* The canonical form of url, checked to be its own canonical form. */
static std::string canonical(const std::string &url) {
    std::string c = text(n_url_canonicalize_string(url.c_str()));
    if (text(n_url_canonicalize_string(c.c_str())) != c) abort();
    return c;
}

static void check(const std::string &url) {
    N_URL *u = n_url_parse(url.c_str());
    if (!u || !u->scheme || !u->host || !u->path || u->path[0] != '/') abort();
    if (u->nb_params < 0 || u->nb_params > N_URL_MAX_PARAMS || u->port < 0 || u->port > 65535) abort();
    for (int i = 0; i < u->nb_params; i++)
        if (!u->params[i].key || !u->params[i].value) abort();
    std::string built = text(n_url_build(u));
    N_URL *again = n_url_parse(built.c_str());
    if (!again) abort();
    int default_port = strcmp(u->scheme, "https") == 0 ? 443 : 80;
    if (orempty(again->scheme) != u->scheme || orempty(again->host) != u->host ||
        orempty(again->path) != u->path || orempty(again->query) != orempty(u->query) ||
        again->port != (u->port == default_port ? 0 : u->port))
        abort();
    n_url_free(&again);
    text(n_url_canonicalize(u));
    n_url_free(&u);
    if (u) abort();
    canonical(url);
    N_STR *dec = n_url_decode(url.c_str());
    if (!dec || dec->written > url.size()) abort();
    free_nstr(&dec);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    std::string base(data, nul ? nul : data + size);
    std::string ref;
    if (nul) {
        const uint8_t *end = static_cast<const uint8_t *>(memchr(nul + 1, 0, (size_t)(data + size - nul - 1)));
        ref.assign(nul + 1, end ? end : data + size);
    }
    check(base);
    check(ref);
    std::string resolved = text(n_url_resolve(base.c_str(), ref.c_str()));
    canonical(resolved);
    return 0;
}
