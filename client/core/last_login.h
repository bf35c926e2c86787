/* The name of the account that last logged in on this machine, kept as one
 * line in "config/last_login.txt" (relative to the working directory). The
 * login form pre-fills it and the main menu forgets that account's window
 * layout. Headless; any thread, no state of its own. */
#ifndef VASKORO_CLIENT_LAST_LOGIN_H
#define VASKORO_CLIENT_LAST_LOGIN_H

#include <stddef.h>

#define LAST_LOGIN_PATH "config/last_login.txt"
/* Longest account name kept (bytes); buffers hold one more. */
#define LAST_LOGIN_NAME_MAX 32

/* The first line of `data` (len bytes, any content) into out (at least
 * LAST_LOGIN_NAME_MAX + 1 bytes): at most 32 bytes, cut before a UTF-8
 * character that would not fit, trailing CR and LF removed. 1 when a name
 * remains, 0 (out empty) for no data, an empty or an all-blank line. */
int last_login_parse(const char *data, size_t len, char *out);

/* last_login_parse over the start of `path` (NULL: LAST_LOGIN_PATH);
 * 0 with out empty when the file is missing or unreadable. */
int last_login_read(const char *path, char *out);

#endif
