/* Line diff: two texts are cut into lines, their common prefix and suffix set
 * aside, and the middle searched with greedy Myers under an edit bound; the
 * script comes back as a list of marked lines, which n_diff_to_unified turns
 * into unified hunks. */
#include "vaskoro/n_diff.h"

#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_log.h"

/* The rendered text grows by what is appended plus this much. */
static const size_t DIFF_GROWTH_STEP = 256;

/* One input text cut into lines: line[i] points into buf (its '\n' turned
 * into a terminator), with its length and a hash that makes most unequal
 * lines differ at the first comparison. */
typedef struct DIFF_TEXT {
    char *buf;
    char **line;
    size_t *len;
    uint64_t *hash;
    size_t count;
} DIFF_TEXT;

/* The growing rendered output. */
typedef struct DIFF_OUT {
    char *buf;
    size_t size;
    size_t written;
    int failed;
} DIFF_OUT;

/* One script step found by the search, before it becomes a list item. */
typedef struct DIFF_STEP {
    int op;
    size_t ia; /* index in A's middle (deleted, common) */
    size_t ib; /* index in B's middle (inserted, common) */
} DIFF_STEP;

static void diff_text_free(DIFF_TEXT *t) {
    free(t->buf);
    free(t->line);
    free(t->len);
    free(t->hash);
    memset(t, 0, sizeof *t);
}

/* Cuts text into lines; TRUE, or FALSE after a logged allocation failure. */
static int diff_text_split(const char *text, DIFF_TEXT *t) {
    memset(t, 0, sizeof *t);
    const size_t n = text ? strlen(text) : 0;
    if (n == 0) return TRUE;
    size_t count = 0;
    for (const char *p = text; (p = static_cast<const char *>(memchr(p, '\n', n - (size_t)(p - text))));
         p++)
        count++;
    if (text[n - 1] != '\n') count++;
    char *buf = NULL;
    Malloc(buf, char, n + 1);
    if (!buf) return FALSE;
    memcpy(buf, text, n);
    t->buf = buf;
    Malloc(t->line, char *, count);
    Malloc(t->len, size_t, count);
    Malloc(t->hash, uint64_t, count);
    if (!t->line || !t->len || !t->hash) {
        diff_text_free(t);
        return FALSE;
    }
    size_t start = 0;
    for (size_t i = 0; i < count; i++) {
        const char *nl = static_cast<const char *>(memchr(buf + start, '\n', n - start));
        const size_t end = nl ? static_cast<size_t>(nl - buf) : n;
        buf[end] = '\0';
        t->line[i] = buf + start;
        t->len[i] = end - start;
        uint64_t h[2];
        MurmurHash3_x64_128(t->line[i], t->len[i], 0, h);
        t->hash[i] = h[0];
        start = end + 1;
    }
    t->count = count;
    return TRUE;
}

static bool same_line(const DIFF_TEXT *a, size_t i, const DIFF_TEXT *b, size_t j) {
    return a->hash[i] == b->hash[j] && a->len[i] == b->len[j] &&
           memcmp(a->line[i], b->line[j], a->len[i]) == 0;
}

static void diff_line_destroy(void *ptr) {
    N_DIFF_LINE *line = static_cast<N_DIFF_LINE *>(ptr);
    if (!line) return;
    free(line->text);
    free(line);
}

/* Appends one script line (a copy of text) and counts it; FALSE after a
 * logged allocation failure. */
static int diff_push(N_DIFF_RESULT *res, int op, const char *text, size_t len, size_t line_a, size_t line_b) {
    N_DIFF_LINE *line = NULL;
    Malloc(line, N_DIFF_LINE, 1);
    if (!line) return FALSE;
    Malloc(line->text, char, len + 1);
    if (!line->text) {
        free(line);
        return FALSE;
    }
    memcpy(line->text, text, len);
    line->line_a = line_a;
    line->line_b = line_b;
    line->op = op;
    if (!list_push(res->lines, line, diff_line_destroy)) {
        n_log(LOG_ERR, "n_diff: cannot add a line to the script");
        diff_line_destroy(line);
        return FALSE;
    }
    if (op == N_DIFF_COMMON) res->nb_common++;
    else if (op == N_DIFF_DELETED) res->nb_deleted++;
    else res->nb_inserted++;
    return TRUE;
}

