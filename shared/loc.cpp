/* Localisation: locale files in, flat key -> text tables out; lookups walk
 * active, English, auxiliary; the plural rule is a tiny expression over n
 * read left to right with one cursor. */
#include "loc.h"

#include <cjson/cJSON.h>
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asset_root.h"
#include "content_file.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_hash.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

// Turns text keys into translated strings and picks plural forms. loc_init first clears the shared
// g_loc, then reads English and, when another language is asked for, that language's file as the
// active table; an auxiliary table can be added afterwards. Files pass from content_read_file
// through the JSON parser into a hash table, and the active language's _meta block also sets the
// font and the plural rule. Lookups try the tables in a fixed order and mostly fall back to the
// key itself. Plural lookups first run the rule over n to get a form number, which is appended to
// the key.
static const char LOC_DEFAULT_LANG[] = "en";
static const char LOC_DEFAULT_RULE[] = "n != 1";
static const int LOC_DEFAULT_NPLURALS = 2;
/* "<key>.<index>" of a plural lookup; longer keys are cut. */
static const size_t LOC_PLURAL_KEY_MAX = 288;
/* File names loc_available considers: "x.json" up to a 15-character code. */
static const size_t LOC_LIST_NAME_MIN = 6, LOC_LIST_NAME_MAX = 20;

namespace {

// The one process-wide state. Each table pointer may be null, and loc_lookup skips those. The
// tables belong to this struct and are released through loc_shutdown, or loc_load_aux for aux.
struct LocState {
    char lang[LOC_CODE_MAX];
    HASH_TABLE *english;
    // Stays null when the language is English or its file failed to load; lookups then start at
    // the English table.
    HASH_TABLE *active;
    HASH_TABLE *aux;
    char font[LOC_FONT_MAX];
    char rule[LOC_RULE_MAX];
    int nplurals;
    // Read only by loc_str, which ignores the tables until loc_init has succeeded; the other
    // lookups just find nothing in null tables.
    int initialised;
};

// The same defaults loc_shutdown restores, so plural choice works before loc_init. Keep the two in
// step.
LocState g_loc = {"en", nullptr, nullptr, nullptr, "", "n != 1", 2, 0};

} // namespace

/* ------------------------------------------------------------------ */
/* plural rules                                                        */

namespace {

/* One rule, one cursor; every level returns its value and leaves the cursor
 * after what it understood. */
struct PluralParser {
    // Borrowed, zero-terminated rule text. Each level looks at p[1] only after p[0] matched an
    // operator character, so the cursor never passes the terminator.
    const char *p;
    int64_t n;

