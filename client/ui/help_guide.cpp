/* The player guide's text path: page names, link resolution against the
 * guide's own pages, the link rewrite that leaves no dead link in a page,
 * bounded reads from "docs/", and loading a page into the view; plus the
 * help texts' key slugs. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/package_root.h"
#include "ui/game_window.h"
#include "ui/help_ui.h"
#include "vaskoro/n_log.h"

namespace {

/* The only documents the guide opens, relative to GUIDE_DIR. */
const char *const k_guide_pages[] = {"player-guide.md", "player-guide.fr.md", "keybindings.md", "STORY.md"};

/* The longest missing-page text. */
constexpr size_t kMissingTextSize = 512;

bool is_guide_page(const std::string &p) {
    for (const char *g : k_guide_pages)
        if (p == g) return true;
    return false;
}

/* Forward-only cursors over the text: the next position at or after a
 * query point holding what they look for (len when none). Queries come in
 * rising order during one rewrite, so each cursor walks the text once and
 * a page of a million brackets costs linear time. */
struct Cursor {
    const char *s;
    size_t len;
    size_t at = 0;
    bool (*hit)(const char *s, size_t len, size_t i);
    size_t next(size_t from) {
        if (at < from) at = from;
        while (at < len && !hit(s, len, at)) at++;
        return at;
    }
};

bool hit_close_bracket(const char *s, size_t, size_t i) { return s[i] == ']'; }
bool hit_target_stop(const char *s, size_t, size_t i) {
    return s[i] == ')' || s[i] == ' ' || s[i] == '\t' || s[i] == '\n';
}
/* A blank line: a line feed followed by nothing but spaces, tabs or
 * carriage returns up to the next line feed. */
bool hit_blank_line(const char *s, size_t len, size_t i) {
    if (s[i] != '\n') return false;
    for (size_t k = i + 1; k < len; k++) {
        if (s[k] == '\n') return true;
        if (s[k] != ' ' && s[k] != '\t' && s[k] != '\r') return false;
    }
    return false;
}

/* The output of a rewrite. A replaced link leaves junctions where its text
 * meets what came before and what follows. A "]" there followed by "("
 * would join an earlier "[...]" and a later "(...)" into a new link nobody
 * checked, and a "!" followed by "[" would turn the next link into an image
 * whose target is read as text again; a backslash goes between them (the
 * view shows the escaped character itself). */
struct Out {
    std::string s;
    bool junction = false;
    void put(char c) {
        if (junction && !s.empty() && ((c == '(' && s.back() == ']') || (c == '[' && s.back() == '!')))
            s.push_back('\\');
        junction = false;
        s.push_back(c);
    }
    void put(const char *p, size_t n) {
        for (size_t i = 0; i < n; i++) put(p[i]);
    }
};

} // namespace

char *help_ui_slug(const char *english, char *out, size_t size) {
    if (!out || size == 0) return out;
    std::string slug;
    bool gap = false;
    for (const char *p = english ? english : ""; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'), digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            gap = true;
            continue;
        }
        if (gap && !slug.empty()) slug.push_back('_');
        gap = false;
        slug.push_back(letter ? (char)(c | 0x20) : (char)c);
    }
    if (slug.size() > HELP_SLUG_MAX) slug.resize(HELP_SLUG_MAX);
    while (!slug.empty() && slug.back() == '_') slug.pop_back();
    if (slug.empty()) slug = "empty";
    std::snprintf(out, size, "%s", slug.c_str());
    return out;
}

int guide_resolve(const char *base, const char *target, char *out, size_t size) {
    if (out && size) out[0] = 0;
    if (!target || !target[0]) return 0;
    const size_t cut = std::strcspn(target, "#?");
    if (cut == 0) return 0;
    const std::string t(target, cut);
    if (t[0] == '/' || t.find(':') != std::string::npos || t.find('\\') != std::string::npos) return 0;
    std::string path;
    if (base) {
        const char *slash = std::strrchr(base, '/');
        if (slash) path.assign(base, (size_t)(slash - base));
    }
    if (path.size() > GUIDE_PATH_MAX) return 0;
    size_t pos = 0;
    while (pos <= t.size()) {
        size_t end = t.find('/', pos);
        if (end == std::string::npos) end = t.size();
        const std::string part = t.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            /* the guide's directory is the top: nothing above it is a page */
            if (path.empty()) return 0;
            const size_t slash = path.rfind('/');
            path.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        if (!path.empty()) path.push_back('/');
        path += part;
        if (path.size() > GUIDE_PATH_MAX) return 0;
    }
    if (path.empty() || path.size() >= GUIDE_PAGE_SIZE || !is_guide_page(path)) return 0;
    if (out && size) std::snprintf(out, size, "%s", path.c_str());
    return 1;
}

