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

const char *chat_channel_name(int channel) {
    static const char *const kNames[] = {"Local", "Zone", "Global", "Whisper", "System"};
    // The range check runs before the index, so kNames must keep one entry for each channel number
    // from 0 to 4.
    return chat_valid_channel(channel) ? kNames[channel] : nullptr;
}

int chat_invite_target(const char *text, char *name, size_t size) {
    // Clearing first leaves an empty name behind each later refusal.
    if (name && size) name[0] = '\0';
    const size_t plen = sizeof(CHAT_INVITE_PREFIX) - 1;
    // Sizes under 33 are refused because the longest name, 32 bytes, still needs its terminator.
    if (!text || !name || size < 33 || strncmp(text, CHAT_INVITE_PREFIX, plen) != 0) return 0;
    const char *p = text + plen;
    while (*p == ' ' || *p == '\t') p++;
    // The scan stops at 257 bytes, and blanks are then trimmed from that end before the length is
    // judged.
    size_t n = strnlen(p, CHAT_MESSAGE_MAX + 1);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n')) n--;
    if (n == 0 || n > 32) return 0;
    memcpy(name, p, n);
    name[n] = '\0';
    return 1;
}
