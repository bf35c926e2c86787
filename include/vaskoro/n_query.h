/* Vaskoro library: a small boolean filter language over records with text
 * fields, such as 'level = error and not (msg ~ timeout or code >= 500)'.
 * An expression compiles once into a tree, then is evaluated against any
 * number of records, whose fields are read through a getter callback. The
 * expression may come from an untrusted user: nesting is capped and regular
 * expressions run under match limits. A compiled query is read-only while it
 * is evaluated, so several threads may evaluate it at once when the getter
 * allows it. */
#ifndef VASKORO_N_QUERY_H
#define VASKORO_N_QUERY_H

#include <stddef.h>

#include "vaskoro/n_pcre.h"

/* Deepest nesting of "not" and "(" an expression may use; deeper ones fail
 * with "parse error" instead of exhausting the stack. */
#define N_QUERY_MAX_DEPTH 256
/* Size of the parser's error text. */
#define N_QUERY_ERR_SIZE 160
/* PCRE2 limits of one "=~" match: a pattern that backtracks without end
 * stops there and counts as no match. */
#define N_QUERY_REGEX_MATCH_LIMIT 1000000
#define N_QUERY_REGEX_DEPTH_LIMIT 10000

typedef enum QUERY_TOKEN {
    TK_END = 0,
    TK_WORD = 1,
    TK_AND = 2,
    TK_OR = 3,
    TK_NOT = 4,
    TK_LP = 5,
    TK_RP = 6,
    TK_OP = 7
} QUERY_TOKEN;

typedef enum QUERY_OP {
    OP_EQ = 0,    /* "=": equal ignoring ASCII case */
    OP_NE = 1,    /* "!=" */
    OP_CONT = 2,  /* "~": contains, ignoring ASCII case */
    OP_NCONT = 3, /* "!~" */
    OP_REGEX = 4, /* "=~": PCRE2 pattern matches somewhere */
    OP_GT = 5,    /* ">", "<", ">=", "<=": numbers read from the starts */
    OP_LT = 6,
    OP_GE = 7,
    OP_LE = 8
} QUERY_OP;

typedef enum QUERY_NODE_KIND { N_AND = 0, N_OR = 1, N_NOT = 2, N_CMP = 3 } QUERY_NODE_KIND;

/* One node of a compiled expression; it owns its children and texts. */
typedef struct QNODE {
    QUERY_NODE_KIND kind;
    struct QNODE *a; /* left child; the only child of N_NOT */
    struct QNODE *b; /* right child */
    char *field;     /* N_CMP: the field name */
    QUERY_OP op;     /* N_CMP: the operator */
    char *value;     /* N_CMP: the value compared with */
    N_PCRE *re;      /* OP_REGEX: the compiled value, else NULL */
} QNODE;

/* A compiled expression. */
typedef struct N_QUERY {
    QNODE *root; /* NULL for an empty expression, which matches everything */
} N_QUERY;

/* Returns the text of field in the record user_data; NULL reads as "". */
typedef const char *(*N_QUERY_GET)(const char *field, void *user_data);

/* n_query_compile_ex without a list of allowed fields. */
N_QUERY *n_query_compile(const char *expr, char *errbuf, size_t errlen);

/* Compiles expr. A new N_QUERY the caller frees with n_query_free (a NULL or
 * blank expr gives one without a root), or NULL with the reason copied into
 * errbuf when it is given and errlen > 0 ("expected ')'", "unknown field
 * 'x'", "parse error", ...); nothing stays allocated then. With fields given
 * and nfields > 0, every field named must be one of them, ignoring case. */
N_QUERY *n_query_compile_ex(const char *expr, const char *const *fields, size_t nfields, char *errbuf,
                            size_t errlen);

/* 1 when the record behind user_data matches query, else 0. A NULL query and
 * a query without a root match everything; without a getter every field reads
 * as "". A regular expression that hits its match limits does not match
 * (DEBUG line). Cannot fail otherwise. */
int n_query_eval(const N_QUERY *query, N_QUERY_GET get, void *user_data);

/* Frees the tree and the query and sets *query to NULL. NULL or *query NULL
 * does nothing. */
void n_query_free(N_QUERY **query);

#endif
