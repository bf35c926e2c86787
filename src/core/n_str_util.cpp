/* The NUL-terminated string toolkit: text in, new heap strings, N_STRs,
 * split arrays or list items out. Number parsing, cursors, split/join,
 * glob matching, natural order, directory scans, templates, URL encoding
 * and UTF-8 checks. */
#include "vaskoro/n_str_util.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "vaskoro/n_dir_id.h"

/* Room reserved past the template's own length for the expanded text. */
static const size_t TEMPLATE_EXTRA_CAPACITY = 256;

/* ======================= trimming and line reads ======================= */

char *trim_nocopy(char *s) {
    // Works in place: trailing white space is overwritten with terminators, while leading white
    // space is skipped by returning a later address. A heap buffer must therefore be freed through
    // the original pointer, not through the result. "  ab " gives a pointer to the a, with the
    // last blank overwritten.
    __n_assert(s, return NULL);
    size_t len = strlen(s);
    if (len == 0) return s;
    while (len > 0 && isspace(static_cast<unsigned char>(s[len - 1]))) s[--len] = '\0';
    while (*s && isspace(static_cast<unsigned char>(*s))) s++;
    return s;
}

char *trim(const char *s) {
    __n_assert(s, return NULL);
    const char *begin = s;
    while (*begin && isspace(static_cast<unsigned char>(*begin))) begin++;
    size_t len = strlen(begin);
    while (len > 0 && isspace(static_cast<unsigned char>(begin[len - 1]))) len--;
    char *copy = strndup(begin, len);
    if (!copy) n_log(LOG_ERR, "trim: could not allocate %zu bytes", len + 1);
    return copy;
}

char *nfgets(char *buffer, NSTRBYTE size, FILE *stream) {
    __n_assert(buffer, return NULL);
    __n_assert(stream, return NULL);
    // fgets takes an int, so a larger size could turn negative in the cast.
    if (size >= INT_MAX) {
        n_log(LOG_ERR, "size of %zu too big, >INT_MAX for buffer %p", size, (void *)buffer);
        return NULL;
    }
    if (size == 0) return NULL;
    return fgets(buffer, static_cast<int>(size), stream);
}

/* ======================= number parsing ======================= */

/* The bytes [start, end) of s as a new terminated string, or NULL: silently
 * for a reversed range or one that runs past the terminator, logged when
 * memory runs out. */
static char *range_copy(const char *s, NSTRBYTE start, NSTRBYTE end) {
    if (end < start) return NULL;
    /* The range comes from the caller: never read past the terminator. */
    if (strnlen(s, end) < end) return NULL;
    char *tmpstr = NULL;
    // The terminator is not stored explicitly: the spare sizeof(int) bytes must come zeroed from
    // Malloc. For "id=42;" with start 3 and end 5 the copy is "42".
    Malloc(tmpstr, char, sizeof(int) + end - start);
    if (!tmpstr) {
        n_log(LOG_ERR, "Unable to Malloc( tmpstr , char ,  sizeof( int ) + %zu - %zu )", end, start);
        return NULL;
    }
    memcpy(tmpstr, s + start, end - start);
    return tmpstr;
}

static bool valid_base(int base) { return base == 0 || (base >= 2 && base <= 36); }

/* The int parser both forms share: its error goes to *infos when asked
 * for, else to the log. */
static int parse_int(const char *s, NSTRBYTE start, NSTRBYTE end, int *i, int base, N_STR **infos) {
    // The number must reach the end of the range, except that a newline may follow it: "42\n"
    // gives 42, while "42x" fails. *i is written on success alone, and a bad base is caught before
    // strtol is called.
    __n_assert(s, return FALSE);
    __n_assert(i, return FALSE);
    char *tmpstr = range_copy(s, start, end);
    if (!tmpstr) return FALSE;
    char *endp = tmpstr;
    // strtol leaves errno alone on success, so an old ERANGE would be taken for an overflow.
    errno = 0;
    long value = valid_base(base) ? strtol(tmpstr, &endp, base) : 0;
    const char *fmt = NULL;
    // long may be wider than int, so the value is compared with the int limits before the cast;
    // where both have the same size, ERANGE is what shows the overflow. With a 64-bit long,
    // 3000000000 parses but is refused here.
    if (!valid_base(base))
        fmt = "Impossible conversion for %s";
    else if (value > INT_MAX || (errno == ERANGE && value == LONG_MAX))
        fmt = "OVERFLOW reached when converting %s to int";
    else if (value < INT_MIN || (errno == ERANGE && value == LONG_MIN))
        fmt = "UNDERFLOW reached when converting %s to int";
    else if (*endp != '\0' && *endp != '\n')
        fmt = "Impossible conversion for %s";
    if (fmt) {
        if (infos)
            nstrprintf_ex(infos, fmt, tmpstr);
        else
            n_log(LOG_ERR, fmt, tmpstr);
        free(tmpstr);
        return FALSE;
    }
    *i = static_cast<int>(value);
    free(tmpstr);
    return TRUE;
}