static int push_common(N_DIFF_RESULT *res, const DIFF_TEXT *a, size_t ia, size_t ib) {
    return diff_push(res, N_DIFF_COMMON, a->line[ia], a->len[ia], ia, ib);
}
static int push_deleted(N_DIFF_RESULT *res, const DIFF_TEXT *a, size_t ia) {
    return diff_push(res, N_DIFF_DELETED, a->line[ia], a->len[ia], ia, SIZE_MAX);
}
static int push_inserted(N_DIFF_RESULT *res, const DIFF_TEXT *b, size_t ib) {
    return diff_push(res, N_DIFF_INSERTED, b->line[ib], b->len[ib], SIZE_MAX, ib);
}

/* The middle [pre, pre + n) of A against [pre, pre + m) of B as plain
 * deletions then insertions: what a search beyond its bound falls back to. */
static int push_block(N_DIFF_RESULT *res, const DIFF_TEXT *a, const DIFF_TEXT *b, size_t pre, size_t n,
                      size_t m) {
    for (size_t i = 0; i < n; i++)
        if (!push_deleted(res, a, pre + i)) return FALSE;
    for (size_t j = 0; j < m; j++)
        if (!push_inserted(res, b, pre + j)) return FALSE;
    return TRUE;
}

/* Outcome of the bounded search. */
enum { MYERS_FOUND, MYERS_BEYOND_BOUND, MYERS_FAILED };

/* Greedy Myers over the middles (n lines of A and m of B starting at pre),
 * at most bound edits. On MYERS_FOUND, steps_out and nsteps_out receive the
 * script of the middle in order (the caller frees the steps). Failures are
 * logged. */
