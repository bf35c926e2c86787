/* Fuzz target: arbitrary bytes as base64 text and as hex text. Decoding must
 * never read past the string, and encoding then decoding must give the bytes
 * back. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_base64.h"
#include "vaskoro/n_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    /* Base64: the input as an N_STR, then the same bytes round-tripped. */
    N_STR *in = NULL;
    const char *src = size ? reinterpret_cast<const char *>(data) : "";
    if (char_to_nstr_ex(src, size, &in) != TRUE) return 0;
    N_STR *dec = n_base64_decode(in);
    size_t need = n_base64_decode_len(in);
    if (dec && dec->written > need) __builtin_trap();
    free_nstr_nolog(&dec);

    N_STR *enc = n_base64_encode(in);
    if (enc) {
        N_STR *back = n_base64_decode(enc);
        if (!back || back->written != size || (size && memcmp(back->data, data, size) != 0))
            __builtin_trap();
        free_nstr_nolog(&back);
        free_nstr_nolog(&enc);
    }

    /* Hex: the input as a NUL-terminated text (exactly sized, so a read past
     * the terminator shows), then round-tripped. */
    char *text = static_cast<char *>(malloc(size + 1));
    if (!text) {
        free_nstr_nolog(&in);
        return 0;
    }
    if (size) memcpy(text, data, size);
    text[size] = '\0';
    size_t out_len = 0;
    unsigned char *bytes = n_hex_decode(text, &out_len);
    free(bytes);

    size_t nbytes = size ? data[0] % 64 : 0;
    unsigned char *out = static_cast<unsigned char *>(malloc(nbytes + 1));
    if (out) n_hex_decode_to(out, nbytes, size ? text + 1 : text, nbytes);
    free(out);
    free(text);

    N_STR *hex = n_hex_encode(data, size);
    if (hex) {
        unsigned char *raw = n_hex_decode(hex->data, &out_len);
        if (!raw || out_len != size || (size && memcmp(raw, data, size) != 0)) __builtin_trap();
        free(raw);
        free_nstr_nolog(&hex);
    }
    free_nstr_nolog(&in);
    return 0;
}
