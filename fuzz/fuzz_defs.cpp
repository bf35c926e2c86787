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

#include "arrow_def.h"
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
std::string g_file;

void remove_dir() {
    unlink(g_file.c_str());
    rmdir(g_dir.c_str());
}

bool write_file(const uint8_t *data, size_t size) {
    if (g_dir.empty()) {
        char tmpl_shm[] = "/dev/shm/vaskoro_fuzz_defs_XXXXXX";
        char tmpl_tmp[] = "/tmp/vaskoro_fuzz_defs_XXXXXX";
        const char *d = mkdtemp(tmpl_shm);
        if (!d) d = mkdtemp(tmpl_tmp);
        if (!d) abort();
        g_dir = d;
        g_file = g_dir + "/def.json";
        atexit(remove_dir);
        set_log_level(LOG_LEVEL_OFF);
    }
    int fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

template <size_t N>
void check_text(const char (&field)[N]) {
    CHECK(memchr(field, '\0', N) != nullptr);
}

/* One family's getters: count 0 or 1, index and id lookups agree. */
template <typename Def, typename Get, typename ByIndex, typename Count, typename IdOf>
const Def *check_table(Get get, ByIndex by_index, Count count, IdOf id_of, int loaded) {
    CHECK(count() == loaded);
    CHECK(get(nullptr) == nullptr && by_index(-1) == nullptr && by_index(count()) == nullptr);
    const Def *d = by_index(0);
    if (!d) return nullptr;
    check_text(id_of(d));
    CHECK(get(id_of(d)) == d);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || !write_file(data + 1, size - 1)) return 0;
    const char *path = g_file.c_str();
    switch (data[0] % 7) {
    case 0: {
        weapon_defs_clear();
        int n = load_weapon_json(path);
        const WeaponDef *w = check_table<WeaponDef>(weapon_def_get, weapon_def_get_by_index, weapon_defs_count,
                                                    [](const WeaponDef *d) -> const char(&)[64] { return d->item_id; }, n);
        if (w) {
            check_text(w->display_name), check_text(w->sprite_base), check_text(w->sfx_attack), check_text(w->sfx_hit);
            CHECK(w->attack_speed > 0.0f && w->level_required >= 0);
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
            if (s->has_status_effect) {
                check_text(s->status_effect_template.effect_key);
                CHECK(s->status_effect_template.effect_key[0] && s->status_effect_template.stack_limit >= 1);
            }
        }
        break;
    }
    default: {
        skill_defs_clear();
        int n = load_skill_json(path);
        const SkillDef *k = check_table<SkillDef>(skill_def_get, skill_def_get_by_index, skill_defs_count,
                                                  [](const SkillDef *d) -> const char(&)[64] { return d->id; }, n);
        if (k) check_text(k->description), check_text(k->icon_id), check_text(k->target_type);
        break;
    }
    }
    return 0;
}