int str_to_int_ex(const char *s, NSTRBYTE start, NSTRBYTE end, int *i, const int base) {
    return parse_int(s, start, end, i, base, NULL);
}

int str_to_int(const char *s, int *i, const int base) {
    __n_assert(s, return FALSE);
    return str_to_int_ex(s, 0, strlen(s), i, base);
}

// infos must not be NULL, because parse_int takes a NULL there as the request to log.
int str_to_int_nolog(const char *s, NSTRBYTE start, NSTRBYTE end, int *i, const int base,
                     N_STR **infos) {
    __n_assert(infos, return FALSE);
    return parse_int(s, start, end, i, base, infos);
}

/* How a 64-bit parse ended, in the order the checks are made. */
enum ParseOutcome {
    // The outcomes down to PARSE_OTHER_ERROR are failures; the two after it mean that a number was
    // read.
    PARSE_NO_DIGITS,
    PARSE_UNDERFLOW,
    PARSE_OVERFLOW,
    PARSE_BAD_BASE,
    PARSE_OTHER_ERROR,
    PARSE_ALL_READ,
    PARSE_REMAINS
};

// The converters clamp to min or max and set ERANGE, so value and errno are tested together:
// LONG_MAX given as text is valid, since errno stays 0. The digits test comes first because
// without digits the value is 0 and tells nothing.
template <typename T>
static ParseOutcome classify(const char *text, const char *endp, T value, int err, T min, T max) {
    if (endp == text) return PARSE_NO_DIGITS;
    if (err == ERANGE && value == min) return PARSE_UNDERFLOW;
    if (err == ERANGE && value == max) return PARSE_OVERFLOW;
    if (err == EINVAL) return PARSE_BAD_BASE;
    if (err != 0 && value == 0) return PARSE_OTHER_ERROR;
    return *endp == '\0' ? PARSE_ALL_READ : PARSE_REMAINS;
}

/* Why a 64-bit parse failed, in the words both widths log. */
static const char *parse_fault(ParseOutcome o) {
    switch (o) {
        case PARSE_NO_DIGITS:
            return "no digits found, 0 returned";
        case PARSE_UNDERFLOW:
            return "underflow occurred";
        case PARSE_OVERFLOW:
            return "overflow occurred";
        case PARSE_BAD_BASE:
            return "base contains unsupported value";
        default:
            return "unspecified error occurred";
    }
}

/* The parse both 64-bit widths share: the bytes [start, end) of s through
 * conv, stored in *i when they hold a number (trailing characters allowed).
 * report logs the outcome in the width's own words, which callers match. */
template <typename T>
static int parse_wide(const char *s, NSTRBYTE start, NSTRBYTE end, T *i, int base,
                      T (*conv)(const char *, char **, int), T min, T max,
                      void (*report)(ParseOutcome, const char *text, T value, const char *rest)) {
    // Unlike parse_int this accepts trailing characters: "42abc" stores 42 and returns TRUE. On
    // failure *i keeps its old value.
    __n_assert(s, return FALSE);
    __n_assert(i, return FALSE);
    char *tmpstr = range_copy(s, start, end);
    if (!tmpstr) return FALSE;
    char *endp = tmpstr;
    errno = 0;
    T value = conv(tmpstr, &endp, base);
    const ParseOutcome outcome = classify<T>(tmpstr, endp, value, errno, min, max);
    // endp points into tmpstr, so the report has to run before the free. errno was read above,
    // before logging could change it.
    report(outcome, tmpstr, value, endp);
    const bool valid = outcome == PARSE_ALL_READ || outcome == PARSE_REMAINS;
    if (valid) *i = value;
    free(tmpstr);
    return valid ? TRUE : FALSE;
}

static void report_long(ParseOutcome o, const char *, long value, const char *) {
    if (o == PARSE_ALL_READ)
        n_log(LOG_DEBUG, " number : %ld    valid  (and represents all characters read)", value);
    else if (o == PARSE_REMAINS)
        n_log(LOG_DEBUG, " number : %ld    valid  (but additional characters remain", value);
    else
        n_log(LOG_ERR, " number : %ld  invalid  (%s)", value, parse_fault(o));
}

