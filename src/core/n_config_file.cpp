/* Sectioned configuration files: lines from a stream become sections of
 * numbered entries (bad lines logged, counted and skipped), queries read
 * them back, and the writer turns them into text the loader reads back as
 * the same contents, replaced on disk in one rename. */
#include "vaskoro/n_config_file.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "vaskoro/n_file.h"
#include "vaskoro/n_pcre.h"

/* Splits an entry line at its first '=': group 1 the name with the '=',
 * group 2 the raw value. */
static const char *const ENTRY_PATTERN = "(.*?=)(.*)";
/* Permissions of a written file: it may hold secrets. */
static const int CONFIG_FILE_MODE = 0600;

static void count_error(int *errors) {
    if (errors) (*errors)++;
}

/* The table key of the k-th occurrence of name. */
static std::string entry_key(const char *name, size_t k) { return std::string(name) + std::to_string(k); }

void free_no_null(void *ptr) {
    if (ptr) free(ptr);
}

static void destroy_entry_name(void *ptr) {
    CONFIG_FILE_ENTRY_NAME *e = static_cast<CONFIG_FILE_ENTRY_NAME *>(ptr);
    if (!e) return;
    free(e->name);
    free(e->occurrences);
    free(e);
}

void destroy_config_file_section(void *ptr) {
    CONFIG_FILE_SECTION *section = static_cast<CONFIG_FILE_SECTION *>(ptr);
    if (!section) return;
    free(section->section_name);
    if (section->entries) destroy_ht(&section->entries);
    if (section->entry_index) destroy_ht(&section->entry_index);
    if (section->entry_names) list_destroy(&section->entry_names);
    free(section->entry_order);
    free(section);
}

/* A section record with its tables; NULL when something could not be made
 * (the caller logs what, as its messages differ). */
static CONFIG_FILE_SECTION *new_section(const char *name, const char **failed) {
    CONFIG_FILE_SECTION *section = NULL;
    Malloc(section, CONFIG_FILE_SECTION, 1);
    if (!section) {
        *failed = "record";
        return NULL;
    }
    section->section_name = strdup(name);
    if (!section->section_name) {
        *failed = "name";
        destroy_config_file_section(section);
        return NULL;
    }
    section->entries = new_ht(CONFIG_FILE_SECTION_BUCKETS);
    section->entry_index = new_ht(CONFIG_FILE_SECTION_BUCKETS);
    section->entry_names = new_generic_list(MAX_LIST_ITEMS);
    if (!section->entries || !section->entry_index || !section->entry_names) {
        *failed = "table";
        destroy_config_file_section(section);
        return NULL;
    }
    return section;
}

/* ======================= loading ======================= */

/* Works out the value of a trimmed-off raw value in place. Sets *value to
 * the value or NULL (empty); false when the line must be refused for a
 * closing quote without an opening one. */
static bool parse_value(char *raw, char **value) {
    *value = NULL;
    char *v = trim_nocopy(raw);
    if (!*v) return true;
    /* From the end: comments are cut, and the last quote closes the value. */
    char delim = 0;
    for (size_t j = strlen(v); j-- > 0;) {
        if (v[j] == '#' || v[j] == ';') {
            v[j] = '\0';
        } else if (v[j] == '"' || v[j] == '\'') {
            delim = v[j];
            v[j] = '\0';
            break;
        }
    }
    v = trim_nocopy(v);
    if (!*v) return true;
    /* From the start: a comment before the opening quote ends the value; the
     * first quote of the closing kind opens it. */
    for (char *q = v; *q; q++) {
        if (*q == '#' || *q == ';') {
            *q = '\0';
            break;
        }
        if (delim && *q == delim) {
            char *inner = q + 1;
            size_t len = strlen(inner);
            while (len > 0 && isspace(static_cast<unsigned char>(inner[len - 1]))) inner[--len] = '\0';
            if (len) *value = inner;
            return true;
        }
    }
    v = trim_nocopy(v);
    if (!*v) return true;
    if (delim) return false;
    *value = v;
    return true;
}

/* Stores value (copied; NULL stays NULL) as the next occurrence of name in
 * section. False on allocation failure (logged). */
