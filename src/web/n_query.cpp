/* The filter-query language: an expression's text in, a tree of and / or /
 * not / comparison nodes out (lexer and recursive-descent parser), and the
 * evaluation of that tree against one record through the caller's getter. */
#include "vaskoro/n_query.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

/* The parser's state over one expression. Token texts point into the
 * expression: strings have no escapes, so a token is always a plain range. */
typedef struct _qparser {
    const char *pos;           /* read position */
    QUERY_TOKEN tok;           /* current token */
    QUERY_OP op;               /* its operator, for TK_OP */
    const char *text;          /* its text, for TK_WORD and the keywords */
    size_t text_len;
    int bad;                   /* the word is a lone "!", which no rule takes */
    const char *const *fields; /* allowed field names, or NULL */
    size_t nfields;
    int depth;                 /* "not" and "(" currently open */
    char err[N_QUERY_ERR_SIZE];
} _qparser;

static int _lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

static int _ieq_n(const char *a, size_t al, const char *b) {
    size_t bl = strlen(b);
    if (al != bl) return 0;
    for (size_t i = 0; i < al; i++)
        if (_lower(static_cast<unsigned char>(a[i])) != _lower(static_cast<unsigned char>(b[i]))) return 0;
    return 1;
}

static int _is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
static int _ends_word(char c) { return _is_space(c) || (c && strchr("!\"()<=>~", c) != NULL); }

/* The operators, longest first where one is the prefix of another. */
static const struct {
    const char *text;
    QUERY_OP op;
} OPERATORS[] = {{"!=", OP_NE}, {"!~", OP_NCONT}, {"=~", OP_REGEX}, {"=", OP_EQ}, {">=", OP_GE},
                 {">", OP_GT},  {"<=", OP_LE},    {"<", OP_LT},     {"~", OP_CONT}};

static void _next(_qparser *p) {
    while (_is_space(*p->pos)) p->pos++;
    p->text = p->pos;
    p->text_len = 0;
    p->bad = 0;
    char c = *p->pos;
    if (!c) {
        p->tok = TK_END;
        return;
    }
    if (c == '(' || c == ')') {
        p->tok = c == '(' ? TK_LP : TK_RP;
        p->pos++;
        return;
    }
    for (const auto &o : OPERATORS) {
        size_t n = strlen(o.text);
        if (!strncmp(p->pos, o.text, n)) {
            p->tok = TK_OP;
            p->op = o.op;
            p->pos += n;
            return;
        }
    }
    p->tok = TK_WORD;
    if (c == '"') {
        const char *start = ++p->pos;
        while (*p->pos && *p->pos != '"') p->pos++;
        p->text = start;
        p->text_len = static_cast<size_t>(p->pos - start);
        if (*p->pos) p->pos++; /* an unterminated string runs to the end */
        return;
    }
    if (c == '!') {
        p->bad = 1;
        p->pos++;
        return;
    }
    while (*p->pos && !_ends_word(*p->pos)) p->pos++;
    p->text_len = static_cast<size_t>(p->pos - p->text);
    if (_ieq_n(p->text, p->text_len, "and")) p->tok = TK_AND;
    else if (_ieq_n(p->text, p->text_len, "or")) p->tok = TK_OR;
    else if (_ieq_n(p->text, p->text_len, "not")) p->tok = TK_NOT;
}

/* Sets the error text, fmt with one "%.*s" for the arg_len bytes of arg,
 * unless one was already set: the first reason wins. */
static void _fail_arg(_qparser *p, const char *fmt, const char *arg, size_t arg_len) {
    if (p->err[0]) return;
    snprintf(p->err, sizeof(p->err), fmt, static_cast<int>(arg_len), arg);
}

static void _fail(_qparser *p, const char *text) {
    if (!p->err[0]) snprintf(p->err, sizeof(p->err), "%s", text);
}

static void _free_node(QNODE *n) {
    /* and / or chains lean right: walk them in a loop, recurse only into
     * left children, whose depth the nesting cap bounds */
    while (n) {
        QNODE *next = n->b;
        _free_node(n->a);
        free(n->field);
        free(n->value);
        if (n->re) npcre_delete(&n->re);
        free(n);
        n = next;
    }
}

/* A NUL-terminated copy of the len bytes at s, or NULL without memory.
 * The bytes are a token inside the whole expression, so only they are
 * read: strndup may look on to the expression's end, which made a long
 * expression cost the square of its length under strict string checks. */
static char *_copy_n(const char *s, size_t len) {
    char *out = static_cast<char *>(malloc(len + 1));
    if (!out) return NULL;
    memcpy(out, s, len);
    out[len] = '\0';
    return out;
}

static QNODE *_node(QUERY_NODE_KIND kind, QNODE *a, QNODE *b) {
    QNODE *n = static_cast<QNODE *>(calloc(1, sizeof(QNODE)));
    if (!n) {
        n_log(LOG_ERR, "filter query: out of memory for a node");
        return NULL;
    }
    n->kind = kind;
    n->a = a;
    n->b = b;
    return n;
}