static void report_long_long(ParseOutcome o, const char *text, long long value, const char *rest) {
    if (o == PARSE_ALL_READ)
        n_log(LOG_DEBUG, "number : '%llu' valid (and represents all characters read)",
              static_cast<unsigned long long>(value));
    else if (o == PARSE_REMAINS)
        n_log(LOG_DEBUG, " number : '%llu' valid (remaining characters: '%s')", static_cast<unsigned long long>(value),
              rest);
    else
        n_log(LOG_ERR, "number: '%s' invalid (%s)", text, parse_fault(o));
}

int str_to_long_ex(const char *s, NSTRBYTE start, NSTRBYTE end, long int *i, const int base) {
    return parse_wide<long>(s, start, end, i, base, strtol, LONG_MIN, LONG_MAX, report_long);
}

int str_to_long(const char *s, long int *i, const int base) {
    __n_assert(s, return FALSE);
    return str_to_long_ex(s, 0, strlen(s), i, base);
}

int str_to_long_long_ex(const char *s, NSTRBYTE start, NSTRBYTE end, long long int *i,
                        const int base) {
    return parse_wide<long long>(s, start, end, i, base, strtoll, LLONG_MIN, LLONG_MAX, report_long_long);
}

int str_to_long_long(const char *s, long long int *i, const int base) {
    __n_assert(s, return FALSE);
    return str_to_long_long_ex(s, 0, strlen(s), i, base);
}

/* ======================= cursors ======================= */

/* Whether c is toskip, or any white space when toskip is a blank. */
static bool is_skip_char(char c, char toskip) {
    if (toskip == ' ') return isspace(static_cast<unsigned char>(c)) != 0;
    return c == toskip;
}

/* The walk skipw and skipu share: moves while the character under the
 * cursor is (skipw) or is not (skipu) the one to skip. */
static int skip_while(const char *string, char toskip, NSTRBYTE *it, int inc, bool skip_matches) {
    // The cursor is both input and output, and it stays where the walk ended, on failure too. With
    // a toskip other than NUL, a forward skipw stops at the terminator with TRUE, while skipu has
    // missed its character there and returns FALSE. For "  ab" and a blank, skipw with inc 1 moves
    // from 0 to 2.
    __n_assert(string, return FALSE);
    __n_assert(it, return FALSE);
    /* A zero step would test the same character for ever. */
    if (inc == 0) return FALSE;
    const size_t len = strlen(string);
    if (*it > len) return FALSE;
    // Negated as long long because the negative of INT_MIN does not fit an int.
    const size_t step = inc > 0 ? static_cast<size_t>(inc) : static_cast<size_t>(-(long long)inc);
    while (is_skip_char(string[*it], toskip) == skip_matches) {
        if (inc > 0) {
            // Compares the room left instead of adding first, so the cursor can reach the
            // terminator but not pass it.
            if (len - *it < step) return FALSE;
            *it += step;
        } else {
            if (*it == 0) return FALSE;
            *it = step > *it ? 0 : *it - step;
        }
    }
    return TRUE;
}

int skipw(const char *string, char toskip, NSTRBYTE *iterator, int inc) {
    return skip_while(string, toskip, iterator, inc, true);
}

int skipu(const char *string, char toskip, NSTRBYTE *iterator, int inc) {
    return skip_while(string, toskip, iterator, inc, false);
}

/* Both case copies index the locale's tables by unsigned byte: a negative
 * char would read before them. */
static int map_case(const char *string, char *dest, int (*fn)(int)) {
    // dest needs room for strlen(string) + 1 bytes and may be string itself, since each byte is
    // read before its place is written.
    __n_assert(string, return FALSE);
    __n_assert(dest, return FALSE);
    size_t i = 0;
    for (; string[i]; i++) dest[i] = static_cast<char>(fn(static_cast<unsigned char>(string[i])));
    dest[i] = '\0';
    return TRUE;
}

int strup(const char *string, char *dest) { return map_case(string, dest, toupper); }

int strlo(const char *string, char *dest) { return map_case(string, dest, tolower); }

// Copies up to delim and leaves *it on the delim, so the caller must step over it before reading
// the next field. *it must start inside from or on its terminator. Once the arguments pass, to
// ends up terminated in each case; FALSE then means a missing delim or a full buffer, with *it on
// the first byte not copied.
int strcpy_u(const char *from, char *to, NSTRBYTE to_size, char delim, NSTRBYTE *it) {
    __n_assert(from, return FALSE);
    __n_assert(to, return FALSE);
    __n_assert(it, return FALSE);
    __n_assert(to_size > 0, return FALSE);
    size_t written = 0;
    while (from[*it] != delim && from[*it] != '\0') {
        // Tested after the loop condition, so a field that just fits succeeds: with to_size 4,
        // "abc,d" copies abc, while "abcd," is refused.
        if (written == to_size - 1) {
            to[to_size - 1] = '\0';
            n_log(LOG_DEBUG, "strcpy_u: not enough space to write %zu octet to dest (%zu max) , %s: %d",
                  written, to_size, __FILE__, __LINE__);
            return FALSE;
        }
        to[written++] = from[(*it)++];
    }
    to[written] = '\0';
    if (from[*it] == delim) return TRUE;
    n_log(LOG_DEBUG, "strcpy_u: delim value not found, written %zu octet to dest (%zu max) , %s: %d",
          written, to_size, __FILE__, __LINE__);
    return FALSE;
}