    void blanks() {
        while (*p == ' ' || *p == '\t') p++;
    }
    // Loosest level; each level calls the next tighter one for its operands. Both branches are
    // always parsed, because the cursor has to pass the one not chosen. Recursing for the last
    // branch makes chains group to the right: "n == 1 ? 0 : n < 5 ? 1 : 2" with n = 3 has cond 0,
    // and the inner ternary gives 1.
    int64_t ternary() {
        int64_t cond = logical_or();
        blanks();
        if (*p != '?') return cond;
        p++;
        int64_t a = ternary();
        blanks();
        if (*p == ':') p++;
        int64_t b = ternary();
        return cond ? a : b;
    }
    int64_t logical_or() {
        int64_t a = logical_and();
        for (;;) {
            blanks();
            if (p[0] != '|' || p[1] != '|') return a;
            p += 2;
            // The right side is parsed into its own variable before the test. Written as a ||
            // logical_and(), a true left side would skip the call and leave the cursor in front of
            // unread text. logical_and does the same for a false left side.
            int64_t b = logical_and();
            a = (a || b) ? 1 : 0;
        }
    }
    int64_t logical_and() {
        int64_t a = equality();
        for (;;) {
            blanks();
            if (p[0] != '&' || p[1] != '&') return a;
            p += 2;
            int64_t b = equality();
            a = (a && b) ? 1 : 0;
        }
    }
    int64_t equality() {
        int64_t a = relational();
        for (;;) {
            blanks();
            bool eq = p[0] == '=' && p[1] == '=';
            bool ne = p[0] == '!' && p[1] == '=';
            if (!eq && !ne) return a;
            p += 2;
            int64_t b = relational();
            // One expression serves both operators: for "==" eq is true and the result is a == b;
            // for "!=" eq is false and the result is inverted. With "n != 1" and n = 1, a == b is
            // true, eq is false, so the value is 0.
            a = ((a == b) == eq) ? 1 : 0;
        }
    }
    // Comparisons chain as in C, each result feeding the next: "1 < n < 5" with n = 7 becomes 1 <
    // 5, which is 1.
    int64_t relational() {
        int64_t a = modulo();
        for (;;) {
            blanks();
            if (*p != '<' && *p != '>') return a;
            bool less = *p == '<';
            bool or_equal = p[1] == '=';
            p += or_equal ? 2 : 1;
            int64_t b = modulo();
            if (less)
                a = (or_equal ? a <= b : a < b) ? 1 : 0;
            else
                a = (or_equal ? a >= b : a > b) ? 1 : 0;
        }
    }
    // A negative n keeps its sign here, as in C++: -3 % 10 is -3. loc_plural_index turns a
    // negative outcome into form 0.
    int64_t modulo() {
        int64_t a = operand();
        for (;;) {
            blanks();
            if (*p != '%') return a;
            p++;
            int64_t b = operand();
            /* Values are never INT64_MIN (no minus, n is 32-bit), so only a
             * zero divisor needs a rule of its own. */
            a = b == 0 ? 0 : a % b;
        }
    }
    int64_t operand() {
        blanks();
        if (*p == '(') {
            p++;
            int64_t v = ternary();
            blanks();
            if (*p == ')') p++;
            return v;
        }
        if (*p == '!') {
            p++;
            // Negation takes just the next operand, so it binds tighter than %: "!n % 2" is (!n) %
            // 2.
            return operand() ? 0 : 1;
        }
        if (*p == 'n') {
            p++;
            return n;
        }
        if (*p >= '0' && *p <= '9') {
            /* A long digit run saturates instead of overflowing. */
            int64_t v = 0;
            for (; *p >= '0' && *p <= '9'; p++) {
                int d = *p - '0';
                // The limit is checked before multiplying, so v * 10 + d cannot overflow. Once
                // saturated, v stays at INT64_MAX while the loop still consumes the remaining
                // digits.
                v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
            }
            return v;
        }
        // Anything unknown, including the end of the text, counts as 0 and leaves the cursor in
        // place. Parsing still ends, since every loop consumes an operator before asking for
        // another operand.
        return 0;
    }
};

} // namespace

// Evaluates one expression and ignores text left after it. A null or empty rule gives 0.
int64_t loc_plural_eval(const char *rule, int n) {
    if (!rule) return 0;
    PluralParser parser{rule, n};
    return parser.ternary();
}

