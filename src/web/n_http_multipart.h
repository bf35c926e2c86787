/* The web area's private entry to the multipart reader: the same reader as
 * n_http_form_multipart_parse, with a tolerant mode for the HTTP toolkit. */
#ifndef VASKORO_WEB_N_HTTP_MULTIPART_H
#define VASKORO_WEB_N_HTTP_MULTIPART_H

#include <stddef.h>

#include "vaskoro/n_http_form.h"

/* Flag of _n_http_multipart_parse_ex: a fault (no delimiter, a refused part,
 * an unterminated last part, more parts than max_parts) ends the body and
 * keeps the parts read before it, instead of refusing the whole. */
#define _N_HTTP_MP_KEEP_READ 1

/* n_http_form_multipart_parse with flags. With _N_HTTP_MP_KEEP_READ the
 * result is NULL only for bad arguments or no memory, and may hold no part. */
N_HTTP_FORM_MULTIPART *_n_http_multipart_parse_ex(const char *buf, size_t len, const char *boundary,
                                                  size_t max_parts, int flags);

#endif