static QNODE *_expression(_qparser *p);

static int _field_allowed(const _qparser *p, const char *name, size_t len) {
    if (!p->fields || !p->nfields) return 1;
    for (size_t i = 0; i < p->nfields; i++)
        if (p->fields[i] && _ieq_n(name, len, p->fields[i])) return 1;
    return 0;
}

static QNODE *_comparison(_qparser *p) {
    if (p->tok != TK_WORD || p->bad) {
        _fail(p, "expected a field name");
        return NULL;
    }
    const char *field = p->text;
    size_t field_len = p->text_len;
    if (!_field_allowed(p, field, field_len)) {
        _fail_arg(p, "unknown field '%.*s'", field, field_len);
        return NULL;
    }
    _next(p);
    if (p->tok != TK_OP) {
        _fail_arg(p, "expected an operator after field '%.*s'", field, field_len);
        return NULL;
    }
    QUERY_OP op = p->op;
    _next(p);
    /* any word is a value, "and", "or" and "not" included */
    if (!((p->tok == TK_WORD && !p->bad) || p->tok == TK_AND || p->tok == TK_OR || p->tok == TK_NOT)) {
        _fail(p, "expected a value");
        return NULL;
    }
    QNODE *n = _node(N_CMP, NULL, NULL);
    if (!n) return NULL;
    n->op = op;
    n->field = _copy_n(field, field_len);
    n->value = _copy_n(p->text, p->text_len);
    if (!n->field || !n->value) {
        n_log(LOG_ERR, "filter query: out of memory for a comparison");
        _free_node(n);
        return NULL;
    }
    if (op == OP_REGEX) {
        n->re = npcre_new(n->value, 0);
        if (!n->re) {
            _fail_arg(p, "invalid regex '%.*s'", p->text, p->text_len);
            _free_node(n);
            return NULL;
        }
    }
    _next(p);
    return n;
}

/* Opens one level of "not" or "(": FALSE past the cap. */
static int _enter(_qparser *p) {
    if (++p->depth > N_QUERY_MAX_DEPTH) return FALSE;
    return TRUE;
}

static QNODE *_unary(_qparser *p) {
    if (p->tok == TK_NOT) {
        if (!_enter(p)) return NULL;
        _next(p);
        QNODE *inner = _unary(p);
        p->depth--;
        if (!inner) return NULL;
        QNODE *n = _node(N_NOT, inner, NULL);
        if (!n) _free_node(inner);
        return n;
    }
    if (p->tok == TK_LP) {
        if (!_enter(p)) return NULL;
        _next(p);
        QNODE *inner = _expression(p);
        p->depth--;
        if (!inner) return NULL;
        if (p->tok != TK_RP) {
            _fail(p, "expected ')'");
            _free_node(inner);
            return NULL;
        }
        _next(p);
        return inner;
    }
    return _comparison(p);
}

/* A chain of `sub` joined by the keyword tok into nodes of kind. The chain is
 * built leaning right (a op (b op c)) so that evaluating and freeing it loop
 * instead of recursing; "and" and "or" are associative and the operands are
 * still read left to right, so the result is that of the usual left-leaning
 * reading. */
static QNODE *_chain(_qparser *p, QUERY_TOKEN tok, QUERY_NODE_KIND kind, QNODE *(*sub)(_qparser *)) {
    QNODE *root = sub(p);
    if (!root) return NULL;
    QNODE **hole = &root;
    while (p->tok == tok) {
        _next(p);
        QNODE *rhs = sub(p);
        if (!rhs) {
            _free_node(root);
            return NULL;
        }
        QNODE *n = _node(kind, *hole, rhs);
        if (!n) {
            _free_node(rhs);
            _free_node(root);
            return NULL;
        }
        *hole = n;
        hole = &n->b;
    }
    return root;
}

static QNODE *_and_term(_qparser *p) { return _chain(p, TK_AND, N_AND, _unary); }

static QNODE *_expression(_qparser *p) { return _chain(p, TK_OR, N_OR, _and_term); }

static void _report(const char *err, char *errbuf, size_t errlen) {
    if (errbuf && errlen > 0) snprintf(errbuf, errlen, "%s", err[0] ? err : "parse error");
}

