/* Vaskoro library: the HTTP toolkit, free functions for handling HTTP/1.x
 * text by hand: percent-encoding, the method, target, content type, length
 * and body of a raw request, urlencoded bodies into a hash table, a content
 * type guessed from an extension, a short status table with status classes,
 * gzip and deflate bodies inflated under a cap, multipart/form-data read and
 * written, the HTTP date and a complete HTTP/1.1 response. Its status texts
 * and MIME guesses are its own small tables, apart from the server's. Every
 * function is stateless and may be called from any thread. */
#ifndef VASKORO_N_HTTP_TOOLKIT_H
#define VASKORO_N_HTTP_TOOLKIT_H

#include <stddef.h>

#include "vaskoro/n_common.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_list.h"
#include "vaskoro/n_str.h"

/* Bytes of NETWORK_HTTP_INFO's content_type, its NUL included. */
#define NETW_HTTP_CONTENT_TYPE_SIZE 256
/* Largest body n_http_decompress_body inflates to: a few hundred bytes of
 * gzip may claim gigabytes, so output past this is refused. */
#define N_HTTP_DECOMPRESS_MAX_OUT ((size_t)64 * 1024 * 1024)
/* Parts n_http_parse_multipart reads; later parts are dropped. */
#define N_HTTP_MULTIPART_MAX_PARTS 4096

/* What netw_extract_http_info finds in a request (returned by value). */
typedef struct NETWORK_HTTP_INFO {
    char content_type[NETW_HTTP_CONTENT_TYPE_SIZE]; /* "text/plain" without the header */
    size_t content_length; /* as the header says; 0 without one */
    char *body;            /* owned, NUL-terminated; NULL unless content_length bytes arrived */
    char *type;            /* owned, NUL-terminated method, or NULL */
} NETWORK_HTTP_INFO;

/* One part of a multipart/form-data body; every field owned. */
typedef struct N_HTTP_MULTIPART_PART {
    char *name;
    char *filename;          /* "" or NULL: no filename parameter */
    char *content_type;      /* "" or NULL: no Content-Type line */
    N_STR *body;             /* NULL: an empty body */
    char *disposition_extra; /* appended as it stands to the Content-Disposition line, or NULL */
} N_HTTP_MULTIPART_PART;

/* ---- percent-encoding ---- */

/* Bytes the encoded form of the first len bytes of str takes (no NUL): 1
 * for A-Z a-z 0-9 - . _ ~, 3 for any other byte. 0 for NULL or len 0. */
size_t netw_calculate_urlencoded_size(const char *str, size_t len);
/* The first len bytes of str (NULs included) percent-encoded: kept bytes as
 * they are, every other byte "%XX" in upper case. A new NUL-terminated
 * string (free), or NULL for NULL str or no memory. */
char *netw_urlencode(const char *str, size_t len);
/* str percent-decoded: "%" and two hex digits of either case give the byte,
 * any other "%" stays, "+" becomes a space. A new NUL-terminated string
 * (free), or NULL for NULL str or no memory. */
char *netw_urldecode(const char *str);

/* ---- raw requests (one NUL-terminated text: head, blank line, body) ---- */

/* The method: the bytes before the first space, a new string (free); NULL
 * when there is no space. */
char *netw_extract_http_request_type(const char *request);
/* Fills url (size bytes, at least 2) with the target, the text between the
 * first and the second space, cut to size - 1 bytes: TRUE. url is "/" and
 * the result FALSE when the request has no such two spaces, and for an
 * empty request or size under 2 (argument check logged). */
int netw_get_url_from_http_request(const char *request, char *url, size_t size);
/* The method, Content-Type ("text/plain" when absent, at most 255 bytes,
 * "" when its line does not end), Content-Length (0 when absent; a number
 * too large for size_t is logged and gives SIZE_MAX) and the body: a copy
 * of content_length bytes after the blank line, only when that many are
 * there (else NULL, logged at debug). Free with netw_info_destroy. */
NETWORK_HTTP_INFO netw_extract_http_info(const char *request);
/* Frees info's body and type (the caller's copy then dangles). TRUE. */
int netw_info_destroy(NETWORK_HTTP_INFO info);
/* An application/x-www-form-urlencoded body split at "&": each piece with
 * "=" stores its raw key and its netw_urldecode value (a later key
 * replaces an earlier one); pieces without "=" or without a key are
 * skipped. A new hash table of 32 buckets (destroy_ht), or NULL for NULL
 * or no memory. */
