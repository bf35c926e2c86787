/* The Help window and the player guide. Help lists the game's controls by
 * category on tabbed pages, from a table compiled into the client whose
 * texts are localised through keys derived from their English text. Its
 * Guide button opens a second window showing the markdown pages under
 * "docs/": links between them are followed (any other link is shown as
 * plain text, or stays an outside link that opens nothing), Back goes
 * through the last eight pages, and the French guide opens when the game
 * is in French and that page exists. Main thread only. */
#ifndef VASKORO_CLIENT_UI_HELP_UI_H
#define VASKORO_CLIENT_UI_HELP_UI_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <stddef.h>

#include "input/shortcuts.h"
#include "vaskoro/n_gui.h"

#define HELP_UI_W 640
#define HELP_UI_H 560
#define HELP_UI_FLAGS (0x10 | 0x20)
#define HELP_UI_MAX_PAGES 8
/* The guide: where its pages live, the longest page read, the history. */
#define GUIDE_DIR "docs"
#define GUIDE_MAX_BYTES (1024 * 1024)
#define GUIDE_HISTORY 8
#define GUIDE_PAGE_SIZE 64  /* a page name: 63 bytes */
#define GUIDE_LINK_SIZE 256 /* a clicked link: 255 bytes */
#define GUIDE_PATH_MAX 159  /* a path while resolving, and "docs/<page>" */
/* Every markdown feature of the toolkit's dialect. */
#define GUIDE_PARSE_FLAGS 511u
/* The longest slug of a help text key. */
#define HELP_SLUG_MAX 95

/* The help content: English texts, localised when shown. A row of a
 * rebindable action names it in `shortcut` and leaves `input` NULL: the
 * window shows the player's own key for it, and with `action` NULL the
 * shortcut's name, so Help and the Shortcuts window never disagree. */
typedef struct HelpBinding {
    const char *input;  /* the key or mouse action, shown as written; NULL: the shortcut's key */
    const char *action; /* what it does; NULL: the shortcut's name */
    int shortcut;       /* a ShortcutAction, read only when input is NULL */
} HelpBinding;

typedef struct HelpCategory {
    const char *category;
    const HelpBinding *bindings;
    int binding_count;
} HelpCategory;

typedef struct HelpPage {
    const char *title;
    const char *description; /* may be NULL */
    const HelpCategory *categories;
    int category_count;
} HelpPage;

typedef struct HelpUI {
    N_GUI_CTX *gui;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    int visible;
    int win_id;
    int current_page;
    int needs_rebuild;
    const HelpPage *pages; /* borrowed */
    const ShortcutManager *shortcuts; /* borrowed; NULL: the default keys */
    int page_count;
    N_GUI_TAB_PANEL *tab_panel; /* owned */
    int guide_visible;
    int guide_win_id, guide_md_id, guide_back_id;
    int guide_open_req, guide_back_req, guide_close_req, guide_link_req;
    int guide_built_w, guide_built_h;
    char guide_built_lang[16];
    char guide_link[GUIDE_LINK_SIZE];
    char guide_page[GUIDE_PAGE_SIZE]; /* "" = none shown */
    char guide_hist[GUIDE_HISTORY][GUIDE_PAGE_SIZE];
    int guide_hist_n;
} HelpUI;

/* The client's help table (one page, eight categories); 1 goes to
 * *out_count when it is not NULL. */
const HelpPage *help_ui_get_client_pages(int *out_count);

/* Zeroes the record, stores the arguments (borrowed), every id -1, and
 * builds the Help window, which closes again at once (it starts hidden). */
void help_ui_init(HelpUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h, const HelpPage *pages,
                  int page_count);
/* The bindings the rows of rebindable actions show (borrowed, read each
 * time the window is built); NULL shows the default keys. */
void help_ui_set_shortcuts(HelpUI *ui, const ShortcutManager *shortcuts);
/* Shows the Help window on its current page, or hides it and the guide. */
void help_ui_toggle(HelpUI *ui);
/* 1 while the Help window or the guide is shown. */
int help_ui_is_active(const HelpUI *ui);
/* While the Help window is shown: carries out what its buttons asked (tab,
 * guide open, close, back, a clicked link), then the event itself: Escape
 * closes the guide when it is shown, else the Help window. 1 for key and
 * pointer events (the window holds them), 0 for others and while hidden. */
int help_ui_process_event(HelpUI *ui, const ALLEGRO_EVENT *ev);
/* While shown, dims the screen behind the windows (one draw call). */
void help_ui_draw(HelpUI *ui);
/* Stores the size; rebuilds whichever windows are shown. */
void help_ui_resize(HelpUI *ui, int w, int h);
/* Frees the tab panel, destroys both windows and zeroes the record. */
void help_ui_destroy(HelpUI *ui);

/* ---- the pieces, for tests, the fuzzer and the benchmark ---- */

/* The key part made of an English text: ASCII letters (lower-cased) and
 * digits stay, every run of anything else becomes one "_", none leading
 * or trailing, at most 95 characters; "empty" when nothing stays. Writes
 * into out (size bytes, cut there) and returns out. */
char *help_ui_slug(const char *english, char *out, size_t size);

/* The guide page a link target names, seen from page base: 1 with the page
 * in out (size bytes) when the target, cut at "#" or "?", is a relative
 * path that stays inside the guide's directory and names one of its pages;
 * 0 (out "") for anything else: empty, a bare fragment or query, an
 * absolute path, ":" (a scheme) or "\", a climb above the directory, a
 * path over 159 characters, or a file that is not a guide page. */
int guide_resolve(const char *base, const char *target, char *out, size_t size);

/* The page text as the view gets it: a link [text](target) to a guide page
 * stays (back-quotes dropped from its text), an outside link (":" in the
 * target) or an anchor stays as written, and any other link becomes its
 * text alone, so the page shows no link that leads nowhere. Images and
 * anything that is not a link are copied unchanged. A new malloc'd string
 * (the caller frees it) with its length in *out_len; NULL on no memory. */
char *guide_rewrite_links(const char *base, const char *text, size_t len, size_t *out_len);

/* Reads GUIDE_DIR "/" page beside the packaged asset tree (the working
 * directory's, or where package_root_choose found it), at most GUIDE_MAX_BYTES (cut back to a whole
 * UTF-8 character): a new malloc'd NUL-terminated text and its length, or
 * NULL for a missing, unreadable or empty file. */
char *guide_read(const char *page, size_t *out_len);

/* Removes the HTML comments ("<!-- ... -->", an author's notes) from the
 * len bytes of text in place, with the line end that follows a comment
 * standing on a line of its own; an unclosed comment runs to the end.
 * Returns the new length (text stays NUL-terminated). Cannot fail. */
size_t guide_strip_comments(char *text, size_t len);

/* Loads page into the guide's view (rewritten): 1, guide_page set; 0 when
 * it cannot be read (logged), the shown page kept, or the missing-page
 * text shown when none was. */
int guide_load(HelpUI *ui, const char *page);

#endif
