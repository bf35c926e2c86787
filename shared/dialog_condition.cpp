/* The response condition language and the response filter. Conditions come
 * from synced content: every text is bounded and read without allocation. */
#include <cstdlib>
#include <cstring>

#include "dialog_def.h"
#include "vaskoro/n_log.h"

namespace {

// Decides whether a response's condition holds for a player and lists the responses that may be
// shown. dialog_check_condition cuts the text at "&", takes off one leading "!" and passes each
// term to eval_term, which splits it at ":" into stack buffers and asks the quest log, the
// inventory or the level. dialog_filter_responses runs that check over a node's responses in
// order. Nothing is kept between calls.
const size_t TERM_MAX = 256; /* a term keeps at most 255 characters */
const size_t WORD_MAX = 64;  /* type and arguments keep at most 63 */

/* Copies [src, src + n) cut to size - 1 bytes. */
void copy_cut(char *dst, size_t size, const char *src, size_t n) {
    // One byte is held back for the terminator, so size must be at least 1: with 0, size - 1 would
    // wrap.
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

int number(const char *s) {
    // Text that does not start with a number reads as 0, and whatever follows the digits is
    // ignored.
    long v = strtol(s, nullptr, 10);
    // long can be wider than int, so the value is clamped before the cast: 3000000000 becomes
    // 2147483647.
    return v > 0x7fffffffL ? 0x7fffffff : (v < -0x7fffffffL - 1 ? -0x7fffffff - 1 : static_cast<int>(v));
}

int quest_complete(const PlayerQuestLog *log, const char *id) {
    const PlayerQuestEntry *e = quest_get_active_const(log, id);
    return e && e->state == QUEST_COMPLETE;
}

/* One term without its "!": 1 or 0. */
int eval_term(const char *term, const DialogPlayerState *ps) {
    const char *c1 = strchr(term, ':');
    if (!c1) return 0;
    char type[WORD_MAX], a1[WORD_MAX], a2[WORD_MAX];
    copy_cut(type, sizeof(type), term, static_cast<size_t>(c1 - term));
    const char *rest = c1 + 1;
    const char *c2 = strchr(rest, ':');
    // a2 is filled only when there is a second ":", so a type that needs it must test has2 before
    // reading it. "has_item:potion:3" gives a1 "potion" and a2 "3".
    bool has2 = c2 != nullptr;
    copy_cut(a1, sizeof(a1), rest, has2 ? static_cast<size_t>(c2 - rest) : strlen(rest));
    if (has2) copy_cut(a2, sizeof(a2), c2 + 1, strlen(c2 + 1));
    const PlayerQuestLog *log = ps->quest_log;
    // A NULL log makes a quest term 0, which a leading "!" then turns into 1.
    if (strcmp(type, "quest_active") == 0) return log && quest_is_active(log, a1);
    if (strcmp(type, "quest_complete") == 0) return log && quest_complete(log, a1);
    if (strcmp(type, "quest_turned_in") == 0) return log && quest_is_completed(log, a1);
    if (strcmp(type, "has_item") == 0)
        return ps->inventory && inventory_count_item(ps->inventory, a1) >= (has2 ? number(a2) : 1);
    if (strcmp(type, "level_ge") == 0) return ps->level >= number(a1);
    if (has2 && strcmp(type, "quest_stage") == 0) {
        const PlayerQuestEntry *e = log ? quest_get_active_const(log, a1) : nullptr;
        return e && strcmp(e->current_stage, a2) == 0;
    }
    if (has2 && strcmp(type, "quest_objective_ge") == 0) {
        const PlayerQuestEntry *e = log ? quest_get_active_const(log, a1) : nullptr;
        return e && e->stage_progress >= number(a2);
    }
    if (has2 && strcmp(type, "has_quest") == 0) {
        if (!log) return 0;
        if (strcmp(a2, "active") == 0) return quest_is_active(log, a1);
        if (strcmp(a2, "complete") == 0) return quest_complete(log, a1);
        if (strcmp(a2, "turned_in") == 0) return quest_is_completed(log, a1);
        return 0;
    }
    n_log(LOG_DEBUG, "dialog_check_condition: unknown condition type '%s'", type);
    return 0;
}

} // namespace

int dialog_check_condition(const char *condition, const DialogPlayerState *ps) {
    if (!condition || !condition[0]) return 1;
    if (!ps) return 0;
    const char *p = condition;
    for (;;) {
        const char *amp = strchr(p, '&');
        char term[TERM_MAX];
        copy_cut(term, sizeof(term), p, amp ? static_cast<size_t>(amp - p) : strlen(p));
        // An empty term, as in "a:b&&c:d", has no ":" and evaluates to 0, so the whole condition
        // is false.
        bool negate = term[0] == '!';
        int v = eval_term(negate ? term + 1 : term, ps);
        if (negate) v = !v;
        if (!v) return 0;
        if (!amp) return 1;
        p = amp + 1;
    }
}

int dialog_filter_responses(const DialogNode *node, const DialogPlayerState *ps, int *out_indices, int max_out) {
    if (!out_indices || max_out <= 0 || !node || !node->responses || node->response_count <= 0) return 0;
    int n = 0;
    for (int i = 0; i < node->response_count && n < max_out; i++)
        if (dialog_check_condition(node->responses[i].condition, ps)) out_indices[n++] = i;
    return n;
}