/* ======================= split and join ======================= */

int free_split_result(char ***tab) {
    if (!tab || !*tab) return FALSE;
    for (char **p = *tab; *p; p++) free(*p);
    free(*tab);
    *tab = NULL;
    return TRUE;
}

/* Appends a copy of [piece, piece + len) to the growing array; FALSE when
 * memory runs out (the array keeps what it had, still NULL-ended). */
static bool split_add(char ***tab, size_t *count, size_t *capacity, const char *piece, size_t len) {
    // One slot stays free for the closing NULL: with capacity 4 the fourth piece finds count 3,
    // and the array is doubled to 8 first.
    if (*count + 1 >= *capacity) {
        size_t wanted = *capacity * 2;
        int ok = FALSE;
        Realloc(*tab, char *, wanted, ok);
        if (!ok) return false;
        // Keeps the array closed by a NULL after each growth, which free_split_result needs if a
        // later piece fails.
        for (size_t k = *capacity; k < wanted; k++) (*tab)[k] = NULL;
        *capacity = wanted;
    }
    char *copy = strndup(piece, len);
    if (!copy) {
        n_log(LOG_ERR, "split: could not allocate a piece of %zu bytes", len + 1);
        return false;
    }
    (*tab)[(*count)++] = copy;
    return true;
}

// Cuts at each occurrence of the whole delim string. With empty 1, "a,,b" gives "a", "" and "b";
// with another value the empty piece is dropped. If no piece is left the result is an array whose
// first entry is NULL, not a NULL array, and it still has to go to free_split_result.
char **split(const char *str, const char *delim, int empty) {
    __n_assert(str, return NULL);
    __n_assert(delim, return NULL);
    const size_t dlen = strlen(delim);
    // strstr finds an empty string at once without advancing, so the loop below would not end.
    if (dlen == 0) {
        n_log(LOG_ERR, "split: an empty delimiter cannot separate anything in \"%s\"", str);
        return NULL;
    }
    size_t capacity = 4, count = 0;
    char **tab = NULL;
    Malloc(tab, char *, capacity);
    if (!tab) return NULL;
    const char *pos = str;
    for (;;) {
        const char *found = strstr(pos, delim);
        size_t len = found ? static_cast<size_t>(found - pos) : strlen(pos);
        if ((len > 0 || empty == 1) && !split_add(&tab, &count, &capacity, pos, len)) {
            free_split_result(&tab);
            return NULL;
        }
        if (!found) break;
        pos = found + dlen;
    }
    return tab;
}

// Gives -1 for a NULL array and also for one without pieces, so 0 is not returned.
int split_count(char **split_result) {
    if (!split_result || !split_result[0]) return -1;
    int n = 0;
    while (split_result[n]) n++;
    return n;
}

// Measures in a first pass and copies in a second one, both placing delim between entries and not
// after the last. "a" and "b" with ", " need 4 bytes plus the terminator. A NULL delim joins the
// pieces directly, and an empty array gives an empty string. The caller frees the result.
char *join(char **splitresult, const char *delim) {
    __n_assert(splitresult, return NULL);
    const size_t dlen = delim ? strlen(delim) : 0;
    size_t total = 0;
    for (int k = 0; splitresult[k]; k++) {
        size_t len = strlen(splitresult[k]);
        if (total > SIZE_MAX - 1 - len) {
            n_log(LOG_ERR, "join: total_length overflow accumulating entry %d", k);
            return NULL;
        }
        total += len;
        if (splitresult[k + 1]) {
            if (total > SIZE_MAX - 1 - dlen) {
                n_log(LOG_ERR, "join: total_length overflow accumulating delimiter at entry %d", k);
                return NULL;
            }
            total += dlen;
        }
    }
    char *out = NULL;
    Malloc(out, char, total + 1);
    if (!out) return NULL;
    char *w = out;
    for (int k = 0; splitresult[k]; k++) {
        size_t len = strlen(splitresult[k]);
        memcpy(w, splitresult[k], len);
        w += len;
        if (splitresult[k + 1] && dlen) {
            memcpy(w, delim, dlen);
            w += dlen;
        }
    }
    *w = '\0';
    return out;
}

