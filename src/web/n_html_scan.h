/* The HTML scanner's private pieces shared by its two sources: the
 * case-blind search both the tag walk and the text rendering use. */
#ifndef VASKORO_WEB_N_HTML_SCAN_H
#define VASKORO_WEB_N_HTML_SCAN_H

#include <stddef.h>
#include <stdint.h>

/* Returned by _n_html_find_ci when the needle is not there. */
#define _N_HTML_NPOS SIZE_MAX

/* Offset of the first occurrence at or after from of the NUL-terminated
 * needle (given in lower case) in the len bytes at h, ASCII case ignored;
 * _N_HTML_NPOS when absent. Cannot fail. */
size_t _n_html_find_ci(const char *h, size_t len, size_t from, const char *needle);

#endif
