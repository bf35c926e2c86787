/* The words a player is told a moderator's sanction with: a kick, a ban
 * (in the disconnect dialog, or at a refused login) and a mute (a System
 * line in the chat). The server sends a key, the moderator's reason and,
 * for a ban or a mute, the seconds it still runs; this builds the lines
 * from them. The translations are used as plain words, never as a format:
 * a locale file may come from the server. Headless; any thread. */
#ifndef VASKORO_CLIENT_SANCTION_TEXT_H
#define VASKORO_CLIENT_SANCTION_TEXT_H

#include <stddef.h>

/* The seconds as their two largest units, "2 d 3 h", "1 h 5 min", "5 min",
 * "4 min 30 s", "45 s"; "" for 0 or less. out (size bytes, at least 1) is
 * always terminated; a short buffer cuts the text. */
void sanction_duration_text(int seconds, char *out, size_t size);

/* What lies under the headline: "Reason: <reason>" when a reason was given
 * and "Ends in <duration>" when seconds > 0, joined by " · "; "" when
 * neither. The reason is the peer's text and is copied as it stands, cut on
 * a whole UTF-8 character to what out holds. */
void sanction_detail_text(const char *reason, int seconds, char *out, size_t size);

/* One line for the chat: the headline, then " — " and the detail when
 * there is one. NULL headline or reason count as "". */
void sanction_line_text(const char *headline, const char *reason, int seconds, char *out, size_t size);

#endif
