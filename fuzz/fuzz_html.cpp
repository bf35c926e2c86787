// Fuzzes the HTML scanner: every entry point on the same bytes (given
// without a NUL). The plain text is at most the input plus 16 bytes, the
// escaped text is always well-formed UTF-8, listed items are non-empty,
// JavaScript URLs are listed once, sitemap URLs come trimmed and a select
// holds at most 1024 options.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vaskoro/n_html.h"

/* Checks every item of a list of N_STR and returns them; the list is freed. */
static std::vector<std::string> items(LIST *list) {
    if (!list) abort();
    std::vector<std::string> out;
    for (LIST_NODE *n = list->start; n; n = n->next) {
        const N_STR *s = static_cast<const N_STR *>(n->ptr);
        if (!s || s->written == 0 || s->data[s->written] != '\0') abort();
        out.emplace_back(s->data, s->written);
    }
    n_html_links_free(&list);
    if (list) abort();
    return out;
}

static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> buf(data, data + size);
    const char *h = buf.empty() ? nullptr : buf.data();

    items(n_html_extract_links(h, size));
    items(n_html_extract_scripts(h, size));
    std::vector<std::string> js = items(n_html_extract_js_urls(h, size));
    if (std::set<std::string>(js.begin(), js.end()).size() != js.size()) abort();
    for (const std::string &s : items(n_sitemap_extract_urls(h, size)))
        if (is_space(s.front()) || is_space(s.back())) abort();

    LIST *forms = n_html_extract_forms(h, size);
    if (!forms) abort();
    for (LIST_NODE *n = forms->start; n; n = n->next) {
        const N_HTML_FORM *f = static_cast<const N_HTML_FORM *>(n->ptr);
        if (!f->method || !f->action || !f->enctype || !f->fields) abort();
        for (LIST_NODE *m = f->fields->start; m; m = m->next) {
            const N_FORM_FIELD *fd = static_cast<const N_FORM_FIELD *>(m->ptr);
            if (!fd->name || !fd->type || !fd->type[0] || !fd->value) abort();
            if (fd->n_options < 0 || fd->n_options > N_HTML_MAX_OPTIONS) abort();
            for (int i = 0; i < fd->n_options; i++)
                if (!fd->options[i]) abort();
        }
    }
    n_html_forms_free(&forms);

    N_STR *text = n_html_to_text(h, size);
    if (!text || text->written > size + 16 || text->data[text->written] != '\0') abort();
    free_nstr(&text);

    N_STR *esc = NULL;
    if (!n_html_escape(&esc, h, size) || !esc) abort();
    if (!n_str_utf8_valid(esc->data, esc->written)) abort();
    // Well-formed input without markup characters passes unchanged.
    if (n_str_utf8_valid(h, size) && !memchr(data, '&', size) && !memchr(data, '<', size) &&
        !memchr(data, '>', size) && !memchr(data, '"', size) && !memchr(data, '\'', size) &&
        (esc->written != size || (size && memcmp(esc->data, h, size) != 0)))
        abort();
    free_nstr(&esc);
    return 0;
}
