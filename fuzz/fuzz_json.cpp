/* Fuzz target: arbitrary bytes as a JSON document of exactly that length,
 * then every accessor over every node of the tree. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_json.h"

static void walk(const N_JSON *v) {
    double num = 0;
    (void)n_json_is_array(v);
    (void)n_json_is_object(v);
    (void)n_json_is_number(v);
    (void)n_json_is_string(v);
    (void)n_json_as_string(v, "d");
    (void)n_json_as_number(v, &num);
    (void)n_json_as_number(v, NULL);
    (void)n_json_as_bool(v, -1);
    (void)n_json_key(v);

    size_t n = n_json_array_size(v);
    (void)n_json_array_at(v, 0);
    (void)n_json_array_at(v, n);
    if (n) (void)n_json_array_at(v, n - 1);
    (void)n_json_array_at(v, static_cast<size_t>(1) << 32);

    for (const N_JSON *c = n_json_first(v); c; c = n_json_next(c)) {
        const char *key = n_json_key(c);
        (void)n_json_get(v, key);
        (void)n_json_string(v, key, "d");
        free(n_json_string_dup(v, key));
        (void)n_json_int(v, key, 0);
        (void)n_json_number(v, key, 0.0);
        (void)n_json_bool(v, key, -1);
        walk(c);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    /* An exact-size copy with no terminator: parsing must stay inside it. */
    char *text = static_cast<char *>(malloc(size ? size : 1));
    if (!text) return 0;
    if (size) memcpy(text, data, size);
    N_JSON *root = n_json_parse_len(text, size);
    free(text);
    walk(root);
    n_json_free(&root);
    return 0;
}
