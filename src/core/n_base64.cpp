/* Base64 and hexadecimal codecs and the ASCII case tables. Inputs come from
 * peers (handshake keys, proxy credentials, digests), so every table is
 * indexed by the byte as unsigned and no scan runs past the used bytes. */
#include "vaskoro/n_base64.h"

#include <array>
#include <cstdint>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

// Converts bytes to and from base64 and hexadecimal text, and classifies or changes the case of
// ASCII letters. Lookup tables built at compile time drive base64 decoding and the case tests.
// Both base64 decoding functions first measure the usable text with base64_run, while the
// allocating hex encoder sizes its buffer and leaves the digits to n_hex_encode_to. Allocating
// functions return a new object or NULL, and decoded bytes get a terminating zero that is not
// counted in their length.
constexpr char basis_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char n_hex_digits[] = "0123456789abcdef";
/* Decode-table value of every byte that is not in the alphabet. */
constexpr unsigned char NOT_BASE64 = 64;

// Inverts basis_64: each alphabet character maps to its position, 0 to 63. The remaining bytes
// hold 64, which no real digit can have, so one comparison detects the end of a run.
constexpr std::array<unsigned char, 256> make_pr2six() {
    std::array<unsigned char, 256> t{};
    for (auto &v : t) v = NOT_BASE64;
    for (unsigned char i = 0; i < 64; i++) t[static_cast<unsigned char>(basis_64[i])] = i;
    return t;
}
constexpr std::array<unsigned char, 256> pr2six = make_pr2six();

constexpr std::array<bool, 256> make_range_table(char lo, char hi) {
    std::array<bool, 256> t{};
    // The int counter lets the loop end even if hi is the largest char value.
    for (int c = lo; c <= hi; c++) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> upper_table = make_range_table('A', 'Z');
constexpr std::array<bool, 256> lower_table = make_range_table('a', 'z');

unsigned char b64(char c) { return pr2six[static_cast<unsigned char>(c)]; }

/* Value of a hex digit, or -1. */
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A fixed set, so the result does not depend on the locale as isspace does.
bool is_hex_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Length of the leading run of base64 characters of str. The run may only
 * look at the used bytes and the terminator after them (never past length);
 * a run still going there has no detectable end: false. */
bool base64_run(const N_STR *str, size_t *n) {
    *n = 0;
    if (!str->data) return true;
    // One byte past the used ones is included when the buffer has it, so the terminator can end
    // the run. With "TWE=" the run stops at '=' and n is 3.
    size_t readable = str->written < str->length ? str->written + 1 : str->length;
    size_t i = 0;
    while (i < readable && b64(str->data[i]) != NOT_BASE64) i++;
    // Also reached when data is set but length is 0, as there is no byte that could end the run.
    if (i == readable) return false;
    *n = i;
    return true;
}

}  // namespace