N_QUERY *n_query_compile_ex(const char *expr, const char *const *fields, size_t nfields, char *errbuf,
                            size_t errlen) {
    if (errbuf && errlen > 0) errbuf[0] = '\0';
    N_QUERY *q = static_cast<N_QUERY *>(calloc(1, sizeof(N_QUERY)));
    if (!q) {
        n_log(LOG_ERR, "filter query: out of memory for a query");
        _report("", errbuf, errlen);
        return NULL;
    }
    if (!expr) return q;
    _qparser p;
    memset(&p, 0, sizeof(p));
    p.pos = expr;
    p.fields = fields;
    p.nfields = nfields;
    _next(&p);
    if (p.tok == TK_END) return q;
    QNODE *root = _expression(&p);
    if (root && p.tok != TK_END) {
        _fail(&p, "unexpected trailing input");
        _free_node(root);
        root = NULL;
    }
    if (!root) {
        /* the expression is the user's: a refusal is theirs to read in errbuf */
        n_log(LOG_INFO, "filter query refused: %s", p.err[0] ? p.err : "parse error");
        _report(p.err, errbuf, errlen);
        free(q);
        return NULL;
    }
    q->root = root;
    return q;
}

N_QUERY *n_query_compile(const char *expr, char *errbuf, size_t errlen) {
    return n_query_compile_ex(expr, NULL, 0, errbuf, errlen);
}

void n_query_free(N_QUERY **query) {
    if (!query || !*query) return;
    _free_node((*query)->root);
    free(*query);
    *query = NULL;
}

/* ---- evaluation ---- */

/* The one match context of every "=~": it carries the limits only and is
 * never changed after it is made, so all threads share it. */
static pcre2_match_context_8 *_regex_limits(void) {
    static pcre2_match_context_8 *ctx = [] {
        pcre2_match_context_8 *c = pcre2_match_context_create_8(NULL);
        if (c) {
            pcre2_set_match_limit_8(c, N_QUERY_REGEX_MATCH_LIMIT);
            pcre2_set_depth_limit_8(c, N_QUERY_REGEX_DEPTH_LIMIT);
        }
        return c;
    }();
    return ctx;
}

static int _regex(const QNODE *n, const char *v) {
    pcre2_match_context_8 *ctx = _regex_limits();
    if (!ctx || !n->re || !n->re->regexp) {
        n_log(LOG_ERR, "filter query: no match context for '%s'", n->value);
        return 0;
    }
    pcre2_match_data_8 *md = pcre2_match_data_create_from_pattern_8(n->re->regexp, NULL);
    if (!md) {
        n_log(LOG_ERR, "filter query: out of memory matching '%s'", n->value);
        return 0;
    }
    int rc = pcre2_match_8(n->re->regexp, reinterpret_cast<PCRE2_SPTR8>(v), strlen(v), 0, 0, md, ctx);
    pcre2_match_data_free_8(md);
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        n_log(LOG_DEBUG, "filter query: '%s' hit its match limit (%d), taken as no match", n->value, rc);
        return 0;
    }
    return rc >= 0;
}

static int _contains(const char *hay, const char *needle) {
    size_t nl = strlen(needle);
    if (!nl) return 1;
    for (const char *h = hay; *h; h++) {
        size_t i = 0;
        while (i < nl && h[i] && _lower(static_cast<unsigned char>(h[i])) == _lower(static_cast<unsigned char>(needle[i])))
            i++;
        if (i == nl) return 1;
        if (!h[i]) return 0; /* the rest of hay is shorter than needle */
    }
    return 0;
}

/* The number at the start of s, read with "." as the decimal point whatever
 * the process locale; FALSE when s does not start with one. */
static int _number(const char *s, double *d) {
    JsonNumericLocale c_locale;
    char *end = NULL;
    *d = strtod(s, &end);
    return end != s;
}

static int _compare(const QNODE *n, N_QUERY_GET get, void *user_data) {
    const char *v = get ? get(n->field, user_data) : NULL;
    if (!v) v = "";
    switch (n->op) {
        case OP_EQ: return _ieq_n(v, strlen(v), n->value);
        case OP_NE: return !_ieq_n(v, strlen(v), n->value);
        case OP_CONT: return _contains(v, n->value);
        case OP_NCONT: return !_contains(v, n->value);
        case OP_REGEX: return _regex(n, v);
        case OP_GT:
        case OP_LT:
        case OP_GE:
        case OP_LE: {
            double a = 0, b = 0;
            if (!_number(v, &a) || !_number(n->value, &b)) return 0;
            if (n->op == OP_GT) return a > b;
            if (n->op == OP_LT) return a < b;
            if (n->op == OP_GE) return a >= b;
            return a <= b;
        }
    }
    return 0;
}

static int _eval(const QNODE *n, N_QUERY_GET get, void *user_data) {
    for (;;) {
        switch (n->kind) {
            case N_AND:
                if (!_eval(n->a, get, user_data)) return 0;
                n = n->b;
                break;
            case N_OR:
                if (_eval(n->a, get, user_data)) return 1;
                n = n->b;
                break;
            case N_NOT: return !_eval(n->a, get, user_data);
            case N_CMP: return _compare(n, get, user_data);
            default: return 0;
        }
    }
}

int n_query_eval(const N_QUERY *query, N_QUERY_GET get, void *user_data) {
    if (!query || !query->root) return 1;
    return _eval(query->root, get, user_data);
}