char *guide_rewrite_links(const char *base, const char *text, size_t len, size_t *out_len) {
    if (out_len) *out_len = 0;
    if (!text) len = 0;
    Out out;
    Cursor close{text, len, 0, hit_close_bracket}, stop{text, len, 0, hit_target_stop},
        blank{text, len, 0, hit_blank_line};
    try {
        out.s.reserve(len + 16);
        size_t i = 0;
        while (i < len) {
            const char c = text[i];
            if (c != '[' || (i > 0 && text[i - 1] == '!')) {
                out.put(c);
                i++;
                continue;
            }
            /* [text](target): text up to the next "]" on this side of a
             * blank line, "(" at once, the target up to the first ")",
             * blank or line feed, ending at a ")" */
            const size_t rb = close.next(i + 1);
            if (rb >= len || blank.next(i + 1) < rb || rb + 1 >= len || text[rb + 1] != '(') {
                out.put(c);
                i++;
                continue;
            }
            const size_t tl = rb + 2, te = stop.next(tl);
            if (te >= len || te == tl || text[te] != ')') {
                out.put(c);
                i++;
                continue;
            }
            const std::string target(text + tl, te - tl);
            char page[GUIDE_PAGE_SIZE];
            if (target.find(':') != std::string::npos || target[0] == '#') {
                out.put(text + i, te + 1 - i);
            } else if (guide_resolve(base, target.c_str(), page, sizeof(page))) {
                out.put('[');
                for (size_t k = i + 1; k < rb; k++)
                    if (text[k] != '`') out.put(text[k]);
                out.put(text + rb, te + 1 - rb);
            } else {
                /* the text alone; a "[" in it would open a link with a
                 * later "](...)" in the output, so it goes too */
                out.junction = true;
                for (size_t k = i + 1; k < rb; k++)
                    if (text[k] != '[') out.put(text[k]);
                out.junction = true;
            }
            i = te + 1;
        }
    } catch (const std::bad_alloc &) {
        n_log(LOG_ERR, "help_ui: no memory to rewrite a guide page of %zu bytes", len);
        return nullptr;
    }
    char *res = (char *)std::malloc(out.s.size() + 1);
    if (!res) {
        n_log(LOG_ERR, "help_ui: no memory to rewrite a guide page of %zu bytes", len);
        return nullptr;
    }
    std::memcpy(res, out.s.data(), out.s.size());
    res[out.s.size()] = 0;
    if (out_len) *out_len = out.s.size();
    return res;
}

char *guide_read(const char *page, size_t *out_len) {
    if (out_len) *out_len = 0;
    if (!page || !page[0]) return nullptr;
    /* the pages ship beside the packaged assets, found wherever they were */
    char dir[1024], path[sizeof dir + GUIDE_PATH_MAX + 2];
    if (!package_root_beside(GUIDE_DIR, dir, sizeof dir)) return nullptr;
    std::snprintf(path, sizeof(path), "%s/%s", dir, page);
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    char *buf = (char *)std::malloc((size_t)GUIDE_MAX_BYTES + 1);
    if (!buf) {
        std::fclose(f);
        n_log(LOG_ERR, "help_ui: no memory to read %s", path);
        return nullptr;
    }
    size_t n = std::fread(buf, 1, GUIDE_MAX_BYTES, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || n == 0) {
        std::free(buf);
        return nullptr;
    }
    /* a page cut at the limit must not end in half a character */
    if (n == (size_t)GUIDE_MAX_BYTES) {
        size_t k = n - 1; /* the start of the last character */
        while (k > 0 && ((unsigned char)buf[k] & 0xC0) == 0x80 && n - k < 4) k--;
        const unsigned char lead = (unsigned char)buf[k];
        const size_t need = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
        if (k + need > n) n = k;
    }
    buf[n] = 0;
    if (out_len) *out_len = n;
    return buf;
}

size_t guide_strip_comments(char *text, size_t len) {
    if (!text) return 0;
    size_t r = 0, w = 0;
    while (r < len) {
        if (len - r >= 4 && std::memcmp(text + r, "<!--", 4) == 0) {
            const bool line_start = w == 0 || text[w - 1] == '\n';
            size_t end = r + 4;
            while (end < len && !(len - end >= 3 && std::memcmp(text + end, "-->", 3) == 0)) end++;
            r = end < len ? end + 3 : len;
            /* a comment on its own line leaves no empty line behind */
            if (line_start && r < len && text[r] == '\r') r++;
            if (line_start && r < len && text[r] == '\n') r++;
            continue;
        }
        text[w++] = text[r++];
    }
    text[w] = 0;
    return w;
}

int guide_load(HelpUI *ui, const char *page) {
    if (!ui || !page) return 0;
    size_t len = 0;
    char *text = guide_read(page, &len);
    if (!text) {
        n_log(LOG_WARNING, "help_ui: guide page %s/%s not found", GUIDE_DIR, page);
        if (!ui->guide_page[0] && ui->gui && ui->guide_md_id >= 0) {
            char missing[kMissingTextSize];
            std::snprintf(missing, sizeof(missing),
                          game_window_fmt("ui.help_ui.guide_missing", "The guide could not be loaded: %s/%s was not found."),
                          GUIDE_DIR, page);
            n_gui_markdownview_set_text(ui->gui, ui->guide_md_id, missing);
        }
        return 0;
    }
    len = guide_strip_comments(text, len);
    size_t out_len = 0;
    char *shown = guide_rewrite_links(page, text, len, &out_len);
    std::free(text);
    if (!shown) return 0;
    if (ui->gui && ui->guide_md_id >= 0) n_gui_markdownview_set_text(ui->gui, ui->guide_md_id, shown);
    std::free(shown);
    n_gui_utf8_copy(ui->guide_page, sizeof(ui->guide_page), page);
    return 1;
}