/* ======================= glob matching ======================= */

static inline int fold_upper(unsigned char c, bool fold) { return fold ? toupper(c) : c; }

/* One bracket expression at p (on the '['), against c. Sets *end to its
 * closing ']' and returns whether c is in the set; an expression without
 * its closing bracket sets *end to NULL. */
static bool match_bracket(const char *p, unsigned char c, bool fold, const char **end) {
    // A ^ right after the bracket inverts the set. A ] or - in first place is an ordinary member,
    // so "[]a]" holds ] and a. There is no escape inside the brackets: a backslash is a member
    // like other characters.
    const char *q = p + 1;
    const bool complement = (*q == '^');
    if (complement) q++;
    const int tc = fold_upper(c, fold);
    bool in_set = false;
    int last = -1; /* the previous single character, start of a possible range */
    if (*q == ']' || *q == '-') {
        if (fold_upper(static_cast<unsigned char>(*q), fold) == tc) in_set = true;
        last = static_cast<unsigned char>(*q);
        q++;
    }
    for (; *q && *q != ']'; q++) {
        // A dash forms a range when a single character came before it and another follows; in
        // "[a-]" it stands for itself. last is reset after a range, so in "[a-c-e]" the second
        // dash is a plain member.
        if (*q == '-' && last != -1 && q[1] != ']' && q[1] != '\0') {
            q++;
            int lo = fold_upper(static_cast<unsigned char>(last), fold);
            int hi = fold_upper(static_cast<unsigned char>(*q), fold);
            if (lo <= tc && tc <= hi) in_set = true;
            last = -1;
            continue;
        }
        if (fold_upper(static_cast<unsigned char>(*q), fold) == tc) in_set = true;
        last = static_cast<unsigned char>(*q);
    }
    *end = (*q == ']') ? q : NULL;
    return in_set != complement;
}

// Walks text and pattern together and calls itself for what follows a *. WILDMAT_ABORT means that
// the text ran out before the pattern, which starting later in the text cannot cure, so an
// enclosing * stops trying. Without it, patterns with several stars would repeat hopeless
// attempts.
static int do_match(const char *text, const char *p, bool fold) {
    for (; *p; text++, p++) {
        if (*text == '\0' && *p != '*') return WILDMAT_ABORT;
        const unsigned char tc = static_cast<unsigned char>(*text);
        switch (*p) {
            case '\\':
                /* A trailing backslash stands for itself. */
                if (p[1]) p++;
                if (fold_upper(static_cast<unsigned char>(*p), fold) != fold_upper(tc, fold))
                    return FALSE;
                continue;
            case '?':
                continue;
            case '*': {
                while (p[1] == '*') p++;
                if (p[1] == '\0') return TRUE;
                // Tries the shortest stretch for the * first. The empty end of the text is not
                // tried, since the pattern after the stars needs at least one character.
                for (; *text; text++) {
                    int matched = do_match(text, p + 1, fold);
                    if (matched != FALSE) return matched;
                }
                return WILDMAT_ABORT;
            }
            case '[': {
                const char *end = NULL;
                bool in_set = match_bracket(p, tc, fold, &end);
                /* An unclosed set cannot match anything. */
                if (!end || !in_set) return FALSE;
                // Lands on the closing bracket; the loop step then moves past it.
                p = end;
                continue;
            }
            default:
                if (fold_upper(static_cast<unsigned char>(*p), fold) != fold_upper(tc, fold))
                    return FALSE;
        }
    }
    // The pattern is used up, so this is a match just when the text is used up too.
    return *text == '\0' ? TRUE : FALSE;
}

// A mismatch may come back as WILDMAT_ABORT as well as FALSE, so compare with TRUE, as
// scan_dir_walk does. The pattern must cover the whole text, and * and ? also match a slash.
int wildmat(const char *text, const char *p) {
    if (!text || !p) return FALSE;
    return do_match(text, p, false);
}

int wildmatcase(const char *text, const char *p) {
    if (!text || !p) return FALSE;
    return do_match(text, p, true);
}

/* ======================= replace and natural order ======================= */