// Form number for n under the current rule, kept within 0 .. nplurals - 1: a rule yielding 4 with
// nplurals 2 gives form 1.
int loc_plural_index(int n) {
    // An empty rule would evaluate to 0 for every n, so the default rule is applied directly
    // instead.
    if (!g_loc.rule[0]) return n != 1 ? 1 : 0;
    int64_t v = loc_plural_eval(g_loc.rule, n);
    if (v < 0) v = 0;
    if (g_loc.nplurals > 0 && v >= g_loc.nplurals) v = g_loc.nplurals - 1;
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

/* ------------------------------------------------------------------ */
/* tables                                                              */

static void copy_text(char *dst, size_t dst_sz, const char *src) { snprintf(dst, dst_sz, "%s", src); }

// Builds a table the caller then owns, or returns null. With read_meta set it also writes the
// font, rule and form count into g_loc, so set it only for the language being made active. Both
// failure exits come before the loop, so a failed load leaves those settings untouched. A root
// that is not an object gives an empty table, not a failure.
HASH_TABLE *loc_table_from_text(const char *text, size_t len, const char *source, int read_meta) {
    if (!source) source = "(text)";
    cJSON *root = text ? json_parse_c_locale(text, len) : nullptr;
    if (!root) {
        n_log(LOG_ERR, "loc: cannot parse %s", source);
        return nullptr;
    }
    HASH_TABLE *table = new_ht(LOC_TABLE_BUCKETS);
    if (!table) {
        cJSON_Delete(root);
        return nullptr;
    }
    int count = 0;
    for (cJSON *item = cJSON_IsObject(root) ? root->child : nullptr; item; item = item->next) {
        if (!item->string) continue;
        if (strcmp(item->string, "_meta") == 0) {
            if (!read_meta) continue;
            const cJSON *font = cJSON_GetObjectItemCaseSensitive(item, "font");
            const cJSON *rule = cJSON_GetObjectItemCaseSensitive(item, "plural_rule");
            const cJSON *nplurals = cJSON_GetObjectItemCaseSensitive(item, "nplurals");
            if (cJSON_IsString(font)) copy_text(g_loc.font, sizeof(g_loc.font), font->valuestring);
            if (cJSON_IsString(rule)) copy_text(g_loc.rule, sizeof(g_loc.rule), rule->valuestring);
            // The range is tested on the double, because casting one too large for int is
            // undefined. Unlike font and rule, which keep their old value when missing, the form
            // count goes back to 2.
            g_loc.nplurals = (cJSON_IsNumber(nplurals) && nplurals->valuedouble > 0)
                                 ? (nplurals->valuedouble >= INT32_MAX ? INT32_MAX
                                                                       : static_cast<int>(nplurals->valuedouble))
                                 : LOC_DEFAULT_NPLURALS;
            /* A fraction such as 0.5 is greater than 0 but no form count. */
            if (g_loc.nplurals <= 0) g_loc.nplurals = LOC_DEFAULT_NPLURALS;
            continue;
        }
        if (!cJSON_IsString(item)) continue;
        if (ht_put_string(table, item->string, item->valuestring)) count++;
    }
    cJSON_Delete(root);
    n_log(LOG_INFO, "loc: loaded %d strings from %s", count, source);
    return table;
}

/* The language files live in the packaged tree, wherever the program found it. */
static std::string locale_dir(void) { return std::string(asset_root_package_dir()) + "/locale/"; }

static std::string locale_path(const char *code) { return locale_dir() + code + ".json"; }

static HASH_TABLE *loc_load_table(const char *code, int read_meta) {
    std::string path = locale_path(code);
    std::string text;
    if (!content_read_file(path.c_str(), LOC_FILE_MAX, &text)) {
        n_log(LOG_ERR, "loc: cannot read %s", path.c_str());
        return nullptr;
    }
    return loc_table_from_text(text.data(), text.size(), path.c_str(), read_meta);
}

void loc_shutdown(void) {
    if (g_loc.english) destroy_ht(&g_loc.english);
    if (g_loc.active) destroy_ht(&g_loc.active);
    if (g_loc.aux) destroy_ht(&g_loc.aux);
    copy_text(g_loc.lang, sizeof(g_loc.lang), LOC_DEFAULT_LANG);
    g_loc.font[0] = '\0';
    copy_text(g_loc.rule, sizeof(g_loc.rule), LOC_DEFAULT_RULE);
    g_loc.nplurals = LOC_DEFAULT_NPLURALS;
    g_loc.initialised = 0;
}

// Starts from a full reset, which also drops the auxiliary table, so loc_load_aux has to follow
// this call. Returns 0 when the requested language or English loaded.
int loc_init(const char *lang) {
    loc_shutdown();
    copy_text(g_loc.lang, sizeof(g_loc.lang), (lang && lang[0]) ? lang : LOC_DEFAULT_LANG);
    bool english = strcmp(g_loc.lang, LOC_DEFAULT_LANG) == 0;
    // English _meta is read only when English is the requested language. If another language fails
    // to load, the defaults set by loc_shutdown stay in force, while g_loc.lang keeps the
    // requested code.
    g_loc.english = loc_load_table(LOC_DEFAULT_LANG, english ? 1 : 0);
    if (!english) {
        g_loc.active = loc_load_table(g_loc.lang, 1);
        if (g_loc.active) {
            g_loc.initialised = 1;
            return 0;
        }
        n_log(LOG_WARNING, "loc: locale '%s' unavailable, falling back to English", g_loc.lang);
    }
    if (!g_loc.english) return -1;
    g_loc.initialised = 1;
    return 0;
}

int loc_reload(const char *lang) { return loc_init(lang); }

// Replaces the previous auxiliary table. Its _meta is skipped, so the active language's font and
// plural rule survive.
int loc_load_aux(const char *name) {
    if (g_loc.aux) destroy_ht(&g_loc.aux);
    if (!name || !name[0]) return -1;
    g_loc.aux = loc_load_table(name, 0);
    return g_loc.aux ? 0 : -1;
}

/* ------------------------------------------------------------------ */
/* lookups                                                             */

static const char *loc_lookup(const char *key) {
    if (!key) return nullptr;
    // Order is priority: a key present in several tables takes the active language's text, and the
    // auxiliary table only fills gaps.
    for (HASH_TABLE *table : {g_loc.active, g_loc.english, g_loc.aux}) {
        char *text = nullptr;
        if (table && ht_get_string(table, key, &text) && text) return text;
    }
    return nullptr;
}

const char *loc(const char *key) {
    if (!key) return "";
    const char *text = loc_lookup(key);
    return text ? text : key;
}

const char *loc_str(const char *key, const char *english) {
    if (g_loc.initialised) {
        const char *text = loc_lookup(key);
        if (text) return text;
    }
    if (english) return english;
    return key ? key : "";
}

// Leaves buf as it was when the key has no text, so a caller can put its default there first.
// Longer text is cut to fit.
void loc_apply(char *buf, size_t buf_sz, const char *key) {
    if (!buf || buf_sz == 0 || !key) return;
    const char *text = loc_lookup(key);
    if (!text || text == buf) return;
    snprintf(buf, buf_sz, "%s", text);
}

// Tries "<key>.<form>" in all tables, then the bare key, then returns the key: "items" with n = 3
// under "n != 1" asks for "items.1" first. The form number comes from the active rule even when
// the text is found in the English table.
const char *loc_plural(const char *key, int n) {
    if (!key) return "";
    char form[LOC_PLURAL_KEY_MAX];
    snprintf(form, sizeof(form), "%s.%d", key, loc_plural_index(n));
    const char *text = loc_lookup(form);
    if (!text) text = loc_lookup(key);
    return text ? text : key;
}

const char *loc_active_lang(void) { return g_loc.lang; }

const char *loc_active_font(void) { return g_loc.font; }

/* ------------------------------------------------------------------ */
/* the language list                                                   */

static void language_name(const char *code, char *name, size_t name_sz) {
    // The code is stored first, so any failure below still leaves a usable name. The cJSON calls
    // accept the null root of a failed parse.
    copy_text(name, name_sz, code);
    std::string text;
    if (!content_read_file(locale_path(code).c_str(), LOC_FILE_MAX, &text)) return;
    cJSON *root = json_parse_c_locale(text.data(), text.size());
    const cJSON *meta = cJSON_GetObjectItemCaseSensitive(root, "_meta");
    const cJSON *lang_name = cJSON_GetObjectItemCaseSensitive(meta, "lang_name");
    if (cJSON_IsString(lang_name) && lang_name->valuestring[0]) copy_text(name, name_sz, lang_name->valuestring);
    cJSON_Delete(root);
}

int loc_available(char codes[][LOC_CODE_MAX], char names[][LOC_NAME_MAX], int max) {
    __n_assert(codes, return 0);
    __n_assert(names, return 0);
    DIR *dir = opendir(locale_dir().c_str());
    if (!dir) return 0;
    int count = 0;
    struct dirent *ent;
    // The count is tested first, so a full list, or a max of 0, reads no entry. Results come in
    // directory order, unsorted.
    while (count < max && (ent = readdir(dir)) != nullptr) {
        size_t len = strlen(ent->d_name);
        // The minimum length also keeps len - 5 below inside the name and the code non-empty:
        // "fr.json" has length 7 and gives "fr".
        if (len < LOC_LIST_NAME_MIN || len > LOC_LIST_NAME_MAX) continue;
        if (strcmp(ent->d_name + len - 5, ".json") != 0 || strncmp(ent->d_name, "editor", 6) == 0) continue;
        char code[LOC_CODE_MAX];
        snprintf(code, sizeof(code), "%.*s", static_cast<int>(len - 5), ent->d_name);
        copy_text(codes[count], LOC_CODE_MAX, code);
        language_name(code, names[count], LOC_NAME_MAX);
        count++;
    }
    closedir(dir);
    return count;
}
