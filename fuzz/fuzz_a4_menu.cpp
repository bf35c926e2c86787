/* Fuzz target: image-menu configuration text through the Allegro-4 layer's
 * menu reader (the entry point that takes the text and loads no picture or
 * sound), section "menu". Every item must have alignments in 0..2, and the
 * number of items must be that of the keys item0, item1, ... present, each
 * with a value, as a walk of the parsed sections in order (a later key or
 * section standing over an earlier one) finds them. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "../src/media/n_allegro_4_private.h"
#include "vaskoro/n_config_file.h"

namespace {

constexpr const char *SECTION = "menu";

/* The items a reader must find: keys item0, item1, ... with a value in the
 * sections named SECTION, up to the first missing. */
int items_expected(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!in) abort();
    int errors = 0;
    CONFIG_FILE *cfg = load_config_file_from_stream(in, "fuzz", &errors);
    fclose(in);
    if (!cfg) abort();
    std::map<std::string, bool> has_value;
    list_foreach(ln, cfg->sections) {
        CONFIG_FILE_SECTION *s = static_cast<CONFIG_FILE_SECTION *>(ln->ptr);
        if (std::string(s->section_name) != SECTION) continue;
        list_foreach(en, s->entry_names) {
            CONFIG_FILE_ENTRY_NAME *e = static_cast<CONFIG_FILE_ENTRY_NAME *>(en->ptr);
            if (e->nb_occurrences == 0) continue;
            const std::string key = std::string(e->name) + std::to_string(e->occurrences[e->nb_occurrences - 1]);
            void *v = nullptr;
            if (!ht_get_ptr(s->entries, key.c_str(), &v)) abort();
            has_value[e->name] = v != nullptr;
        }
    }
    destroy_config_file(&cfg);
    int n = 0;
    for (;;) {
        auto it = has_value.find("item" + std::to_string(n));
        if (it == has_value.end() || !it->second) return n;
        n++;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    LexMenu *menu = _a4_menu_parse(reinterpret_cast<const char *>(data), size, SECTION, 0);
    if (!menu) abort();
    if (menu->nb_items != items_expected(data, size)) abort();
    for (int i = 0; i < menu->nb_items; i++) {
        const LEX_ITEM &it = menu->items[i];
        if (it.h_align < 0 || it.h_align > 2 || it.v_align < 0 || it.v_align > 2) abort();
        if (it.image || it.over || it.sound) abort();
        double r[4];
        if (!_a4_menu_item_rect(menu, i, nullptr, r)) abort();
    }
    if (menu->bg) abort();
    if (lexMenuDestroy(menu) != nullptr) abort();
    return 0;
}