N_STR *n_base64_encode(const N_STR *input) {
    __n_assert(input, return NULL);
    size_t len = input->written;
    if (len > 0) __n_assert(input->data, return NULL);

    // Rounds up to whole groups of three without computing len + 2, which could wrap: 4 bytes give
    // 2 groups, hence 8 characters.
    size_t groups = len / 3 + (len % 3 != 0);
    /* A corrupt written count must not wrap the size into a small buffer. */
    if (groups > (SIZE_MAX - 3) / 4) {
        n_log(LOG_ERR, "n_base64_encode: input length %zu too large", len);
        return NULL;
    }
    size_t enc = groups * 4;
    N_STR *out = new_nstr(enc + 2);
    __n_assert(out, return NULL);

    const unsigned char *in = reinterpret_cast<const unsigned char *>(input->data);
    char *p = out->data;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        *p++ = basis_64[in[i] >> 2];
        *p++ = basis_64[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
        *p++ = basis_64[((in[i + 1] & 0x0F) << 2) | (in[i + 2] >> 6)];
        *p++ = basis_64[in[i + 2] & 0x3F];
    }
    // One leftover byte gives two characters and "==", two give three and "=". For "Ma" the bits
    // split into 19, 22 and 4, so the result is "TWE=".
    if (len - i == 1) {
        *p++ = basis_64[in[i] >> 2];
        *p++ = basis_64[(in[i] & 0x03) << 4];
        *p++ = '=';
        *p++ = '=';
    } else if (len - i == 2) {
        *p++ = basis_64[in[i] >> 2];
        *p++ = basis_64[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
        *p++ = basis_64[(in[i + 1] & 0x0F) << 2];
        *p++ = '=';
    }
    *p = '\0';
    out->written = enc;
    return out;
}

// Buffer size for the encoded text including its terminator: 3 bytes give 5, 0 bytes give 1. NULL
// gives 0.
size_t n_base64_encode_len(const N_STR *string) {
    if (!string) return 0;
    size_t len = string->written;
    return (len / 3 + (len % 3 != 0)) * 4 + 1;
}

// Decodes up to the first character outside the alphabet and ignores what follows, be it padding
// or a line break. Padding is therefore optional.
N_STR *n_base64_decode(const N_STR *bufcoded) {
    __n_assert(bufcoded, return NULL);
    size_t n = 0;
    if (!base64_run(bufcoded, &n)) {
        n_log(LOG_ERR, "could not detect end of bufcoded string for N_STR %p",
              static_cast<const void *>(bufcoded));
        return NULL;
    }
    // An upper bound: a partial group reserves three bytes though it yields fewer. The true count
    // goes into written at the end.
    size_t cap = (n / 4 + (n % 4 != 0)) * 3;
    N_STR *out = new_nstr(cap + 1);
    __n_assert(out, return NULL);

    const char *in = bufcoded->data;
    unsigned char *o = reinterpret_cast<unsigned char *>(out->data);
    size_t k = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        unsigned v0 = b64(in[i]), v1 = b64(in[i + 1]), v2 = b64(in[i + 2]), v3 = b64(in[i + 3]);
        o[k++] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        // The shift leaves higher bits set, and the cast drops them. For "TWE=" the tail's second
        // byte is (22 << 4) | (4 >> 2) = 353, which becomes 97, 'a'.
        o[k++] = static_cast<unsigned char>((v1 << 4) | (v2 >> 2));
        o[k++] = static_cast<unsigned char>((v2 << 6) | v3);
    }
    /* A tail of 2 or 3 characters carries 1 or 2 bytes; a lone one carries
     * too few bits for any. */
    size_t rest = n - i;
    if (rest >= 2) {
        unsigned v0 = b64(in[i]), v1 = b64(in[i + 1]);
        o[k++] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        if (rest == 3) {
            unsigned v2 = b64(in[i + 2]);
            o[k++] = static_cast<unsigned char>((v1 << 4) | (v2 >> 2));
        }
    }
    o[k] = 0;
    out->written = k;
    return out;
}

// Gives the reserved size, not the exact one, and leaves out the terminator: "TWE=" gives 3 while
// decoding yields 2 bytes. NULL and text without a detectable end give 0.
size_t n_base64_decode_len(const N_STR *string) {
    if (!string) return 0;
    size_t n = 0;
    if (!base64_run(string, &n)) {
        n_log(LOG_ERR, "could not detect end of encoded string for N_STR %p",
              static_cast<const void *>(string));
        return 0;
    }
    return (n / 4 + (n % 4 != 0)) * 3;
}

N_STR *n_hex_encode(const unsigned char *data, size_t len) {
    if (!data && len > 0) {
        n_log(LOG_ERR, "n_hex_encode: NULL data with len %zu", len);
        return NULL;
    }
    // Keeps 2 * len + 1 from wrapping; at the limit itself it is exactly SIZE_MAX.
    if (len > SIZE_MAX / 2) {
        n_log(LOG_ERR, "n_hex_encode: input length %zu too large", len);
        return NULL;
    }
    N_STR *out = new_nstr(2 * len + 1);
    __n_assert(out, return NULL);
    /* The arguments are checked above and the buffer fits: this cannot fail. */
    out->written = n_hex_encode_to(out->data, out->length, data, len);
    return out;
}

