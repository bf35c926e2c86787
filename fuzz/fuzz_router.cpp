// Fuzzes the router. Most inputs are a method byte and a path matched
// against a fixed table of patterns: a found match's values must lie in its
// buffer, NUL-terminated, in the lengths given. Inputs whose first byte has
// its top bit set are compiled as a pattern of their own instead, and when
// accepted matched against their own text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_http_router.h"

static int nop(void *, N_ROUTE_MATCH *) { return 0; }

static const N_ROUTE TABLE[] = {
    {1, "/", nop, NULL},
    {1, "/users/{id:d3}", nop, NULL},
    {1, "/users/{name:slug}", nop, NULL},
    {2, "/users/{name:slug}/avatar", nop, NULL},
    {1, "/files/{p:rest}", nop, NULL},
    {3, "/a/{s}", nop, NULL},
    {1, "/a/", nop, NULL},
    {4, "/probe", nop, NULL},
    {2, "/form", nop, NULL},
    {1, "/h/{x:hex8}/{n:int4}", nop, NULL},
    {1, "/h/{x:hex8}/{any:seg}", nop, NULL},
    {7, "/api/v1/{kind}/{id:int18}/", nop, NULL},
    {1, "/api/v1/{kind}/{rest:rest}", nop, NULL},
    {1, "/d/{a:d1}/{b:d18}", nop, NULL},
    {1, "/x/{a}/{b}/{c}/{d}/{e}/{f}/{g}/{h}", nop, NULL},
    {2, "/x/lit/{b}/lit", nop, NULL},
    {1, "/static/{f:seg}", nop, NULL},
    {1, "/static/index.html", nop, NULL},
    {4, "/static/{f:slug}", nop, NULL},
    {1, "/~user/{name:slug}/", nop, NULL},
};

static N_ROUTER *table_router() {
    static N_ROUTER *r = [] {
        N_ROUTER *made = n_router_new();
        if (!made || !n_router_add(made, TABLE, sizeof TABLE / sizeof TABLE[0])) abort();
        return made;
    }();
    return r;
}

static void check_match(const N_ROUTER *r, int method, const char *path, size_t len) {
    N_ROUTE_MATCH m;
    unsigned allowed = 99;
    N_ROUTER_RESULT res = n_router_match(r, method, path, len, &m, &allowed);
    if (res == N_ROUTER_METHOD_NOT_ALLOWED) {
        if (allowed == 0 || allowed > 7) abort();
        return;
    }
    if (allowed != 0) abort();
    if (res != N_ROUTER_FOUND) return;
    if (!m.route || m.nb_params < 0 || m.nb_params > N_ROUTER_MAX_PARAMS) abort();
    for (int i = 0; i < m.nb_params; i++) {
        const char *v = m.values[i];
        if (v < m.buf || v + m.lens[i] >= m.buf + sizeof m.buf || v[m.lens[i]] != '\0') abort();
        if (strlen(v) != m.lens[i]) abort();
        size_t len_back = 0;
        if (n_route_param(&m, m.names[i], &len_back) != v || len_back != m.lens[i]) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::vector<char> path(data + 1, data + size);
    const char *p = path.empty() ? nullptr : path.data();
    if (data[0] & 0x80) {
        std::string pattern(path.begin(), path.end());
        if (pattern.find('\0') != std::string::npos) return 0;
        N_ROUTE route = {(unsigned)(data[0] & 0x0f), pattern.c_str(), nop, NULL};
        N_ROUTER *r = n_router_new();
        if (!r) abort();
        if (n_router_add(r, &route, 1)) {
            if (n_router_count(r) != 1) abort();
            check_match(r, data[0] & 3, pattern.data(), pattern.size());
            char err[512];
            if (!n_router_check(r, err, sizeof err)) abort();
        }
        n_router_free(&r);
        return 0;
    }
    check_match(table_router(), data[0] & 3, p, path.size());
    return 0;
}
