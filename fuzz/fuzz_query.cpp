// Fuzzes the filter-query language. The first byte picks the record's
// values; the rest, up to a NUL, is the expression, compiled with and
// without a list of allowed fields and evaluated against the record. A
// refusal always comes with a reason; what compiles with the list also
// compiles without it and evaluates the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_query.h"

static const char *const FIELDS[] = {"level", "msg", "code", "size"};

static const char *get(const char *field, void *user) {
    int sel = *static_cast<int *>(user);
    if (!strcmp(field, "level")) return (sel & 1) ? "error" : "INFO";
    if (!strcmp(field, "msg")) return (sel & 2) ? "an error occurred: timeout (aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab)" : "";
    if (!strcmp(field, "code")) return (sel & 4) ? "503" : "1e2x";
    if (!strcmp(field, "size")) return (sel & 8) ? nullptr : "-12.5";
    return (sel & 16) ? "other" : nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int sel = data[0];
    std::string expr(reinterpret_cast<const char *>(data + 1), size - 1);
    expr = expr.substr(0, expr.find('\0'));

    char err[N_QUERY_ERR_SIZE], err2[N_QUERY_ERR_SIZE];
    N_QUERY *open = n_query_compile(expr.c_str(), err, sizeof(err));
    N_QUERY *listed = n_query_compile_ex(expr.c_str(), FIELDS, 4, err2, sizeof(err2));
    if (!open && !err[0]) abort();
    if (!listed && !err2[0]) abort();
    if (listed && !open) abort();
    if (open) {
        int r = n_query_eval(open, get, &sel);
        if (r != 0 && r != 1) abort();
        if (listed && n_query_eval(listed, get, &sel) != r) abort();
    }
    n_query_free(&open);
    n_query_free(&listed);
    return 0;
}
