/* Font file names: the extension test and the style-variant search, which
 * strips one style word from the regular file's stem and tries the family's
 * usual endings for the wanted style beside it. Only the file system's
 * answer to stat() is used; no font is opened. */
#include "vaskoro/n_font_file.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "vaskoro/n_base64.h" /* n_tolower */

/* Style words a regular file's stem may end with, longest forms first so
 * "-BoldOblique" is not taken for "-Oblique". At most one is stripped. */
static const char *const FONT_STYLE_WORDS[] = {"-BoldOblique", "-BoldItalic", "-Regular", "-Oblique", "-Italic",
                                               "-Roman",       "-Bold",       "-Book",    "Regular"};

/* Endings tried for each wanted style, in order. */
static const char *const FONT_BOLD_ITALIC_ENDINGS[] = {"-BoldItalic", "-BoldOblique", "BoldItalic",
                                                       "BoldOblique", "bi",           "z"};
static const char *const FONT_BOLD_ENDINGS[] = {"-Bold", "Bold", "bd", "b"};
static const char *const FONT_ITALIC_ENDINGS[] = {"-Italic", "-Oblique", "Italic", "Oblique", "i"};

static const char *const FONT_EXTENSIONS[] = {".ttf", ".otf", ".ttc"};

/* True when the first n bytes of a and b are equal without regard to ASCII
 * case; the locale never changes what counts as a letter here. */
static bool same_nocase(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (n_tolower(a[i]) != n_tolower(b[i])) return false;
    return true;
}

static bool ends_with_nocase(const char *s, size_t len, const char *end) {
    const size_t n = strlen(end);
    return n <= len && same_nocase(s + len - n, end, n);
}

int n_font_file_is_font(const char *name) {
    if (!name) return 0;
    const size_t len = strlen(name);
    for (const char *ext : FONT_EXTENSIONS)
        if (ends_with_nocase(name, len, ext)) return 1;
    return 0;
}

static bool is_regular_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int n_font_file_style(const char *regular, int bold, int italic, char *out, size_t out_len) {
    if (!regular || !regular[0] || !out || out_len == 0 || (!bold && !italic)) return 0;
    const size_t len = strlen(regular);
    const char *dot = strrchr(regular, '.');
    const char *slash = strrchr(regular, '/');
    const char *backslash = strrchr(regular, '\\');
    const char *sep = (backslash && (!slash || backslash > slash)) ? backslash : slash;
    /* A dot inside a directory name ("dir.v2/font") is no extension. */
    if (!dot || (sep && dot < sep) || !n_font_file_is_font(regular)) return 0;
    const size_t stem_len = static_cast<size_t>(dot - regular);
    if (stem_len >= N_FONT_FILE_PATH_MAX) return 0;
    /* Bytes of the directory part, separator included: the stem stripped of
     * its style word must still name something inside the directory. */
    const size_t dir_len = sep ? static_cast<size_t>(sep - regular) + 1 : 0;

    size_t base_len = stem_len;
    for (const char *word : FONT_STYLE_WORDS) {
        const size_t n = strlen(word);
        if (n < stem_len && stem_len - n > dir_len && ends_with_nocase(regular, stem_len, word)) {
            base_len = stem_len - n;
            break;
        }
    }

    const char *const *endings = FONT_ITALIC_ENDINGS;
    size_t count = sizeof(FONT_ITALIC_ENDINGS) / sizeof(FONT_ITALIC_ENDINGS[0]);
    if (bold && italic) {
        endings = FONT_BOLD_ITALIC_ENDINGS;
        count = sizeof(FONT_BOLD_ITALIC_ENDINGS) / sizeof(FONT_BOLD_ITALIC_ENDINGS[0]);
    } else if (bold) {
        endings = FONT_BOLD_ENDINGS;
        count = sizeof(FONT_BOLD_ENDINGS) / sizeof(FONT_BOLD_ENDINGS[0]);
    }

    const std::string base(regular, base_len);
    const char *ext = dot;
    const size_t ext_len = len - stem_len;
    for (size_t i = 0; i < count; i++) {
        std::string candidate = base;
        candidate += endings[i];
        candidate.append(ext, ext_len);
        if (candidate.size() >= N_FONT_FILE_PATH_MAX || candidate == regular || !is_regular_file(candidate))
            continue;
        /* The first existing candidate is the family's file for the style;
         * when out is too small for it, a later, less likely name is not
         * offered in its place. */
        if (candidate.size() >= out_len) return 0;
        memcpy(out, candidate.c_str(), candidate.size() + 1);
        return 1;
    }
    return 0;
}