static bool store_entry(CONFIG_FILE_SECTION *section, const char *name, const char *value) {
    void *found = NULL;
    CONFIG_FILE_ENTRY_NAME *e = NULL;
    if (ht_get_ptr(section->entry_index, name, &found)) {
        e = static_cast<CONFIG_FILE_ENTRY_NAME *>(found);
    } else {
        Malloc(e, CONFIG_FILE_ENTRY_NAME, 1);
        if (!e) return false;
        e->name = strdup(name);
        if (!e->name || !list_push(section->entry_names, e, destroy_entry_name)) {
            n_log(LOG_ERR, "couldn't record entry name %s", name);
            destroy_entry_name(e);
            return false;
        }
        if (!ht_put_ptr(section->entry_index, name, e, NULL, NULL)) return false;
    }
    if (e->nb_occurrences == e->max_occurrences) {
        size_t wanted = e->max_occurrences ? e->max_occurrences * 2 : 1;
        int ok = FALSE;
        Realloc(e->occurrences, size_t, wanted, ok);
        if (!ok) return false;
        e->max_occurrences = wanted;
    }
    if (section->nb_entries == section->max_entries) {
        size_t wanted = section->max_entries ? section->max_entries * 2 : CONFIG_FILE_SECTION_BUCKETS;
        int ok = FALSE;
        Realloc(section->entry_order, CONFIG_FILE_ENTRY_REF, wanted, ok);
        if (!ok) return false;
        section->max_entries = wanted;
    }
    /* Keys are never removed, so this name's next free key lies past its
     * last one. */
    size_t k = e->nb_occurrences ? e->occurrences[e->nb_occurrences - 1] + 1 : 0;
    std::string key = entry_key(name, k);
    while (ht_get_node(section->entries, key.c_str())) key = entry_key(name, ++k);
    char *copy = NULL;
    if (value && !(copy = strdup(value))) {
        n_log(LOG_ERR, "couldn't strdup( %s )", value);
        return false;
    }
    if (!ht_put_ptr(section->entries, key.c_str(), copy, free_no_null, NULL)) {
        free(copy);
        return false;
    }
    e->occurrences[e->nb_occurrences++] = k;
    section->entry_order[section->nb_entries++] = CONFIG_FILE_ENTRY_REF{e, k};
    return true;
}

/* A "[name]" line: appends its section and makes it current, or logs and
 * counts why not (the current section then stays, except after a failed
 * allocation, which leaves none). */
static void parse_header(CONFIG_FILE *cfg, char *line, size_t line_no, const char *name, int *errors,
                         CONFIG_FILE_SECTION **current) {
    char *end = strchr(line, ']');
    if (!end) {
        n_log(LOG_ERR, "coulnd't find end of section at line %zu of %s (string:%s)", line_no, name, line);
        count_error(errors);
        return;
    }
    *end = '\0';
    char *section_name = trim_nocopy(line + 1);
    if (!*section_name) {
        n_log(LOG_ERR, "section without name at line %zu", line_no);
        count_error(errors);
        return;
    }
    const char *failed = NULL;
    CONFIG_FILE_SECTION *section = new_section(section_name, &failed);
    if (section && !list_push(cfg->sections, section, destroy_config_file_section)) {
        destroy_config_file_section(section);
        section = NULL;
        failed = "table";
    }
    if (!section) {
        if (strcmp(failed, "table") == 0)
            n_log(LOG_ERR, "error creating [%s] hash table of size %d", section_name, CONFIG_FILE_SECTION_BUCKETS);
        else
            n_log(LOG_ERR, "couldn't duplicate %s", section_name);
        count_error(errors);
    }
    *current = section;
}

/* A "name = value" line into the current section (the default one when
 * there is none). */
static void parse_entry(CONFIG_FILE *cfg, N_PCRE *re, char *line, size_t line_no, const char *name,
                        int *errors, CONFIG_FILE_SECTION **current) {
    if (!*current) {
        *current = static_cast<CONFIG_FILE_SECTION *>(cfg->sections->start->ptr);
        n_log(LOG_DEBUG, "No section, setting __DEFAULT__ starting line %zu of %s (string:%s)", line_no, name, line);
    }
    if (!npcre_match_capture(line, re) || re->captured < 3) {
        n_log(LOG_ERR, "couldn't find entry separator '=' at line %zu of %s (string:%s)", line_no, name, line);
        count_error(errors);
        return;
    }
    /* The captures belong to the pattern: copy them before the next line. */
    std::string entry_name(reinterpret_cast<char *>(re->match_list[1]));
    entry_name.pop_back(); /* the '=' */
    char raw[CONFIG_FILE_LINE_SIZE];
    snprintf(raw, sizeof raw, "%s", reinterpret_cast<char *>(re->match_list[2]));

    std::string trimmed(trim_nocopy(entry_name.data()));
    if (trimmed.empty()) {
        n_log(LOG_ERR, "couldn't find entry name at line %zu of %s (string:%s)", line_no, name, line);
        count_error(errors);
        return;
    }
    char *value = NULL;
    if (!parse_value(raw, &value)) {
        n_log(LOG_ERR, "Only one delimiter found at line %zu of %s (string:%s)", line_no, name, line);
        count_error(errors);
        return;
    }
    if (!store_entry(*current, trimmed.c_str(), value)) count_error(errors);
}