// Two passes: the first checks and counts the digits, the second converts, so bad input is refused
// before anything is allocated. The caller owns the returned buffer. An empty text gives a valid
// buffer with length 0, so failure shows as NULL, not as a zero length.
unsigned char *n_hex_decode(const char *hex, size_t *out_len) {
    if (out_len) *out_len = 0;
    __n_assert(hex, return NULL);

    size_t digits = 0;
    for (size_t i = 0; hex[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(hex[i]);
        if (is_hex_space(c)) continue;
        if (hex_value(c) < 0) {
            n_log(LOG_ERR, "n_hex_decode: invalid hex character 0x%02x at offset %zu", c, i);
            return NULL;
        }
        digits++;
    }
    if (digits % 2 != 0) {
        n_log(LOG_ERR, "n_hex_decode: odd hex digit count %zu", digits);
        return NULL;
    }

    unsigned char *out = NULL;
    Malloc(out, unsigned char, digits / 2 + 1);
    if (!out) return NULL;

    size_t k = 0;
    // Holds the first digit of a pair, or -1 when none is waiting. Blanks do not reset it, so "4
    // 1" still gives 0x41.
    int high = -1;
    for (size_t i = 0; hex[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(hex[i]);
        if (is_hex_space(c)) continue;
        int v = hex_value(c);
        if (high < 0) {
            high = v;
        } else {
            out[k++] = static_cast<unsigned char>((high << 4) | v);
            high = -1;
        }
    }
    out[k] = 0;
    if (out_len) *out_len = k;
    return out;
}

// Returns the digits written without the terminator. Zero means failure, but also an empty input,
// which still writes the terminator. On failure out is left untouched.
size_t n_hex_encode_to(char *out, size_t out_size, const unsigned char *data, size_t len) {
    __n_assert(out, return 0);
    if (!data && len > 0) {
        n_log(LOG_ERR, "n_hex_encode_to: NULL data with len %zu", len);
        return 0;
    }
    if (len > SIZE_MAX / 2) {
        n_log(LOG_ERR, "n_hex_encode_to: input length %zu too large", len);
        return 0;
    }
    // Comes after the length limit above, which keeps this sum from wrapping and letting a small
    // buffer through.
    if (out_size < 2 * len + 1) {
        n_log(LOG_ERR, "n_hex_encode_to: buffer %zu too small for %zu bytes", out_size, len);
        return 0;
    }
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = n_hex_digits[data[i] >> 4];
        out[2 * i + 1] = n_hex_digits[data[i] & 0x0F];
    }
    out[2 * len] = '\0';
    return 2 * len;
}

// Reads exactly nbytes pairs and ignores text after them. Blanks are not skipped here, unlike in
// n_hex_decode. On a bad digit, the bytes before it have already been written to out.
int n_hex_decode_to(unsigned char *out, size_t out_size, const char *hex, size_t nbytes) {
    __n_assert(out, return FALSE);
    __n_assert(hex, return FALSE);
    if (out_size < nbytes) {
        n_log(LOG_ERR, "n_hex_decode_to: buffer %zu too small for %zu bytes", out_size, nbytes);
        return FALSE;
    }
    for (size_t i = 0; i < nbytes; i++) {
        /* Test the high digit before reading the low one: a NUL there ends a
         * short text and the byte after it may not exist. */
        int hi = hex_value(static_cast<unsigned char>(hex[2 * i]));
        if (hi < 0) return FALSE;
        int lo = hex_value(static_cast<unsigned char>(hex[2 * i + 1]));
        if (lo < 0) return FALSE;
        out[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return TRUE;
}

bool n_isupper(char c) { return upper_table[static_cast<unsigned char>(c)]; }

bool n_islower(char c) { return lower_table[static_cast<unsigned char>(c)]; }

// Bytes above 127 are in neither table, so accented letters count as non-letters.
bool n_isalpha(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return upper_table[u] || lower_table[u];
}

// ASCII cases lie 32 apart: 'a' is 97 and 'A' is 65. Other bytes pass through unchanged.
char n_toupper(char c) { return n_islower(c) ? static_cast<char>(c - 32) : c; }

char n_tolower(char c) { return n_isupper(c) ? static_cast<char>(c + 32) : c; }
