/* Fuzz target: the string toolkit. The first byte picks a function, the rest
 * is its input. Besides never crashing: split with empty pieces then join
 * gives the text back, natural order is antisymmetric, URL encoding decodes
 * back, and the UTF-8 check agrees with a small decoder of its own here. */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_str.h"

namespace {

/* The input up to its first NUL, and what follows that NUL. */
void split_at_nul(const std::string &in, std::string &a, std::string &b) {
    // With no NUL, find gives npos, so a takes the whole input and b stays empty. Only the first
    // NUL splits: b may hold more of them, which is why callers cut or split it again.
    size_t z = in.find('\0');
    a = in.substr(0, z);
    b = z == std::string::npos ? std::string() : in.substr(z + 1);
}

// Reduces a comparison result to -1, 0 or 1, so two calls can be compared by direction whatever
// their magnitudes.
int sign(int v) { return (v > 0) - (v < 0); }

/* An independent UTF-8 check: decode by the Unicode table of well-formed
 * byte sequences. */
int reference_utf8(const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c <= 0x7F) {
            i++;
            continue;
        }
        // These bounds apply to the second byte only; later ones always span 0x80 to 0xBF. The
        // narrowed cases shut out overlong forms (E0, F0), surrogates (ED) and code points above
        // U+10FFFF (F4).
        unsigned lo = 0x80, hi = 0xBF;
        size_t len;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else return 0;
        // Must come before the reads of s[i + 1] and beyond, since a sequence may be cut off by
        // the end of the input.
        if (n - i < len) return 0;
        if (s[i + 1] < lo || s[i + 1] > hi) return 0;
        for (size_t k = 2; k < len; k++)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
        i += len;
    }
    return 1;
}

// Expects upper-case digits: 'F' gives 15, but 'f' would give 47.
int hexval(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void fuzz_split_join(const std::string &in) {
    if (in.size() < 2) return;
    // A first byte of 4 gives dlen 2: the delimiter is in[1..2] and the text starts at in[3]. The
    // min below keeps substr from throwing when the input ends inside the delimiter.
    size_t dlen = 1 + static_cast<unsigned char>(in[0]) % 3;
    std::string delim = in.substr(1, dlen);
    std::string rest = in.substr(std::min(in.size(), 1 + dlen));
    std::string text = rest.substr(0, rest.find('\0'));
    delim = delim.substr(0, delim.find('\0'));
    // strstr finds an empty string in every piece, so the last check would abort on any piece.
    if (delim.empty()) return;
    char **with_empty = split(text.c_str(), delim.c_str(), 1);
    if (!with_empty) abort();
    char *back = join(with_empty, delim.c_str());
    if (!back || text != back) abort();
    free(back);
    free_split_result(&with_empty);
    char **pieces = split(text.c_str(), delim.c_str(), 0);
    if (!pieces) abort();
    for (char **p = pieces; *p; p++)
        if (!**p || strstr(*p, delim.c_str())) abort();
    free_split_result(&pieces);
}

void fuzz_numbers(const std::string &in) {
    if (in.size() < 3) return;
    // Bases run from 0 to 39, so some that strtol does not accept (1, 37 to 39) are tried too.
    int base = static_cast<unsigned char>(in[0]) % 40;
    std::string text = in.substr(3, in.find('\0', 3) == std::string::npos ? std::string::npos : in.find('\0', 3) - 3);
    // Both positions can reach one past the text's length, and start may exceed end: a text of 3
    // bytes gives 0 to 4.
    size_t start = static_cast<unsigned char>(in[1]) % (text.size() + 2);
    size_t end = static_cast<unsigned char>(in[2]) % (text.size() + 2);
    int i = 0;
    long l = 0;
    long long ll = 0;
    if (str_to_int(text.c_str(), &i, base)) {
        char *endp = NULL;
        // Compared as long, so a value that was narrowed to fit the int would show up as a
        // difference.
        if (strtol(text.c_str(), &endp, base) != i) abort();
    }
    str_to_int_ex(text.c_str(), start, end, &i, base);
    N_STR *infos = NULL;
    str_to_int_nolog(text.c_str(), start, end, &i, base, &infos);
    free_nstr_nolog(&infos);
    str_to_long(text.c_str(), &l, base);
    str_to_long_ex(text.c_str(), start, end, &l, base);
    str_to_long_long(text.c_str(), &ll, base);
    str_to_long_long_ex(text.c_str(), start, end, &ll, base);
}

void fuzz_wildmat(const std::string &in) {
    std::string pattern, text;
    split_at_nul(in, pattern, text);
    text = text.substr(0, text.find('\0'));
    int exact = wildmat(text.c_str(), pattern.c_str());
    int folded = wildmatcase(text.c_str(), pattern.c_str());
    if (exact != TRUE && exact != FALSE && exact != WILDMAT_ABORT) abort();
    if (folded != TRUE && folded != FALSE && folded != WILDMAT_ABORT) abort();
    if (wildmat(text.c_str(), "*") != TRUE) abort();
}

void fuzz_natcmp(const std::string &in) {
    // The halves are passed by length, with no NUL between them; 5 bytes split into 2 and 3.
    size_t half = in.size() / 2;
    const char *a = in.data(), *b = in.data() + half;
    size_t alen = half, blen = in.size() - half;
    if (sign(str_natncasecmp(a, alen, b, blen)) != -sign(str_natncasecmp(b, blen, a, alen))) abort();
    if (str_natncasecmp(a, alen, a, alen) != 0) abort();
}

void fuzz_replace(const std::string &in) {
    std::string text, rest, sub, rep;
    split_at_nul(in, text, rest);
    split_at_nul(rest, sub, rep);
    rep = rep.substr(0, rep.find('\0'));
    char *out = str_replace(text.c_str(), sub.c_str(), rep.c_str());
    if (!out) abort();
    std::string want;
    if (sub.empty()) {
        want = text;
    } else {
        size_t pos = 0;
        // Builds the expected text from left to right, resuming after each hit so matches never
        // overlap: "aaa" with "aa" replaced by "b" gives "ba".
        for (size_t hit; (hit = text.find(sub, pos)) != std::string::npos; pos = hit + sub.size())
            want += text.substr(pos, hit - pos) + rep;
        want += text.substr(pos);
    }
    if (want != out) abort();
    free(out);
}

void fuzz_url(const std::string &in) {
    std::string text = in.substr(0, in.find('\0'));
    N_STR *enc = n_str_url_encode(text.c_str());
    if (!enc) abort();
    std::string back;
    for (size_t i = 0; i < enc->written; i++) {
        char c = enc->data[i];
        if (c == '%') {
            // "%2F" becomes 2 * 16 + 15 = 47, the slash. The extra step of 2 plus the loop's own
            // moves past the whole escape.
            back += static_cast<char>(hexval(enc->data[i + 1]) * 16 + hexval(enc->data[i + 2]));
            i += 2;
        } else if (isalnum(static_cast<unsigned char>(c)) || strchr("-._~", c)) {
            back += c;
        } else {
            abort();
        }
    }
    if (back != text) abort();
    free_nstr_nolog(&enc);
}

void fuzz_utf8(const std::string &in) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(in.data());
    // Compares the return values themselves, so a valid text must yield exactly 1. The explicit
    // length lets NUL bytes take part.
    if (n_str_utf8_valid(in.data(), in.size()) != reference_utf8(s, in.size())) abort();
}