char *str_replace(const char *string, const char *substr, const char *replacement) {
    if (!string) return NULL;
    // With nothing to search for, or a NULL replacement, the caller still gets a new string to
    // free.
    if (!substr || !substr[0] || !replacement) {
        char *copy = strdup(string);
        if (!copy) n_log(LOG_ERR, "str_replace: could not allocate %zu bytes", strlen(string) + 1);
        return copy;
    }
    const size_t slen = strlen(substr), rlen = strlen(replacement), len = strlen(string);
    size_t count = 0;
    // Occurrences do not overlap, as the search resumes after each one: "aa" is found once in
    // "aaa". The copying loop advances the same way, which total depends on.
    for (const char *p = strstr(string, substr); p; p = strstr(p + slen, substr)) count++;
    size_t total = len;
    if (rlen > slen) {
        const size_t grow = rlen - slen;
        // The limit is divided so that the product itself cannot wrap. Replacing - by -- in
        // "a-b-c" gives len 5, count 2 and grow 1, so total is 7.
        if (count > (SIZE_MAX - 1 - len) / grow) {
            n_log(LOG_ERR, "str_replace: the result would be too large (%zu occurrences of %zu bytes)",
                  count, rlen);
            return NULL;
        }
        total += count * grow;
    } else {
        // Cannot go below 0, since the count occurrences of slen bytes lie side by side inside
        // len.
        total -= count * (slen - rlen);
    }
    char *out = NULL;
    Malloc(out, char, total + 1);
    if (!out) {
        n_log(LOG_ERR, "str_replace: could not allocate %zu bytes", total + 1);
        return NULL;
    }
    char *w = out;
    const char *p = string;
    for (const char *hit = strstr(p, substr); hit; hit = strstr(p, substr)) {
        memcpy(w, p, static_cast<size_t>(hit - p));
        w += hit - p;
        memcpy(w, replacement, rlen);
        w += rlen;
        p = hit + slen;
    }
    strcpy(w, p);
    return out;
}

static inline int fold_lower_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
static inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
static inline int sign_of(long long v) { return (v > 0) - (v < 0); }

