/* Localisation: every text a player sees is looked up by key in the active
 * language's table, then the English one, then an auxiliary one, with the
 * English text at the call site as the last fallback; plus the language's
 * font name and its plural rule. Process-wide, one thread. Texts returned
 * stay valid until the next loc_init, loc_reload or loc_shutdown (auxiliary
 * texts: until the next loc_load_aux). */
#ifndef VASKORO_SHARED_LOC_H
#define VASKORO_SHARED_LOC_H

#include <stddef.h>
#include <stdint.h>

struct HASH_TABLE;

/* Locale files "<packaged tree>/locale/<code>.json": the packaged tree of
 * asset_root_package_dir (asset_root.h), not the download cache. This is
 * their place while that tree is the default one below the working
 * directory. */
#define LOC_DIR "assets/locale/"
#define LOC_CODE_MAX 16     /* code buffer: at most 15 characters */
#define LOC_NAME_MAX 64     /* display name buffer: at most 63 characters */
#define LOC_FONT_MAX 256
#define LOC_RULE_MAX 128    /* plural rule: at most 127 characters */
#define LOC_FILE_MAX (32u * 1024u * 1024u)
#define LOC_TABLE_BUCKETS 16384

/* Resets the module, then loads English and the language `lang` (NULL or
 * empty: "en") with its "_meta". 0 when at least one table loaded; a missing
 * language logs a warning and serves English with the rule "n != 1". -1
 * when no table loaded. */
int loc_init(const char *lang);
/* The same as loc_init, for a language switch at run time. */
int loc_reload(const char *lang);
/* Frees every table and puts the state back to its start values. */
void loc_shutdown(void);
/* Replaces the auxiliary table by "assets/locale/<name>.json" (its "_meta"
 * is not read). 0, or -1 for a NULL or empty name or a file that does not
 * load (the auxiliary table is then none). */
int loc_load_aux(const char *name);

/* The translation of key, else key itself; "" for NULL. Works before init. */
const char *loc(const char *key);
/* Once initialised the translation when there is one; otherwise english
 * when not NULL, else key, else "". Cannot fail. */
const char *loc_str(const char *key, const char *english);
/* Overwrites buf (cut to buf_sz, NUL-terminated) with the translation of key
 * when there is one and it is not buf itself; otherwise buf is unchanged. */
void loc_apply(char *buf, size_t buf_sz, const char *key);
/* The text of "<key>.<index>" for the plural index of n, else of key, else
 * key itself; "" for NULL. Works before init. */
const char *loc_plural(const char *key, int n);
/* The plural form index of n under the active rule: negative results give 0
 * and results past the form count give the last form. Cannot fail. */
int loc_plural_index(int n);
/* The active language code; the active font name ("" when none). */
const char *loc_active_lang(void);
const char *loc_active_font(void);
/* Lists the installed languages (files of the locale directory, not "editor*", codes of
 * at most 15 characters) into codes[max] and names[max] (the file's
 * "_meta"."lang_name", else the code). Returns how many were written; 0 when
 * the directory cannot be opened. */
int loc_available(char codes[][LOC_CODE_MAX], char names[][LOC_NAME_MAX], int max);

/* Internal: the plural rule evaluator over rule text (n, decimal literals,
 * ( ), !, %, comparisons, &&, ||, ?:). Stops quietly at anything it does not
 * understand; literals past the 64-bit range saturate. Cannot fail. */
int64_t loc_plural_eval(const char *rule, int n);
/* Internal: the step from locale file text to a table, used by the loader
 * and the fuzzer. A new table (the caller frees it with destroy_ht), or NULL
 * with "loc: cannot parse <source>" logged. With read_meta the "_meta"
 * object sets the module's font, plural rule and form count. */
struct HASH_TABLE *loc_table_from_text(const char *text, size_t len, const char *source, int read_meta);

#endif
