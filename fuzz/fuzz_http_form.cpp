// Fuzzes the urlencoded form decoder and the percent-decoder. The first byte
// holds the flags, the second the field limit; the rest is the body. A form
// holds no more fields than allowed, each NUL-free and found again by name;
// a refused percent-decode leaves the string it would have appended to as
// it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vaskoro/n_http_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    int flags = data[0] & 7;
    size_t max_fields = data[1] % 40;
    std::vector<char> body(data + 2, data + size);
    const char *s = body.empty() ? nullptr : body.data();

    N_HTTP_FORM *form = n_http_form_parse(s, body.size(), max_fields, flags);
    if (form) {
        if (max_fields == 0 || form->nb_fields > max_fields) abort();
        for (size_t i = 0; i < form->nb_fields; i++) {
            const N_HTTP_FIELD &f = form->fields[i];
            if (f.name_len == 0 || strlen(f.name) != f.name_len || strlen(f.value) != f.value_len) abort();
            if (!n_http_form_get(form, f.name, NULL) || n_http_form_count(form, f.name) == 0) abort();
        }
        n_http_form_free(&form);
    }

    N_STR *out = char_to_nstr("kept");
    if (!out) abort();
    if (n_http_percent_decode(s, body.size(), flags, &out)) {
        if (out->written < 4 || out->written > 4 + body.size() || memcmp(out->data, "kept", 4) != 0) abort();
        if (out->data[out->written] != '\0') abort();
    } else if (out->written != 4 || memcmp(out->data, "kept", 5) != 0) {
        abort();
    }
    free_nstr(&out);
    return 0;
}
