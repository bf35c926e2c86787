/* The checks a chat line and a channel pass before a line is accepted. */
#ifndef VASKORO_SHARED_CHAT_RULES_H
#define VASKORO_SHARED_CHAT_RULES_H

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

#endif