HASH_TABLE *netw_parse_post_data(const char *post_data);
/* The content type of the URL's extension (case counts: ".HTML" is not
 * known), a constant text; "unknown" for no or an unlisted extension, NULL
 * for a NULL url. The query is not part of the name. */
const char *netw_guess_http_content_type(const char *url);

/* ---- status ---- */

/* The toolkit's short reason table: 200 "OK", 204 "No Content", 304 "Not
 * Modified", 404 "Not Found", 500 "Internal Server Error", anything else
 * "Unknown". A constant text; cannot fail. */
const char *netw_get_http_status_message(int code);
/* code / 100 for 100 to 599, else 0. */
int n_http_status_class(int code);
/* 1 when the code lies in 100-199, 200-299, 300-399, 400-499, 500-599. */
int n_http_status_is_informational(int code);
int n_http_status_is_success(int code);
int n_http_status_is_redirect(int code);
int n_http_status_is_client_error(int code);
int n_http_status_is_server_error(int code);

/* ---- bodies ---- */

/* Decodes body by its Content-Encoding: "gzip" inflates every member of a
 * gzip body in turn, "deflate" a raw deflate stream and then, when that
 * fails, a zlib one; any other encoding or an empty body is copied. 0 with a
 * new N_STR in *out; -1 with *out NULL for a NULL body or out, a stream that
 * is broken or ends early, bytes after the last gzip member that begin no
 * member, or output past max_out bytes (logged). */
int n_http_decompress_body_ex(const N_STR *body, const char *encoding, N_STR **out, size_t max_out);
/* n_http_decompress_body_ex with max_out N_HTTP_DECOMPRESS_MAX_OUT. */
int n_http_decompress_body(const N_STR *body, const char *encoding, N_STR **out);

/* Copies the boundary of a multipart/form-data Content-Type value into out
 * (outsz bytes): 0; -1 when there is none or it is not a valid boundary
 * (the web area's multipart rules), or it does not fit outsz with its NUL
 * (logged), or an argument is NULL or outsz 0. */
int n_http_multipart_boundary(const char *content_type, char *out, size_t outsz);
/* The parts of a multipart/form-data body, read by the web area's
 * multipart reader but tolerant: a framing fault, a refused part or an
 * unterminated last part ends the list with the parts read before it. A
 * new LIST of N_HTTP_MULTIPART_PART (possibly empty, freed with
 * n_http_multipart_free) whose name, filename and content_type are never
 * NULL ("" when absent) and whose body is never NULL; NULL for a NULL or
 * empty body, a boundary that is empty or longer than 70 bytes, or no
 * memory. */
LIST *n_http_parse_multipart(const N_STR *body, const char *boundary);
/* A multipart/form-data body of the parts in list order (NULL items
 * skipped) and its closing line. CR, LF and '"' in a name or filename are
 * written %0D, %0A, %22 and a backslash as two. A new N_STR, or NULL
 * (logged) for NULL arguments, a boundary that is empty or longer than 70 bytes, a
 * content type or disposition_extra holding CR or LF, a body holding CR LF
 * "--" and the boundary, or no memory. */
N_STR *n_http_build_multipart(LIST *parts, const char *boundary);
/* Destroys the list and its parts and sets *parts to NULL; NULL or an
 * already NULL list is harmless. */
void n_http_multipart_free(LIST **parts);
/* Destroy callback of a list of parts: frees the part's texts and body. */
void n_http_multipart_part_free(void *part);

/* ---- date and response ---- */

/* Writes the current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37
 * GMT", English names whatever the locale) into buffer (size at least
 * 30): TRUE; FALSE (logged) for a buffer too small or a NULL one. */
int netw_get_http_date(char *buffer, size_t size);
/* Fills *response (emptied and refilled when it exists, else made) with a
 * whole HTTP/1.1 response: status line with the toolkit's reason, Date,
 * Server, Content-Type and Content-Length (only Content-Length: 0 without
 * a body), additional_headers as given, "Connection: close", the blank line
 * and the body. TRUE; FALSE (logged, *response unchanged) for a missing
 * argument, a control byte in server_name or content_type, an
 * additional_headers that is not a run of "name: value" lines each ended by
 * CR LF, or no memory. */
int netw_build_http_response(N_STR **response, int status, const char *server_name, const char *content_type,
                             const char *additional_headers, const N_STR *body);

#endif
