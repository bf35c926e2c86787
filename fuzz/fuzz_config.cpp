/* Fuzz target: configuration text through the loader's stream entry point,
 * then the writer's text through a second parse (no disk). The second parse
 * must refuse no line and give the same sections, entry names and values,
 * and writing it again must give the same text. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vaskoro/n_config_file.h"

namespace {

/* Parses size bytes of data; NULL when the stream cannot be opened. */
CONFIG_FILE *parse(const void *data, size_t size, int *errors) {
    static char empty[1] = {'\n'};
    FILE *in = size ? fmemopen(const_cast<void *>(data), size, "r") : fmemopen(empty, 1, "r");
    if (!in) return NULL;
    CONFIG_FILE *cfg = load_config_file_from_stream(in, "fuzz", errors);
    fclose(in);
    return cfg;
}

/* Every section with each name's values in order under their keys, from
 * the records: a query by name and occurrence must answer the same after
 * the round trip. */
std::string contents(CONFIG_FILE *cfg) {
    std::string out;
    list_foreach(ln, cfg->sections) {
        CONFIG_FILE_SECTION *s = static_cast<CONFIG_FILE_SECTION *>(ln->ptr);
        out += "[" + std::string(s->section_name) + "]\n";
        list_foreach(en, s->entry_names) {
            CONFIG_FILE_ENTRY_NAME *e = static_cast<CONFIG_FILE_ENTRY_NAME *>(en->ptr);
            for (size_t k = 0; k < e->nb_occurrences; k++) {
                std::string key = std::string(e->name) + std::to_string(e->occurrences[k]);
                void *v = NULL;
                if (!ht_get_ptr(s->entries, key.c_str(), &v)) abort();
                out += std::string(e->name) + "/" + std::to_string(e->occurrences[k]) + "=" +
                       (v ? "<" + std::string(static_cast<char *>(v)) + ">" : "NULL") + "\n";
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int errors = 0;
    CONFIG_FILE *first = parse(data, size, &errors);
    if (!first) abort();
    N_STR *text = config_file_to_nstr(first);
    if (!text) abort();

    int again_errors = 0;
    CONFIG_FILE *second = parse(text->data, text->written, &again_errors);
    if (!second || again_errors != 0) abort();
    if (contents(first) != contents(second)) abort();
    N_STR *text2 = config_file_to_nstr(second);
    if (!text2 || text2->written != text->written || memcmp(text2->data, text->data, text->written) != 0) abort();

    free_nstr_nolog(&text2);
    free_nstr_nolog(&text);
    destroy_config_file(&second);
    destroy_config_file(&first);
    return 0;
}
