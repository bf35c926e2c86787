/* Fuzz target: arbitrary bytes as one definition file, read by a family's
 * file loader from a private temporary directory (the same read, size
 * check and parse a directory walk uses). The first byte picks the family;
 * every getter then reads the table, and the records must keep the
 * invariants the loaders promise. */
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "arrow_def.h"
#include "asset_root.h"
#include "dialog_def.h"
#include "npc_def.h"
#include "particle_emitter_def.h"
#include "player_type.h"
#include "quest_def.h"
#include "recipe_def.h"
#include "static_object_def.h"
#include "clothes_def.h"
#include "clothes_resolve.h"
#include "potion_def.h"
#include "scroll_def.h"
#include "skill_def.h"
#include "spell_def.h"
#include "vaskoro/n_log.h"
#include "weapon_def.h"

namespace {

/* A directory of our own, on tmpfs when there is one; removed at exit. */
std::string g_dir;
// Path of def.json inside g_dir. The path stays fixed for the whole process; only the file's
// content changes from one input to the next.
std::string g_file;
std::string g_players; /* players/t/type.json, a link to the input file */

// Works from the leaves up, because rmdir refuses a directory that still holds entries. An entry
// added to g_dir elsewhere has to be unlinked here or by its creator, or the last rmdir fails and
// the directory stays behind.
void remove_dir() {
    unlink((g_players + "/t/type.json").c_str());
    rmdir((g_players + "/t").c_str());
    rmdir(g_players.c_str());
    unlink(g_file.c_str());
    rmdir(g_dir.c_str());
}

// Ignores rel, so every lookup made while this resolver is installed yields the players directory.
// The text goes into the caller's buffer, cut to buf_sz, and that buffer is what is returned.
const char *players_resolver(const char *rel, char *buf, size_t buf_sz) {
    snprintf(buf, buf_sz, "%s", g_players.c_str());
    return buf;
}

// Returns true only when the whole input is in g_file, so a loader never runs on a partly written
// file. An empty g_dir marks the first call, which builds the directory tree once; later calls
// only rewrite the file.
bool write_file(const uint8_t *data, size_t size) {
    if (g_dir.empty()) {
        char tmpl_shm[] = "/dev/shm/vaskoro_fuzz_defs_XXXXXX";
        char tmpl_tmp[] = "/tmp/vaskoro_fuzz_defs_XXXXXX";
        // mkdtemp replaces the XXXXXX in place and returns that same array, hence the writable
        // char arrays and the copy into g_dir before they go out of scope.
        const char *d = mkdtemp(tmpl_shm);
        if (!d) d = mkdtemp(tmpl_tmp);
        if (!d) abort();
        g_dir = d;
        g_file = g_dir + "/def.json";
        g_players = g_dir + "/players";
        mkdir(g_players.c_str(), 0700);
        mkdir((g_players + "/t").c_str(), 0700);
        // A relative link target is resolved from the link's own directory, so from players/t two
        // steps up reach g_dir/def.json. The link may dangle at this point: the open below creates
        // the file, and each rewrite then shows through the link.
        if (symlink("../../def.json", (g_players + "/t/type.json").c_str()) != 0) abort();
        atexit(remove_dir);
        set_log_level(LOG_LEVEL_OFF);
    }
    // O_TRUNC drops the previous input, so a shorter one does not keep the tail of a longer one.
    int fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done. An error or a zero
    // return ends it with done below size, which makes the function return false.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

// Unlike assert, this stays active when NDEBUG is defined. The do/while wrapper makes it a single
// statement, so it can follow an unbraced if, as in the recipe case.
#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// Taking the array by reference lets N come from the field's declared size, so the search for the
// terminator stops at the field's end. A plain pointer would not match this parameter.
template <size_t N>
void check_text(const char (&field)[N]) {
    CHECK(memchr(field, '\0', N) != nullptr);
}

/* One family's getters: count 0 or 1, index and id lookups agree. */
template <typename Def, typename Get, typename ByIndex, typename Count, typename IdOf>
const Def *check_table(Get get, ByIndex by_index, Count count, IdOf id_of, int loaded) {
    // Holds only if the caller cleared the table before loading; records left from an earlier
    // input would make the count exceed loaded.
    CHECK(count() == loaded);
    // Probes a null id and both sides of the valid index range. With one record loaded, index 1
    // must give null; with none loaded, index 0 must.
    CHECK(get(nullptr) == nullptr && by_index(-1) == nullptr && by_index(count()) == nullptr);
    const Def *d = by_index(0);
    if (!d) return nullptr;
    check_text(id_of(d));
    // Compares addresses, not contents: looking up the record's own id must lead back to the very
    // same entry. The id is known to be terminated by then.
    CHECK(get(id_of(d)) == d);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The size test comes first because data[0] and size - 1 both need at least one byte. A
    // one-byte input is valid and loads an empty file.
    if (size < 1 || !write_file(data + 1, size - 1)) return 0;
    const char *path = g_file.c_str();
    // Remainders 0 to 12 have their own case and 13 falls to default. For example, byte 16 gives
    // 2, potions, and byte 27 gives 13, player types. Adding a family means raising the divisor
    // too, which remaps existing inputs.
    switch (data[0] % 14) {
    case 0: {
        // The table outlives this call, so each family starts by clearing its own; otherwise the
        // count would include earlier inputs.
        weapon_defs_clear();
        int n = load_weapon_json(path);
        // The lambda spells out its return type because a deduced one would decay to const char *,
        // and check_text needs the array's size.
        const WeaponDef *w = check_table<WeaponDef>(weapon_def_get, weapon_def_get_by_index, weapon_defs_count,
                                                    [](const WeaponDef *d) -> const char(&)[64] { return d->item_id; }, n);
        if (w) {
            check_text(w->display_name), check_text(w->sprite_base), check_text(w->sfx_attack), check_text(w->sfx_hit);
            CHECK(w->attack_speed > 0.0f && w->level_required >= 0);
            // Reads as an implication: a bow must have a positive projectile speed, while other
            // weapon types may have any value there.
            CHECK(w->weapon_type != WEAPON_BOW || w->projectile_speed > 0.0f);
        }
        break;
    }
    case 1: {
        arrow_defs_clear();
        int n = load_arrow_json(path);
        const ArrowDef *a = check_table<ArrowDef>(arrow_def_get, arrow_def_get_by_index, arrow_defs_count,
                                                  [](const ArrowDef *d) -> const char(&)[64] { return d->arrow_id; }, n);
        if (a) check_text(a->display_name);
        break;
    }
    case 2: {
        potion_defs_clear();
        int n = load_potion_json(path);
        const PotionDef *p = check_table<PotionDef>(potion_def_get, potion_def_get_by_index, potion_defs_count,
                                                    [](const PotionDef *d) -> const char(&)[64] { return d->item_id; }, n);
        if (p) {
            check_text(p->description), check_text(p->weapon_class);
            // A NaN fails this comparison as well, so it traps just like zero or a negative
            // cooldown.
            CHECK(p->cooldown_sec > 0.0f);
        }
        break;
    }
    case 3: {
        scroll_defs_clear();
        int n = load_scroll_json(path);
        const ScrollDef *s = check_table<ScrollDef>(scroll_def_get, scroll_def_get_by_index, scroll_defs_count,
                                                    [](const ScrollDef *d) -> const char(&)[64] { return d->item_id; }, n);
        if (s) {
            check_text(s->target), check_text(s->description);
            CHECK(s->required_level >= 0);
        }
        break;
    }
    case 4: {
        clothes_defs_clear();
        int n = load_clothes_json(path);
        const ClothesDef *c = check_table<ClothesDef>(clothes_def_get, clothes_def_get_by_index, clothes_defs_count,
                                                      [](const ClothesDef *d) -> const char(&)[64] { return d->item_id; }, n);
        /* the id comes from the file: resolving it must stay in the tree */
        if (c) {
            check_text(c->sprite_base);
            const char *dir = clothes_resolve(c->item_id, c->sprite_base);
            // A null result is accepted as a refusal to resolve. The test is on the substring, so
            // even a name such as a..b in the returned path would trap.
            CHECK(!dir || (strstr(dir, "..") == nullptr));
        }
        break;
    }
    case 5: {
        spell_defs_clear();
        int n = load_spell_json(path);
        const SpellDef *s = check_table<SpellDef>(spell_def_get, spell_def_get_by_index, spell_defs_count,
                                                  [](const SpellDef *d) -> const char(&)[64] { return d->spell_id; }, n);
        if (s) {
            check_text(s->description), check_text(s->sfx_cast), check_text(s->sfx_impact);
            CHECK(s->range > 0.0f && (!s->is_projectile || s->projectile_speed > 0.0f));
            // The template is examined only when the flag is set; without it, nothing is required
            // of those fields.
            if (s->has_status_effect) {
                check_text(s->status_effect_template.effect_key);
                CHECK(s->status_effect_template.effect_key[0] && s->status_effect_template.stack_limit >= 1);
            }
        }
        break;
    }
    case 6: {
        skill_defs_clear();
        int n = load_skill_json(path);
        const SkillDef *k = check_table<SkillDef>(skill_def_get, skill_def_get_by_index, skill_defs_count,
                                                  [](const SkillDef *d) -> const char(&)[64] { return d->id; }, n);
        if (k) check_text(k->description), check_text(k->icon_id), check_text(k->target_type);
        break;
    }
    case 7: {
        npc_defs_clear();
        int n = load_npc_json(path, data[0] & 1);
        const NpcDef *d = check_table<NpcDef>(npc_def_get, npc_def_get_by_index, npc_defs_count,
                                              [](const NpcDef *x) -> const char(&)[64] { return x->id; }, n);
        if (d) {
            check_text(d->display_name), check_text(d->ai_type), check_text(d->sprite_base);
            // Each count may equal its limit but not pass it, since code that walks the lists
            // trusts the count.
            CHECK(d->ranged_attack_count <= NPC_RANGED_MAX && d->spell_count <= NPC_SPELLS_MAX);
            CHECK(d->drop_table_count <= NPC_DROPS_MAX && d->shop_item_count <= NPC_SHOP_MAX);
            CHECK(d->patrol_waypoint_count <= NPC_WAYPOINTS_MAX && d->num_actions <= NPC_ACTIONS_MAX);
            CHECK(d->num_sounds <= NPC_SOUNDS_MAX && d->particle_emitter_count <= NPC_EMITTERS_MAX);
        }
        break;
    }
    case 8: {
        quest_defs_clear();
        int n = load_quest_json(path);
        const QuestDef *q = check_table<QuestDef>(quest_def_get, quest_def_get_by_index, quest_defs_count,
                                                  [](const QuestDef *x) -> const char(&)[64] { return x->quest_id; }, n);
        if (q) {
            // Must come before the loop, which uses stage_count to index stages.
            CHECK(q->stage_count <= QUEST_STAGES_MAX && q->item_reward_count <= QUEST_ITEM_REWARDS_MAX);
            for (int i = 0; i < q->stage_count; i++) {
                check_text(q->stages[i].description), check_text(q->stages[i].advances_to);
                CHECK(q->stages[i].required_count >= 1 && q->stages[i].target_radius >= 1);
                // Allows duplicate stage ids as long as the lookup settles on the earlier one: if
                // stages 0 and 2 share an id, looking it up from stage 2 may give 0, but never a
                // later index.
                CHECK(quest_def_stage_index(q, q->stages[i].stage_id) <= i);
            }
        }
        break;
    }
    case 9: {
        recipe_defs_clear();
        int n = load_recipe_json(path);
        const RecipeDef *r = check_table<RecipeDef>(recipe_def_get, recipe_def_get_by_index, recipe_defs_count,
                                                    [](const RecipeDef *x) -> const char(&)[64] { return x->item_id; }, n);
        if (r) {
            CHECK(r->input_count >= 1 && r->input_count <= RECIPE_INPUTS_MAX && r->out_type != ITEM_NONE);
            CHECK(r->out_item_id[0] && r->out_count >= 1);
            /* crafting a loaded recipe on a small inventory: all or nothing */
            static Inventory inv;
            // The inventory is static and keeps its contents between inputs, so it is emptied
            // before each use.
            inventory_init(&inv);
            for (int i = 0; i < r->input_count; i++) inventory_add_item(&inv, ITEM_POTION, r->inputs[i].item_id, 3);
            // Taken after the ingredients are added and before crafting, so it is the state a
            // failed craft must leave untouched. A successful craft is not compared.
            const Inventory before = inv;
            char reason[64];
            if (recipe_try_craft(r, nullptr, &inv, 99, nullptr, reason, sizeof(reason)) != RECIPE_CRAFT_OK)
                CHECK(memcmp(&inv, &before, sizeof(inv)) == 0);
        }
        break;
    }
    case 10: {
        dialog_defs_clear();
        int n = load_dialog_json(path);
        // Dialogs do not go through check_table; the agreement between count, index lookup and id
        // lookup is checked directly here.
        CHECK(dialog_defs_count() == n);
        const DialogDef *d = dialog_def_get_by_index(0);
        if (d) {
            CHECK(dialog_def_get(d->dialog_id) == d && d->node_count <= MAX_NODES_PER_DIALOG);
            for (int i = 0; i < d->node_count; i++) {
                const DialogNode *node = &d->nodes[i];
                // Checked before the responses are walked and before filtering, whose output array
                // has room for MAX_RESPONSES_PER_NODE entries.
                CHECK(node->response_count <= MAX_RESPONSES_PER_NODE);
                for (int j = 0; j < node->response_count; j++) check_text(node->responses[j].condition);
                int out[MAX_RESPONSES_PER_NODE];
                // No quest log, no inventory, level 1: conditions that ask about quests or items
                // have to cope with both being absent.
                const DialogPlayerState ps{nullptr, nullptr, 1};
                CHECK(dialog_filter_responses(node, &ps, out, MAX_RESPONSES_PER_NODE) <= node->response_count);
            }
            const DialogNode *start = dialog_get_start_node(d);
            // The start node must be null or point into this dialog's own used nodes; one past the
            // last is already out.
            CHECK(!start || (start >= d->nodes && start < d->nodes + d->node_count));
        }
        break;
    }
    case 11: {
        /* one file into a caller's record, then saved and read back */
        ParticleEmitterDef e;
        // Zero means success. The record has no initial value, so its fields are read only inside
        // this branch.
        if (particle_emitter_def_load(&e, path) == 0) {
            check_text(e.id), check_text(e.display_name);
            CHECK(e.particle_mode >= 0 && e.particle_mode <= 9);
            std::string out = g_dir + "/saved.json";
            // A save may fail without trapping, but once it reports success the file must load
            // again with the same id and particle limit.
            if (particle_emitter_def_save(&e, out.c_str()) == 0) {
                ParticleEmitterDef back;
                CHECK(particle_emitter_def_load(&back, out.c_str()) == 0);
                CHECK(strcmp(back.id, e.id) == 0 && back.max_particles == e.max_particles);
            }
            // Runs whether or not the save worked, because remove_dir does not know this file and
            // could not remove g_dir with it inside.
            unlink(out.c_str());
        }
        break;
    }
    case 12: {
        static_object_defs_clear();
        int n = load_static_object_json(path);
        const StaticObjectDef *o = check_table<StaticObjectDef>(
            static_object_def_get, static_object_def_get_by_index, static_object_defs_count,
            [](const StaticObjectDef *x) -> const char(&)[64] { return x->object_id; }, n);
        if (o) {
            check_text(o->display_name), check_text(o->sprite_path);
            CHECK(o->footprint_count >= 1 && o->footprint_count <= STATIC_OBJECT_FOOTPRINT_MAX);
            // A wall takes exactly one footprint entry; other objects may have up to the maximum.
            CHECK(!o->is_wall || o->footprint_count == 1);
        }
        break;
    }
    default: {
        /* the input is players/t/type.json */
        asset_root_set_resolver(players_resolver);
        PlayerTypeDef *list = player_type_scan();
        // Reset right after the scan, so no later input of another family has its asset paths sent
        // to the players directory.
        asset_root_set_resolver(nullptr);
        // One entry is expected whatever the bytes are: a malformed type.json must not make the
        // directory t vanish from the list.
        CHECK(list && player_type_count(list) == 1);
        check_text(list[0].display_name);
        // The directory name comes from the tree, not the input, and the display name must be
        // non-empty even when the file supplies none.
        CHECK(strcmp(list[0].dir_name, "t") == 0 && list[0].display_name[0]);
        // The scan hands the list to its caller, so it is freed here, after the last read of its
        // entries.
        player_type_scan_free(list);
        break;
    }
    }
    return 0;
}