CONFIG_FILE *load_config_file_from_stream(FILE *in, const char *name, int *errors) {
    __n_assert(in, return NULL);
    __n_assert(name, return NULL);
    N_PCRE *re = npcre_new(const_cast<char *>(ENTRY_PATTERN), 0);
    if (!re) {
        count_error(errors);
        return NULL;
    }
    CONFIG_FILE *cfg = NULL;
    Malloc(cfg, CONFIG_FILE, 1);
    if (!cfg) {
        count_error(errors);
        npcre_delete(&re);
        return NULL;
    }
    cfg->filename = strdup(name);
    cfg->sections = new_generic_list(MAX_LIST_ITEMS);
    const char *failed = NULL;
    CONFIG_FILE_SECTION *default_section = NULL;
    if (!cfg->filename) {
        n_log(LOG_ERR, "couldn't strdup( %s )", name);
    } else if (cfg->sections) {
        default_section = new_section(CONFIG_FILE_DEFAULT_SECTION, &failed);
        if (!default_section) {
            if (strcmp(failed, "record") == 0)
                n_log(LOG_ERR, "couldn't allocate default_section");
            else if (strcmp(failed, "name") == 0)
                n_log(LOG_ERR, "couldn't allocate default_section name");
            else
                n_log(LOG_ERR, "error creating hash table of size %d for default_section", CONFIG_FILE_SECTION_BUCKETS);
        } else if (!list_push(cfg->sections, default_section, destroy_config_file_section)) {
            destroy_config_file_section(default_section);
            default_section = NULL;
        }
    }
    if (!default_section) {
        count_error(errors);
        destroy_config_file(&cfg);
        npcre_delete(&re);
        return NULL;
    }

    CONFIG_FILE_SECTION *current = NULL;
    char buffer[CONFIG_FILE_LINE_SIZE];
    size_t line_no = 0;
    while (nfgets(buffer, sizeof buffer, in)) {
        line_no++;
        char *line = trim_nocopy(buffer);
        if (!*line || *line == '#' || *line == ';') continue;
        if (*line == '[')
            parse_header(cfg, line, line_no, name, errors, &current);
        else
            parse_entry(cfg, re, line, line_no, name, errors, &current);
    }
    if (ferror(in)) {
        n_log(LOG_ERR, "couldn't read EOF for %s", name);
        count_error(errors);
    }
    npcre_delete(&re);
    return cfg;
}

CONFIG_FILE *load_config_file(char *filename, int *errors) {
    __n_assert(filename, return NULL);
    int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        n_log(LOG_ERR, "Unable to open %s: %s", filename, N_ERRTEXT(errno).str);
        count_error(errors);
        return NULL;
    }
    FILE *in = fdopen(fd, "r");
    if (!in) {
        n_log(LOG_ERR, "fdopen failed for %s (fd=%d): %s", filename, fd, N_ERRTEXT(errno).str);
        close(fd);
        count_error(errors);
        return NULL;
    }
    CONFIG_FILE *cfg = load_config_file_from_stream(in, filename, errors);
    fclose(in);
    return cfg;
}

/* ======================= writing ======================= */

/* Whether the loader would read value back as something else when written
 * bare: it trims blanks, cuts at '#' or ';' and takes quotes as delimiters.
 * In double quotes it keeps everything, as it takes the last quote as the
 * closing one. */
static bool needs_quotes(const char *value) {
    return isspace(static_cast<unsigned char>(value[0])) || strpbrk(value, "#;\"'") != NULL;
}

/* The section's entries in the order they were read: a name's key number
 * depends on the keys other names took before it ("a1" read between the
 * fifth and sixth "a" takes a10, which pushes the eleventh "a" to a11), so
 * only that order gives every value its key back on the next load. */
static bool append_section(N_STR **out, CONFIG_FILE_SECTION *section, bool with_header) {
    if (with_header && !nstrprintf_cat_ex(out, "[%s]\n", section->section_name)) return false;
    for (size_t i = 0; i < section->nb_entries; i++) {
        const CONFIG_FILE_ENTRY_REF *ref = &section->entry_order[i];
        const char *name = ref->name->name;
        void *stored = NULL;
        ht_get_ptr(section->entries, entry_key(name, ref->key_number).c_str(), &stored);
        const char *value = static_cast<const char *>(stored);
        N_STR *done = NULL;
        if (!value)
            done = nstrprintf_cat_ex(out, "%s=\n", name);
        else if (needs_quotes(value))
            done = nstrprintf_cat_ex(out, "%s=\"%s\"\n", name, value);
        else
            done = nstrprintf_cat_ex(out, "%s=%s\n", name, value);
        if (!done) return false;
    }
    return true;
}