void fuzz_template(const std::string &in) {
    // Built on the first call and shared by every later one. The entries cover a plain, an empty
    // and a NULL string, an integer, and a key that looks like template syntax.
    static HASH_TABLE *vars = [] {
        HASH_TABLE *t = new_ht(7);
        ht_put_string(t, "name", "Bob");
        ht_put_string(t, "x", "");
        ht_put_string(t, "none", NULL);
        ht_put_int(t, "n", 5);
        ht_put_string(t, "{{", "brace");
        return t;
    }();
    std::string text = in.substr(0, in.find('\0'));
    N_STR *out = n_str_template_expand(text.c_str(), vars);
    if (!out || strlen(out->data) != out->written) abort();
    free_nstr_nolog(&out);
}

void fuzz_cursors(const std::string &in) {
    if (in.size() < 4) return;
    std::string text = in.substr(4, in.find('\0', 4) == std::string::npos ? std::string::npos : in.find('\0', 4) - 4);
    // The signed remainder gives steps from -4 to 4, including 0 and backward moves.
    int inc = static_cast<signed char>(in[1]) % 5;
    NSTRBYTE it = static_cast<unsigned char>(in[2]) % (text.size() + 2);
    skipw(text.c_str(), in[0], &it, inc);
    // skipw may have moved the cursor, so skipu gets the same starting point again.
    it = static_cast<unsigned char>(in[2]) % (text.size() + 2);
    skipu(text.c_str(), in[0], &it, inc);
    // Brings a cursor past the end back onto the terminator before strcpy_u reads from it.
    if (it > text.size()) it = text.size();
    size_t to_size = 1 + static_cast<unsigned char>(in[3]) % 16;
    char to[17];
    strcpy_u(text.c_str(), to, to_size, in[0], &it);
    if (strlen(to) >= to_size) abort();
    char *t = trim(text.c_str());
    free(t);
    // str_sanitize edits in place, so it needs a writable buffer.
    std::string copy = text;
    str_sanitize(copy.data(), "/\\:", '_');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Without a first byte there is no selector, and size - 1 would wrap around.
    if (size == 0) return 0;
    const std::string in(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The modulus must match the number of cases, or a new one is never reached.
    switch (data[0] % 9) {
        case 0: fuzz_split_join(in); break;
        case 1: fuzz_numbers(in); break;
        case 2: fuzz_wildmat(in); break;
        case 3: fuzz_natcmp(in); break;
        case 4: fuzz_replace(in); break;
        case 5: fuzz_url(in); break;
        case 6: fuzz_utf8(in); break;
        case 7: fuzz_template(in); break;
        case 8: fuzz_cursors(in); break;
    }
    return 0;
}
