/* URL-encoded form bodies and the public percent-decoder: a body's bytes in,
 * an ordered list of decoded name and value copies out, bounded by the
 * caller's field count before anything is allocated. */
#include "vaskoro/n_http_form.h"

#include <stdlib.h>
#include <string.h>

#include "n_http_text.h"

/* The form flags go to the shared decoder as they are. */
static_assert(N_HTTP_FORM_PLUS_SPACE == _N_HTTP_PCT_PLUS_SPACE && N_HTTP_FORM_ANY_BYTES == _N_HTTP_PCT_ANY_BYTES,
              "form and percent-decoder flags differ");

int n_http_percent_decode(const char *s, size_t len, int flags, N_STR **out) {
    __n_assert(out, return FALSE);
    if (!s && len) return FALSE;
    /* Decode aside, then append in one step: a refusal leaves *out as it was. */
    char *tmp = NULL;
    if (len) {
        Malloc(tmp, char, len);
        if (!tmp) return FALSE;
    }
    int pct_flags = flags & (N_HTTP_FORM_PLUS_SPACE | N_HTTP_FORM_ANY_BYTES);
    long long got = len ? _n_http_pct_decode(s, len, pct_flags, tmp) : 0;
    int ok = FALSE;
    if (got < 0)
        n_log(LOG_DEBUG, "percent-decode: %zu bytes refused", len);
    else
        ok = _n_http_nstr_append(out, tmp, (size_t)got);
    free(tmp);
    return ok;
}

/* A decoded, NUL-terminated copy of len bytes, or NULL when they do not
 * decode (or no memory, logged). */
static char *_decode_copy(const char *s, size_t len, int flags, size_t *out_len) {
    char *d = NULL;
    Malloc(d, char, len + 1);
    if (!d) return NULL;
    long long got = _n_http_pct_decode(s, len, flags, d);
    if (got < 0) {
        free(d);
        return NULL;
    }
    d[got] = '\0';
    *out_len = (size_t)got;
    return d;
}

void n_http_form_free(N_HTTP_FORM **form) {
    if (!form || !*form) return;
    for (size_t i = 0; i < (*form)->nb_fields; i++) {
        free((*form)->fields[i].name);
        free((*form)->fields[i].value);
    }
    free((*form)->fields);
    free(*form);
    *form = NULL;
}

N_HTTP_FORM *n_http_form_parse(const char *s, size_t len, size_t max_fields, int flags) {
    __n_assert(s || len == 0, return NULL);
    __n_assert(max_fields > 0, return NULL);
    /* Count before allocating: a body of a million "&x" costs nothing. */
    size_t pieces = 0;
    for (size_t i = 0; i < len;) {
        const char *amp = static_cast<const char *>(memchr(s + i, '&', len - i));
        size_t end = amp ? (size_t)(amp - s) : len;
        if (end > i && ++pieces > max_fields) {
            n_log(LOG_DEBUG, "form: more than %zu fields", max_fields);
            return NULL;
        }
        i = end + 1;
    }

    N_HTTP_FORM *form = NULL;
    Malloc(form, N_HTTP_FORM, 1);
    if (!form) return NULL;
    if (pieces) {
        Malloc(form->fields, N_HTTP_FIELD, pieces);
        if (!form->fields) {
            free(form);
            return NULL;
        }
    }
    int dec_flags = N_HTTP_FORM_PLUS_SPACE | (flags & N_HTTP_FORM_ANY_BYTES);
    size_t index = 0;
    for (size_t i = 0; i < len;) {
        const char *amp = static_cast<const char *>(memchr(s + i, '&', len - i));
        size_t end = amp ? (size_t)(amp - s) : len;
        if (end > i) {
            index++;
            const char *eq = static_cast<const char *>(memchr(s + i, '=', end - i));
            size_t name_end = eq ? (size_t)(eq - s) : end;
            size_t value_start = eq ? name_end + 1 : end;
            N_HTTP_FIELD f = {NULL, 0, NULL, 0};
            f.name = _decode_copy(s + i, name_end - i, dec_flags, &f.name_len);
            if (f.name) f.value = _decode_copy(s + value_start, end - value_start, dec_flags, &f.value_len);
            if (!f.name || !f.value || f.name_len == 0) {
                free(f.name);
                free(f.value);
                if (!(flags & N_HTTP_FORM_LENIENT)) {
                    n_log(LOG_DEBUG, "form: field %zu refused", index);
                    n_http_form_free(&form);
                    return NULL;
                }
            } else {
                form->fields[form->nb_fields++] = f;
            }
        }
        i = end + 1;
    }
    return form;
}

const char *n_http_form_get(const N_HTTP_FORM *form, const char *name, size_t *len) {
    if (len) *len = 0;
    if (!form || !name) return NULL;
    for (size_t i = form->nb_fields; i-- > 0;) {
        if (strcmp(form->fields[i].name, name) == 0) {
            if (len) *len = form->fields[i].value_len;
            return form->fields[i].value;
        }
    }
    return NULL;
}

size_t n_http_form_count(const N_HTTP_FORM *form, const char *name) {
    if (!form || !name) return 0;
    size_t n = 0;
    for (size_t i = 0; i < form->nb_fields; i++)
        if (strcmp(form->fields[i].name, name) == 0) n++;
    return n;
}