// Compares letters without regard to ASCII case and digit runs by numeric value, so "file2" comes
// before "file10". The lengths bound the reads, so no terminators are needed. Ties are settled by
// leading zeros and then by raw bytes, which means that strings return 0 just when they are
// identical. NULL sorts before a string, and two NULLs are equal.
int str_natncasecmp(const char *a, NSTRBYTE alen, const char *b, NSTRBYTE blen) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    size_t ai = 0, bi = 0;
    int zeros_order = 0; /* first difference in leading zeros of equal numbers */
    while (ai < alen && bi < blen) {
        if (is_digit(a[ai]) && is_digit(b[bi])) {
            size_t za = ai, zb = bi;
            while (za < alen && a[za] == '0') za++;
            while (zb < blen && b[zb] == '0') zb++;
            size_t ea = za, eb = zb;
            while (ea < alen && is_digit(a[ea])) ea++;
            while (eb < blen && is_digit(b[eb])) eb++;
            // With the zeros skipped, the longer run is the larger number, and runs of equal
            // length compare digit by digit. No value is computed, so long runs cannot overflow.
            if (ea - za != eb - zb) return ea - za < eb - zb ? -1 : 1;
            int c = memcmp(a + za, b + zb, ea - za);
            if (c) return sign_of(c);
            // Kept aside because later text outranks it: "a01" follows "a1", but "a01b" precedes
            // "a1c".
            if (zeros_order == 0 && za - ai != zb - bi) zeros_order = (za - ai < zb - bi) ? -1 : 1;
            ai = ea;
            bi = eb;
            continue;
        }
        int ca = fold_lower_ascii(static_cast<unsigned char>(a[ai]));
        int cb = fold_lower_ascii(static_cast<unsigned char>(b[bi]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ai++;
        bi++;
    }
    if (ai < alen) return 1;
    if (bi < blen) return -1;
    if (zeros_order) return zeros_order;
    // Here the strings can differ in case alone, so the raw bytes put "A" before "a".
    int c = memcmp(a, b, alen < blen ? alen : blen);
    if (c) return sign_of(c);
    return alen == blen ? 0 : (alen < blen ? -1 : 1);
}

int str_natcasecmp(const char *a, const char *b) {
    return str_natncasecmp(a, a ? strlen(a) : 0, b, b ? strlen(b) : 0);
}

int str_sanitize_ex(char *string, const NSTRBYTE string_len, const char *mask,
                    const NSTRBYTE masklen, const char replacement) {
    __n_assert(string, return FALSE);
    __n_assert(mask, return FALSE);
    const size_t mlen = strnlen(mask, masklen);
    for (size_t i = 0; i < string_len && string[i]; i++)
        if (memchr(mask, string[i], mlen)) string[i] = replacement;
    return TRUE;
}

int str_sanitize(char *string, const char *mask, const char replacement) {
    __n_assert(string, return FALSE);
    __n_assert(mask, return FALSE);
    return str_sanitize_ex(string, strlen(string), mask, strlen(mask), replacement);
}

/* ======================= directory scans ======================= */

/* Pushes path (built as "dir/name") on result as the mode asks; the path
 * N_STR is consumed either way. */
static void scan_push(LIST *result, N_STR *path, const char *dir, const char *name, int mode) {
    // The list takes the N_STR itself and frees it with free_nstr_ptr, so it is freed here just
    // when the push fails.
    if (mode == 1) {
        if (!list_push(result, path, free_nstr_ptr)) {
            n_log(LOG_ERR, "Error adding %s/%s to list", dir, name);
            free_nstr_nolog(&path);
        }
        return;
    }
    // Mode 0 lists plain char copies, released with free. Modes other than 0 and 1 add nothing.
    if (mode == 0) {
        char *copy = strdup(path->data);
        if (!copy || !list_push(result, copy, free)) {
            n_log(LOG_ERR, "Error adding %s/%s to list", dir, name);
            free(copy);
        }
    }
    free_nstr_nolog(&path);
}

/* One directory of the walk; walk holds the directories being scanned
 * above it, itself included. The names are read and the directory closed
 * before anything below it is entered: one descriptor per level ran out in
 * deep trees, and everything below was missing from a TRUE result. */
static int scan_dir_walk(const char *dir, const char *pattern, LIST *result, int recurse, int mode,
                         std::vector<DirId> &walk) {
    DIR *d = opendir(dir);
    if (!d) {
        n_log(LOG_ERR, "cannot open directory: %s", dir);
        return FALSE;
    }
    struct stat self;
    if (fstat(dirfd(d), &self) == 0) walk.push_back(dir_id_of(self));
    // Taken after the push, so depth counts this directory, and the resize below drops what a
    // subdirectory added, whether its scan succeeded or not.
    const size_t depth = walk.size();
    std::vector<std::string> names;
    const int read_err = dir_read_names_and_close(d, names);
    for (const std::string &entry : names) {
        const char *name = entry.c_str();
        N_STR *path = NULL;
        nstrprintf_ex(&path, "%s/%s", dir, name);
        if (!path) {
            n_log(LOG_ERR, "could not allocate newname for %s/%s", dir, name);
            continue;
        }
        struct stat st;
        // stat follows links, so a linked file or directory is treated as its target, and a
        // dangling link is passed over.
        if (stat(path->data, &st) != 0) {
            free_nstr_nolog(&path);
            continue;
        }
        // A subdirectory that fails is logged while the scan goes on, and this level can still
        // return TRUE.
        if (S_ISDIR(st.st_mode)) {
            if (recurse) {
                /* A link back into the walk would re-list the tree until paths
                 * outgrow the system limit (exponentially with two links). */
                if (dir_id_seen(walk, st)) {
                    n_log(LOG_WARNING, "scan_dir_ex: %s leads back into a directory being scanned, not entered",
                          path->data);
                } else if (!scan_dir_walk(path->data, pattern, result, recurse, mode, walk)) {
                    n_log(LOG_ERR, "scan_dir_ex( %s , %s , %p , %d , %d ) returned FALSE !", path->data,
                          pattern, (void *)result, recurse, mode);
                }
                walk.resize(depth);
            }
            free_nstr_nolog(&path);
            continue;
        }
        // The pattern is matched against the whole path, not the name alone, and without regard to
        // case: "*.txt" fits "docs/A.TXT".
        if (S_ISREG(st.st_mode) && wildmatcase(path->data, pattern) == TRUE) {
            scan_push(result, path, dir, name, mode);
            continue;
        }
        free_nstr_nolog(&path);
    }
    if (read_err != 0) {
        /* the listing stopped early: what was not read is not in result */
        n_log(LOG_ERR, "readdir failed for %s: %s", dir, N_ERRTEXT(read_err).str);
        return FALSE;
    }
    return TRUE;
}

// Appends matching regular files to result, which is not emptied first. A recurse other than 0
// enters subdirectories, and mode chooses what scan_push stores. The walk starts empty for each
// call.
int scan_dir_ex(const char *dir, const char *pattern, LIST *result, const int recurse,
                const int mode) {
    __n_assert(dir, return FALSE);
    __n_assert(pattern, return FALSE);
    __n_assert(result, return FALSE);
    std::vector<DirId> walk;
    return scan_dir_walk(dir, pattern, result, recurse, mode, walk);
}

int scan_dir(const char *dir, LIST *result, const int recurse) {
    return scan_dir_ex(dir, "*", result, recurse, 0);
}

/* ======================= templates and encodings ======================= */

/* Length of the placeholder name starting at name when "}}" closes it
 * within N_STR_TEMPLATE_MAX_NAME bytes; -1 otherwise. */
static long placeholder_length(const char *name) {
    // Reading name[k + 1] is allowed because name[k] is not the terminator. "user}} x" gives 4,
    // and "}}" gives 0, which still counts as a placeholder.
    for (long k = 0; k <= N_STR_TEMPLATE_MAX_NAME && name[k]; k++)
        if (name[k] == '}' && name[k + 1] == '}') return k;
    return -1;
}

/* Appends to *out; on failure frees it (a failed append may leave it
 * allocated) and returns false. */
static bool append_or_drop(N_STR **out, const char *bytes, size_t len) {
    if (nstrcat_ex(out, bytes, len, 1)) return true;
    free_nstr_nolog(out);
    return false;
}

// Replaces each {{name}} by its value in vars: "Hi {{name}}!" with name set to "you" gives "Hi
// you!". A name that is not found, or a NULL vars, leaves the placeholder as written. Inserted
// values are not searched for placeholders. The caller frees the N_STR.
N_STR *n_str_template_expand(const char *tmpl, HASH_TABLE *vars) {
    if (!tmpl) return NULL;
    const size_t len = strlen(tmpl);
    N_STR *out = new_nstr(len + TEMPLATE_EXTRA_CAPACITY);
    if (!out) return NULL;
    size_t i = 0;
    while (i < len) {
        long nlen = (tmpl[i] == '{' && tmpl[i + 1] == '{') ? placeholder_length(tmpl + i + 2) : -1;
        if (nlen < 0) {
            /* Runs of plain text go in one append. */
            size_t run = 1;
            while (i + run < len && tmpl[i + run] != '{') run++;
            // The run is at least 1 byte, so a lone { is copied as text and the loop moves on.
            if (!append_or_drop(&out, tmpl + i, run)) return NULL;
            i += run;
            continue;
        }
        std::string name(tmpl + i + 2, static_cast<size_t>(nlen));
        char *value = NULL;
        if (vars && ht_get_string(vars, name.c_str(), &value) && value) {
            if (value[0] && !append_or_drop(&out, value, strlen(value))) return NULL;
        } else if (!append_or_drop(&out, tmpl + i, static_cast<size_t>(nlen) + 4)) {
            return NULL;
        }
        // The 4 covers both pairs of braces: {{name}} takes 4 + 4 = 8 bytes.
        i += static_cast<size_t>(nlen) + 4;
    }
    return out;
}

// Escapes each byte except ASCII letters, digits and - . _ ~ as % and two upper-case hex digits. A
// blank becomes %20 and a slash %2F, so pass single components, not a whole address. Text is
// handled byte by byte: the UTF-8 bytes C3 A9 give %C3%A9.
N_STR *n_str_url_encode(const char *src) {
    if (!src) return NULL;
    const size_t len = strlen(src);
    if (len >= SIZE_MAX / 3) return NULL;
    // Three bytes per input byte is the worst case, and the check above keeps the product from
    // wrapping. For "a b", 10 bytes are requested and 5 are written.
    N_STR *out = new_nstr(3 * len + 1);
    if (!out) return NULL;
    static const char hex[] = "0123456789ABCDEF";
    char *w = out->data;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        // isalnum depends on the locale and may accept bytes from 0x80 up, which must be escaped.
        if (isalnum(c) && c < 0x80) {
            *w++ = static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~') {
            *w++ = static_cast<char>(c);
        } else {
            *w++ = '%';
            *w++ = hex[c >> 4];
            *w++ = hex[c & 0x0F];
        }
    }
    *w = '\0';
    out->written = static_cast<size_t>(w - out->data);
    return out;
}

// Returns 1 when the len bytes are well-formed UTF-8. The length rules, so NUL bytes count as
// ASCII and no terminator is needed; empty input is valid, even as NULL with len 0.
int n_str_utf8_valid(const char *s, size_t len) {
    if (!s) return len == 0 ? 1 : 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    while (i < len) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t need;
        uint32_t cp, min;
        // C0 and C1 could start nothing but overlong forms, and 80 to BF are continuation bytes,
        // so none of these can begin a sequence; F5 and above would pass 0x10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return 0;
        }
        // i is below len here, so the subtraction cannot wrap; a sequence cut off at the end is
        // invalid.
        if (len - i - 1 < need) return 0;
        for (size_t k = 1; k <= need; k++) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return 0;
            // Each continuation byte adds 6 bits: E2 82 AC gives 2, then 130, then 8364, which is
            // 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // min refuses overlong forms such as E0 80 80, which decodes to 0. The surrogate range
        // catches ED A0 80, decoding to 0xD800, and the upper limit catches F4 90 80 80, decoding
        // to 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        i += need + 1;
    }
    return 1;
}
