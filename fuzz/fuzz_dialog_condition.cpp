/* Fuzz target: arbitrary bytes as a dialog response condition (synced
 * content decides the text) against a small fixed player state: two quests
 * in the log, one turned in, a few items, level 5. The evaluator must
 * answer 0 or 1, and a negated single term the opposite. */
#include <cstdint>
#include <cstring>
#include <string>

#include "dialog_def.h"
#include "vaskoro/n_log.h"

namespace {

struct State {
    PlayerQuestLog log;
    Inventory inv;
    DialogPlayerState ps;
    State() {
        set_log_level(LOG_LEVEL_OFF);
        quest_log_init(&log);
        strcpy(log.active[0].quest_id, "q1");
        log.active[0].state = QUEST_ACTIVE;
        strcpy(log.active[0].current_stage, "s1");
        log.active[0].stage_progress = 2;
        strcpy(log.active[1].quest_id, "q2");
        log.active[1].state = QUEST_COMPLETE;
        log.active_count = 2;
        strcpy(log.completed[0], "q0");
        log.completed_count = 1;
        inventory_init(&inv);
        inventory_add_item(&inv, ITEM_SCROLL, "key", 3);
        inventory_add_item(&inv, ITEM_POTION, "herb", 5);
        ps = DialogPlayerState{&log, &inv, 5};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static State st;
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *cond = text.c_str(); /* stops at an embedded NUL, as a C string from a file would */
    int v = dialog_check_condition(cond, &st.ps);
    if (v != 0 && v != 1) __builtin_trap();
    if (cond[0] && cond[0] != '!' && !strchr(cond, '&')) {
        std::string neg = "!" + std::string(cond);
        if (neg.size() <= 255 && dialog_check_condition(neg.c_str(), &st.ps) != !v) __builtin_trap();
    }
    if (dialog_check_condition(cond, nullptr) != (cond[0] ? 0 : 1)) __builtin_trap();
    return 0;
}
