/* Vaskoro library: byte-to-text codecs. Standard base64 between N_STRs,
 * lowercase hexadecimal both ways, and locale-free ASCII case functions. */
#ifndef VASKORO_N_BASE64_H
#define VASKORO_N_BASE64_H

#include <stddef.h>

#include "vaskoro/n_str.h"

/* ---- base64 (A-Z a-z 0-9 + /, '=' padding) ---- */

/* A new N_STR holding the base64 text of input's first `written` bytes,
 * NUL-terminated; written 0 gives an empty string. NULL (logged) for a NULL
 * input or on allocation failure. The caller frees the result. */
N_STR *n_base64_encode(const N_STR *input);
/* Encoded length of string plus its terminator: ceil(written / 3) * 4 + 1;
 * 0 for NULL. Cannot fail otherwise. */
size_t n_base64_encode_len(const N_STR *string);
/* A new N_STR of the bytes encoded by string's leading run of base64
 * characters; whatever follows the run ('=', line breaks, garbage) is
 * ignored, and no such character at all gives an empty string (written 0).
 * NULL only for a NULL input, a run with no end inside the used bytes and
 * the terminator (logged), or allocation failure. The caller frees it. */
N_STR *n_base64_decode(const N_STR *bufcoded);
/* Bytes a decode needs for the leading run of n base64 characters:
 * ceil(n / 4) * 3. 0 for NULL or a run with no end (logged). */
size_t n_base64_decode_len(const N_STR *string);

/* ---- hexadecimal (written lowercase, read in either case) ---- */

/* A new N_STR of 2 * len lowercase digits; len 0 gives an empty string (data
 * may then be NULL). NULL (logged) for NULL data with len > 0, a len with its
 * top bit set, or allocation failure. The caller frees the result. */
N_STR *n_hex_encode(const unsigned char *data, size_t len);
/* Decodes a NUL-terminated hex text, blanks, tabs and line breaks allowed
 * between digits, into a malloc buffer of the bytes plus one 0 byte (caller
 * frees with free). *out_len (if out_len is given) is set to 0 first, then to
 * the byte count. NULL (logged) for NULL hex, a non-hex byte, an odd digit
 * count or allocation failure. */
unsigned char *n_hex_decode(const char *hex, size_t *out_len);
/* Writes 2 * len digits and a 0 into out (out_size must be >= 2 * len + 1).
 * Returns 2 * len, or 0 (logged, out untouched) on a NULL argument or a short
 * buffer. */
size_t n_hex_encode_to(char *out, size_t out_size, const unsigned char *data, size_t len);
/* Decodes exactly nbytes bytes from the first 2 * nbytes characters of hex
 * (no whitespace) into out. TRUE; FALSE on a NULL argument or out_size <
 * nbytes (logged, nothing written), or silently at the first pair that is not
 * two hex digits, with the bytes before it already written. Never reads past
 * the first non-digit, so a short NUL-terminated hex is safe. */
int n_hex_decode_to(unsigned char *out, size_t out_size, const char *hex, size_t nbytes);

/* ---- ASCII case, independent of the locale ----
 * Only 'A'..'Z' and 'a'..'z' are letters; every other byte, bytes above 127
 * included, is left unchanged. None of them can fail. */
bool n_isupper(char c);
bool n_islower(char c);
bool n_isalpha(char c);
/* c - 32 for 'a'..'z', else c. */
char n_toupper(char c);
/* c + 32 for 'A'..'Z', else c. */
char n_tolower(char c);

#endif
