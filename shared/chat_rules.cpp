/* Chat line and channel checks. */
#include "chat_rules.h"

#include <cstring>

const char *chat_validate_message(const char *text) {
    if (!text || !text[0]) return "Message is empty";
    /* a line from a peer may be long: look no further than one byte past the limit */
    if (strnlen(text, CHAT_MESSAGE_MAX + 1) > CHAT_MESSAGE_MAX) return "Message too long";
    return nullptr;
}

int chat_valid_channel(int channel) { return channel >= CHAT_LOCAL && channel <= CHAT_SYSTEM; }