N_STR *config_file_to_nstr(CONFIG_FILE *cfg_file) {
    __n_assert(cfg_file, return NULL);
    N_STR *out = new_nstr(CONFIG_FILE_LINE_SIZE);
    if (!out) return NULL;
    if (!cfg_file->sections) {
        n_log(LOG_ERR, "No config file for %s", n_or_null(cfg_file->filename));
        return out;
    }
    bool first = true;
    list_foreach(ln, cfg_file->sections) {
        /* Only the first section is the default one; a later section of that
         * name came from its own header and gets it back. */
        if (!append_section(&out, static_cast<CONFIG_FILE_SECTION *>(ln->ptr), !first)) {
            n_log(LOG_ERR, "couldn't build the text of %s", n_or_null(cfg_file->filename));
            free_nstr_nolog(&out);
            return NULL;
        }
        first = false;
    }
    return out;
}

int write_config_file(CONFIG_FILE *cfg_file, char *filename) {
    __n_assert(cfg_file, return FALSE);
    __n_assert(filename, return FALSE);
    N_STR *text = config_file_to_nstr(cfg_file);
    if (!text) return FALSE;
    /* Written aside and renamed: a full disk leaves the old file whole. */
    int ok = n_file_write_atomic(filename, reinterpret_cast<const unsigned char *>(text->data), text->written,
                                 CONFIG_FILE_MODE);
    if (!ok) n_log(LOG_ERR, "Unable to write '%s'", filename);
    free_nstr_nolog(&text);
    return ok;
}

/* ======================= queries ======================= */

size_t get_nb_config_file_sections(CONFIG_FILE *cfg_file, const char *section_name) {
    __n_assert(cfg_file, return 0);
    __n_assert(cfg_file->sections, return 0);
    size_t n = 0;
    list_foreach(ln, cfg_file->sections) {
        const CONFIG_FILE_SECTION *s = static_cast<CONFIG_FILE_SECTION *>(ln->ptr);
        if (!section_name || strcmp(s->section_name, section_name) == 0) n++;
    }
    return n;
}

/* The position-th section named name, or NULL. */
static CONFIG_FILE_SECTION *find_section(CONFIG_FILE *cfg_file, const char *name, size_t position) {
    list_foreach(ln, cfg_file->sections) {
        CONFIG_FILE_SECTION *s = static_cast<CONFIG_FILE_SECTION *>(ln->ptr);
        if (strcmp(s->section_name, name) != 0) continue;
        if (position == 0) return s;
        position--;
    }
    return NULL;
}

size_t get_nb_config_file_sections_entries(CONFIG_FILE *cfg_file, const char *section_name,
                                           size_t section_position, char *entry) {
    __n_assert(cfg_file, return 0);
    __n_assert(cfg_file->sections, return 0);
    __n_assert(section_name, return 0);
    __n_assert(entry, return 0);
    CONFIG_FILE_SECTION *s = find_section(cfg_file, section_name, section_position);
    if (!s) return 0;
    size_t k = 0;
    while (ht_get_node(s->entries, entry_key(entry, k).c_str())) k++;
    return k;
}

char *get_config_section_value(CONFIG_FILE *cfg_file, char *section_name, size_t section_position,
                               char *entry, size_t entry_position) {
    __n_assert(cfg_file, return NULL);
    __n_assert(cfg_file->sections, return NULL);
    __n_assert(section_name, return NULL);
    __n_assert(entry, return NULL);
    if (section_position >= cfg_file->sections->nb_items) {
        n_log(LOG_DEBUG, "section_position (%zu) is higher than the number of item in list (%zu)", section_position,
              cfg_file->sections->nb_items);
        return NULL;
    }
    CONFIG_FILE_SECTION *s = find_section(cfg_file, section_name, section_position);
    if (!s) {
        n_log(LOG_ERR, "section %s not found", section_name);
        return NULL;
    }
    void *value = NULL;
    if (!ht_get_ptr(s->entries, entry_key(entry, entry_position).c_str(), &value)) return NULL;
    return static_cast<char *>(value);
}

int destroy_config_file(CONFIG_FILE **cfg_file) {
    __n_assert(cfg_file && (*cfg_file), return FALSE);
    free((*cfg_file)->filename);
    if ((*cfg_file)->sections) list_destroy(&(*cfg_file)->sections);
    free(*cfg_file);
    *cfg_file = NULL;
    return TRUE;
}
