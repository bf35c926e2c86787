/* A sanction's words for the player: the headline (the server's key,
 * translated by the caller), the reason the moderator typed and the time
 * the sanction still runs. */
#include "sanction_text.h"

#include <stdio.h>
#include <string.h>

#include "loc.h"

namespace {

struct Unit {
    int seconds;
    const char *key, *english;
};
const Unit kUnits[] = {{86400, "ui.sanction.unit_day", "d"},
                       {3600, "ui.sanction.unit_hour", "h"},
                       {60, "ui.sanction.unit_minute", "min"},
                       {1, "ui.sanction.unit_second", "s"}};
constexpr int kUnitCount = (int)(sizeof kUnits / sizeof kUnits[0]);

/* Appends text to out (used bytes so far in *len), cut before a UTF-8
 * character that would not fit whole. */
void append(char *out, size_t size, size_t *len, const char *text) {
    if (!text || *len + 1 >= size) return;
    size_t n = strlen(text);
    if (*len + n + 1 > size) {
        n = size - 1 - *len;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    }
    memcpy(out + *len, text, n);
    *len += n;
    out[*len] = '\0';
}

} // namespace

void sanction_duration_text(int seconds, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    size_t len = 0;
    int shown = 0;
    for (int i = 0; i < kUnitCount && seconds > 0 && shown < 2; i++) {
        const int n = seconds / kUnits[i].seconds;
        /* the second unit is the next one down: "1 d 5 s" would hide hours */
        if (n == 0) {
            if (shown) break;
            continue;
        }
        seconds -= n * kUnits[i].seconds;
        char num[16];
        snprintf(num, sizeof num, "%s%d ", shown ? " " : "", n);
        append(out, size, &len, num);
        append(out, size, &len, loc_str(kUnits[i].key, kUnits[i].english));
        shown++;
    }
}

void sanction_detail_text(const char *reason, int seconds, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    size_t len = 0;
    if (reason && reason[0]) {
        append(out, size, &len, loc_str("ui.sanction.reason_label", "Reason:"));
        append(out, size, &len, " ");
        append(out, size, &len, reason);
    }
    if (seconds > 0) {
        char d[64];
        sanction_duration_text(seconds, d, sizeof d);
        if (len) append(out, size, &len, " · ");
        append(out, size, &len, loc_str("ui.sanction.ends_in", "Ends in"));
        append(out, size, &len, " ");
        append(out, size, &len, d);
    }
}

void sanction_line_text(const char *headline, const char *reason, int seconds, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    size_t len = 0;
    append(out, size, &len, headline ? headline : "");
    char detail[320];
    sanction_detail_text(reason, seconds, detail, sizeof detail);
    if (detail[0]) {
        if (len) append(out, size, &len, " — ");
        append(out, size, &len, detail);
    }
}