static int myers(const DIFF_TEXT *a, const DIFF_TEXT *b, size_t pre, size_t n, size_t m, size_t bound,
                 DIFF_STEP **steps_out, size_t *nsteps_out) {
    /* n and m are below 2^30 and bound at most N_DIFF_MAX_EDITS_CAP, so every
     * x, y and diagonal fits an int. */
    const long D = static_cast<long>(bound);
    const long N = static_cast<long>(n), M = static_cast<long>(m);
    const long off = D + 1;
    int *v = NULL;
    int **trace = NULL;
    DIFF_STEP *script = NULL;
    long found = -1;
    int rc = MYERS_FAILED;

    Malloc(v, int, 2 * D + 3);
    Malloc(trace, int *, D + 1);
    if (!v || !trace) goto done;
    v[1 + off] = 0;
    for (long d = 0; d <= D && found < 0; d++) {
        /* The diagonals round d reads: -d-1 .. d+1, as round d-1 left them. */
        int *snap = NULL;
        Malloc(snap, int, 2 * d + 3);
        if (!snap) goto done;
        memcpy(snap, v + off - d - 1, static_cast<size_t>(2 * d + 3) * sizeof(int));
        trace[d] = snap;
        for (long k = -d; k <= d; k += 2) {
            long x = (k == -d || (k != d && v[k - 1 + off] < v[k + 1 + off])) ? v[k + 1 + off]
                                                                              : v[k - 1 + off] + 1;
            long y = x - k;
            while (x < N && y < M && same_line(a, pre + static_cast<size_t>(x), b, pre + static_cast<size_t>(y))) {
                x++;
                y++;
            }
            v[k + off] = static_cast<int>(x);
            if (x >= N && y >= M) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) {
        rc = MYERS_BEYOND_BOUND;
        goto done;
    }

    {
        /* Walk back from (n, m), filling the script from its end. */
        const size_t cap = n + m;
        Malloc(script, DIFF_STEP, cap ? cap : 1);
        if (!script) goto done;
        size_t pos = cap;
        long x = N, y = M;
        for (long d = found; d >= 0; d--) {
            const int *s = trace[d] + d + 1; /* s[k] for k in -d-1 .. d+1 */
            const long k = x - y;
            long mid_x, mid_y, prev_x, prev_y;
            bool down = false;
            if (d == 0) {
                prev_x = prev_y = mid_x = mid_y = 0;
            } else {
                if (k < -d || k > d) goto inconsistent;
                down = k == -d || (k != d && s[k - 1] < s[k + 1]);
                const long prev_k = down ? k + 1 : k - 1;
                prev_x = s[prev_k];
                prev_y = prev_x - prev_k;
                mid_x = down ? prev_x : prev_x + 1;
                mid_y = down ? prev_y + 1 : prev_y;
            }
            if (prev_x < 0 || prev_y < 0 || mid_x > x || mid_y > y || x - mid_x != y - mid_y ||
                pos < static_cast<size_t>(x - mid_x) + (d > 0 ? 1 : 0))
                goto inconsistent;
            while (x > mid_x) {
                x--;
                y--;
                script[--pos] = DIFF_STEP{N_DIFF_COMMON, static_cast<size_t>(x), static_cast<size_t>(y)};
            }
            if (d > 0) {
                if (down) script[--pos] = DIFF_STEP{N_DIFF_INSERTED, 0, static_cast<size_t>(prev_y)};
                else script[--pos] = DIFF_STEP{N_DIFF_DELETED, static_cast<size_t>(prev_x), 0};
            }
            x = prev_x;
            y = prev_y;
            continue;
        inconsistent:
            n_log(LOG_ERR, "n_diff: inconsistent trace at d %d, giving up", static_cast<int>(d));
            goto done;
        }
        if (pos > 0) memmove(script, script + pos, (cap - pos) * sizeof *script);
        *steps_out = script;
        *nsteps_out = cap - pos;
        script = NULL;
        rc = MYERS_FOUND;
    }

done:
    if (trace)
        for (long d = 0; d <= D; d++) free(trace[d]);
    free(trace);
    free(v);
    free(script);
    return rc;
}

N_DIFF_RESULT *n_diff_lines(const char *text_a, const char *text_b, size_t max_edits) {
    DIFF_TEXT a, b;
    N_DIFF_RESULT *res = NULL;
    DIFF_STEP *steps = NULL;
    size_t nsteps = 0;
    size_t limit = max_edits == 0 ? N_DIFF_DEFAULT_MAX_EDITS : max_edits;
    if (limit > N_DIFF_MAX_EDITS_CAP) limit = N_DIFF_MAX_EDITS_CAP;

    if (!diff_text_split(text_a, &a)) return NULL;
    if (!diff_text_split(text_b, &b)) {
        diff_text_free(&a);
        return NULL;
    }
    Malloc(res, N_DIFF_RESULT, 1);
    if (!res) goto failed;
    res->lines = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!res->lines) goto failed;

    {
        size_t pre = 0;
        while (pre < a.count && pre < b.count && same_line(&a, pre, &b, pre)) pre++;
        size_t suf = 0;
        while (suf < a.count - pre && suf < b.count - pre &&
               same_line(&a, a.count - 1 - suf, &b, b.count - 1 - suf))
            suf++;
        const size_t n = a.count - pre - suf, m = b.count - pre - suf;

        for (size_t i = 0; i < pre; i++)
            if (!push_common(res, &a, i, i)) goto failed;

        if (n >= N_DIFF_MAX_LINES || m >= N_DIFF_MAX_LINES) {
            res->truncated = 1;
            if (!push_block(res, &a, &b, pre, n, m)) goto failed;
        } else if (n > 0 || m > 0) {
            const size_t bound = limit < n + m ? limit : n + m;
            int rc = myers(&a, &b, pre, n, m, bound, &steps, &nsteps);
            if (rc == MYERS_FAILED) goto failed;
            if (rc == MYERS_BEYOND_BOUND) {
                res->truncated = 1;
                if (!push_block(res, &a, &b, pre, n, m)) goto failed;
            } else {
                for (size_t s = 0; s < nsteps; s++) {
                    const DIFF_STEP &st = steps[s];
                    int ok = st.op == N_DIFF_COMMON    ? push_common(res, &a, pre + st.ia, pre + st.ib)
                             : st.op == N_DIFF_DELETED ? push_deleted(res, &a, pre + st.ia)
                                                       : push_inserted(res, &b, pre + st.ib);
                    if (!ok) goto failed;
                }
            }
        }

        for (size_t s = 0; s < suf; s++)
            if (!push_common(res, &a, pre + n + s, pre + m + s)) goto failed;
    }
    free(steps);
    diff_text_free(&a);
    diff_text_free(&b);
    return res;

failed:
    free(steps);
    diff_text_free(&a);
    diff_text_free(&b);
    n_diff_result_free(&res);
    return NULL;
}

