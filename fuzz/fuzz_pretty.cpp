/* Fuzz target: the pretty-printers. The first byte picks one of the four,
 * the rest (up to its first NUL, at most 4 KiB: output grows with nesting
 * depth times lines by design) is the text. The three token formatters must
 * give back every non-blank byte of the input in order; the strict one's
 * output must parse again. */
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "vaskoro/n_pretty.h"

namespace {

constexpr size_t MAX_TEXT = 4096;

std::string non_blank(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++)
        if (!(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r'))
            out += s[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t n = size - 1 < MAX_TEXT ? size - 1 : MAX_TEXT;
    std::string text(reinterpret_cast<const char *>(data + 1), n);
    text.resize(strlen(text.c_str()));
    N_STR *out = NULL;
    switch (data[0] & 3) {
        case 0: out = n_pretty_json(text.c_str()); break;
        case 1: out = n_pretty_json_lenient(text.c_str()); break;
        case 2: out = n_pretty_xml(text.c_str()); break;
        default: out = n_pretty_js(text.c_str()); break;
    }
    if (!out) return 0;
    if (out->written == 0 || out->data[out->written] != 0 || strlen(out->data) != out->written) abort();
    if ((data[0] & 3) == 0) {
        cJSON *again = cJSON_Parse(out->data);
        if (!again) abort();
        cJSON_Delete(again);
    } else if (non_blank(out->data, out->written) != non_blank(text.data(), text.size())) {
        abort();
    }
    free_nstr(&out);
    return 0;
}
