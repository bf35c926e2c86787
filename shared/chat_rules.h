/* The checks a chat line and a channel pass before a line is accepted,
 * and the party invitation that travels as a chat line. */
#ifndef VASKORO_SHARED_CHAT_RULES_H
#define VASKORO_SHARED_CHAT_RULES_H

#include <stddef.h>

#define CHAT_MESSAGE_MAX 256 /* bytes; a line of exactly this length is accepted */

typedef enum ChatChannel {
    CHAT_LOCAL = 0,
    CHAT_ZONE = 1,
    CHAT_GLOBAL = 2,
    CHAT_WHISPER = 3,
    CHAT_SYSTEM = 4
} ChatChannel;

/* NULL when the line is acceptable, else the reason: "Message is empty" for
 * a NULL or empty text, "Message too long" for more than 256 bytes. Reads at
 * most 257 bytes of text. Constant text. */
const char *chat_validate_message(const char *text);
/* 1 for a channel 0..4, else 0. */
int chat_valid_channel(int channel);
/* The channel's name as players see it on their lines ("Local", "Zone",
 * "Global", "Whisper", "System"); NULL for another number. Constant text. */
const char *chat_channel_name(int channel);

/* A party invitation travels as a Local chat line "/invite <name>": the
 * client writes it (at most 72 bytes), the server reads it instead of
 * saying it aloud. */
#define CHAT_INVITE_PREFIX "/invite "
#define CHAT_INVITE_TEXT_MAX 73
/* 1 when text is an invitation: the prefix (exactly, lower case), then a
 * name of 1..32 bytes after the blanks around it are dropped, copied into
 * name (size bytes, at least 33). 0 otherwise, name "". */
int chat_invite_target(const char *text, char *name, size_t size);

#endif