void n_diff_result_free(N_DIFF_RESULT **result) {
    if (!result || !*result) return;
    if ((*result)->lines) list_destroy(&(*result)->lines);
    free(*result);
    *result = NULL;
}

/* ------------------------------ rendering ------------------------------ */

static void out_write(DIFF_OUT *o, const char *s, size_t n) {
    if (o->failed || n == 0) return;
    if (!write_and_fit_ex(&o->buf, &o->size, &o->written, s, n, DIFF_GROWTH_STEP)) o->failed = 1;
}

static void out_line(DIFF_OUT *o, const N_DIFF_LINE *line) {
    const char mark = line->op == N_DIFF_DELETED ? '-' : line->op == N_DIFF_INSERTED ? '+' : ' ';
    out_write(o, &mark, 1);
    out_write(o, line->text, strlen(line->text));
    out_write(o, "\n", 1);
}

/* The output as an N_STR (empty text when nothing was written); NULL and the
 * buffer freed after a failed write. */
static N_STR *out_finish(DIFF_OUT *o) {
    if (o->failed) {
        free(o->buf);
        return NULL;
    }
    if (!o->buf) return char_to_nstr("");
    N_STR *str = char_to_nstr_nocopy(o->buf);
    if (!str) free(o->buf);
    return str;
}

N_STR *n_diff_to_unified(const N_DIFF_RESULT *result, size_t context) {
    __n_assert(result, return NULL);
    __n_assert(result->lines, return NULL);
    DIFF_OUT o = {};
    if (context == SIZE_MAX) {
        list_foreach(node, result->lines) out_line(&o, static_cast<const N_DIFF_LINE *>(node->ptr));
        return out_finish(&o);
    }

    const size_t count = result->lines->nb_items;
    const N_DIFF_LINE **line = NULL;
    size_t *a_before = NULL, *b_before = NULL;
    N_STR *str = NULL;
    Malloc(line, const N_DIFF_LINE *, count ? count : 1);
    Malloc(a_before, size_t, count + 1);
    Malloc(b_before, size_t, count + 1);
    if (line && a_before && b_before) {
        size_t i = 0;
        list_foreach(node, result->lines) {
            line[i] = static_cast<const N_DIFF_LINE *>(node->ptr);
            a_before[i + 1] = a_before[i] + (line[i]->op != N_DIFF_INSERTED ? 1 : 0);
            b_before[i + 1] = b_before[i] + (line[i]->op != N_DIFF_DELETED ? 1 : 0);
            i++;
        }
        /* Saturating, so a context near SIZE_MAX cannot wrap. */
        const size_t gap = context > SIZE_MAX / 2 ? SIZE_MAX : 2 * context;
        i = 0;
        while (i < count && !o.failed) {
            if (line[i]->op == N_DIFF_COMMON) {
                i++;
                continue;
            }
            const size_t first = i > context ? i - context : 0;
            size_t last = i;
            /* A change joins while at most 2 x context common lines separate
             * it from the previous one. */
            for (size_t j = last + 1; j < count && j - last - 1 <= gap; j++)
                if (line[j]->op != N_DIFF_COMMON) last = j;
            const size_t end = (count - 1 - last) > context ? last + context : count - 1;
            const size_t len_a = a_before[end + 1] - a_before[first];
            const size_t len_b = b_before[end + 1] - b_before[first];
            char header[128];
            int hn = snprintf(header, sizeof header, "@@ -%zu,%zu +%zu,%zu @@\n",
                              a_before[first] + (len_a ? 1 : 0), len_a, b_before[first] + (len_b ? 1 : 0), len_b);
            out_write(&o, header, static_cast<size_t>(hn));
            for (size_t j = first; j <= end; j++) out_line(&o, line[j]);
            i = end + 1;
        }
        str = out_finish(&o);
    } else {
        free(o.buf);
    }
    free(line);
    free(a_before);
    free(b_before);
    return str;
}
