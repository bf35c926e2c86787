/* Vaskoro library: re-indenters that put compact or badly indented text one
 * construct per line with two blanks per level: strict JSON (through cJSON),
 * lenient JSON-like text, XML/HTML and script text. The last three work on
 * tokens and never refuse text for its syntax: every non-blank byte of the
 * input comes out unchanged and in order. */
#ifndef VASKORO_N_PRETTY_H
#define VASKORO_N_PRETTY_H

#include "vaskoro/n_str.h"

/* Blanks per indentation level, in every formatter. */
#define N_PRETTY_INDENT 2

/* cJSON's own formatted layout of text. NULL unless the first non-blank
 * character is '{' or '[', and NULL for text that does not parse, for NULL
 * or empty text (a NULL one is logged as an argument check) and on allocation
 * failure. Numbers are read and written in the "C" locale. The caller owns
 * the result (free_nstr). */
N_STR *n_pretty_json(const char *text);

/* JSON-like text re-indented token by token: strings and bare words kept as
 * they are, blanks outside strings dropped, ": " after each colon, one member
 * or element per line, "{}" and "[]" kept together, an unbalanced closer at
 * depth 0 written without indentation; ends with a newline. NULL for NULL,
 * empty or blank-only text and on allocation failure. Caller owns it. */
N_STR *n_pretty_json_lenient(const char *text);

/* XML/HTML with one tag or text run per line: text trimmed, comments, CDATA
 * and <!...> / <?...?> constructs copied untrimmed, void elements (br, img,
 * ...) and self-closing tags not indenting what follows, script and style
 * bodies copied as one block. A closing tag with no opener keeps depth 0.
 * NULL unless the first non-blank character is '<', for NULL or empty text
 * and on allocation failure. Caller owns it. */
N_STR *n_pretty_xml(const char *text);

/* Script text with one statement per line: '{' opens and '}' closes an
 * indented block at bracket depth 0, ';' ends a line there (so for-loop heads
 * and object literals inside parentheses stay on one line); strings, template
 * literals, comments and regular expression literals stay whole tokens; runs
 * of blanks become at most one. No newline is added at the end beyond those
 * the rules write. NULL for NULL, empty or blank-only text and on allocation
 * failure. Caller owns it. */
N_STR *n_pretty_js(const char *text);

#endif
