/* The Help window (tabbed pages of controls) and the guide window (the
 * markdown pages with links and Back), built whole and driven by request
 * flags that their buttons set. */
#include "ui/help_ui.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loc.h"
#include "render/world_buffer.h"
#include "ui/client_gui_layout.h"
#include "ui/game_window.h"
#include "vaskoro/n_log.h"

namespace {

/* Help window layout. */
constexpr float kTabW = 100, kTabH = 22, kMargin = 8, kGuideBtnW = 90;
// Row and heading heights are floors: each step down takes the larger of these and the font's line
// height plus 1 for a row or plus 2 for a heading. With a 20 pixel line a row takes 21 and a
// heading 22; the gap is added as it is.
constexpr float kRowH = 15, kCategoryH = 16, kCategoryGap = 6;
/* Guide window: its preferred size and the margins it keeps from the
 * screen's edges, its smallest size. */
constexpr int kGuideW = 820, kGuideH = 680, kGuideMarginW = 40, kGuideMarginH = 60, kGuideMinW = 320,
              kGuideMinH = 240;

const char *const kStartPage = "player-guide.md";
const char *const kStartPageFr = "player-guide.fr.md";

/* A help text by its key "ui.help_ui.<area>.<slug>", English by default. */
const char *help_loc(const char *area, const char *english) {
    // The 32 spare bytes of the key hold "ui.help_ui." (11), the longest area used here,
    // "category" (8), a dot and the terminator, 21 in all; a longer area name has 11 bytes left.
    // "Move (8 directions)" in the area "action" gives "ui.help_ui.action.move_8_directions".
    char slug[HELP_SLUG_MAX + 1], key[HELP_SLUG_MAX + 32];
    help_ui_slug(english, slug, sizeof(slug));
    std::snprintf(key, sizeof(key), "ui.help_ui.%s.%s", area, slug);
    return loc_str(key, english);
}

// Only notes the choice. The rebuild frees the tab panel and clears the window this callback
// belongs to, so it waits for the next help_ui_process_event. Choosing the tab already shown asks
// for nothing.
void on_tab_change(int tab_index, void *user) {
    auto *ui = static_cast<HelpUI *>(user);
    if (tab_index == ui->current_page) return;
    ui->current_page = tab_index;
    ui->needs_rebuild = 1;
}

// The guide's buttons only raise flags too: acting on one may rebuild or close a window while its
// own button is still being handled.
void on_guide_open(int, void *user) { static_cast<HelpUI *>(user)->guide_open_req = 1; }
void on_guide_back(int, void *user) { static_cast<HelpUI *>(user)->guide_back_req = 1; }
void on_guide_close(int, void *user) { static_cast<HelpUI *>(user)->guide_close_req = 1; }

// The target is copied because it is read later, in guide_follow. A null url becomes an empty
// link, which guide_resolve refuses; of two links clicked before the next event, the later one
// wins.
void on_guide_link(int, const char *url, void *user) {
    auto *ui = static_cast<HelpUI *>(user);
    n_gui_utf8_copy(ui->guide_link, sizeof(ui->guide_link), url ? url : "");
    ui->guide_link_req = 1;
}

void label(HelpUI *ui, const char *text, float x, float y, float w, float h, int align) {
    n_gui_add_label(ui->gui, ui->win_id, text, x, y, w, h, align);
}

/* A row's key: as written, or the player's binding of its shortcut (the
 * default one when the window has no bindings). */
void binding_text(const HelpUI *ui, const HelpBinding &hb, char *out, size_t size) {
    if (hb.input) {
        std::snprintf(out, size, "%s", hb.input);
        return;
    }
    // Must live as long as mgr may point at it, hence declared outside the if; it is filled only
    // when the window has no bindings of its own.
    ShortcutManager defaults;
    const ShortcutManager *mgr = ui->shortcuts;
    if (!mgr) {
        shortcut_manager_init(&defaults);
        mgr = &defaults;
    }
    shortcut_manager_key_name(mgr, hb.shortcut, out, size);
}

// Builds the whole Help window anew for the current tab. Window ids change here, so nothing may
// keep an old one across a call. Callers that want the window on screen open it afterwards.
void rebuild_help_gui(HelpUI *ui) {
    N_GUI_CTX *gui = ui->gui;
    n_gui_tab_free(&ui->tab_panel);
    float x = ((float)ui->screen_w - HELP_UI_W) / 2, y = ((float)ui->screen_h - HELP_UI_H) / 2;
    if (y < 0) y = 0;
    // Needs the old window's id, so it has to come before game_window_clear; the centred position
    // computed above is the starting value.
    client_gui_keep_pos(gui, ui->win_id, &x, &y);
    game_window_clear(gui, &ui->win_id, nullptr, 0);
    ui->needs_rebuild = 0;
    ui->win_id = game_window_add(gui, "help", "Help", x, y, HELP_UI_W, HELP_UI_H);
    if (ui->win_id < 0) return;
    n_gui_window_set_flags(gui, ui->win_id, HELP_UI_FLAGS);
    // Tabs and page index share this limit, so current_page cannot point past the last tab. With
    // no pages it ends at 0, and the pages > 0 test below keeps pages[0] from being read.
    const int pages = ui->page_count < HELP_UI_MAX_PAGES ? ui->page_count : HELP_UI_MAX_PAGES;
    if (ui->current_page >= pages || ui->current_page < 0) ui->current_page = 0;
    ui->tab_panel = n_gui_tab_create(gui, ui->win_id, 8, 8, kTabW, kTabH, on_tab_change, ui);
    for (int i = 0; ui->tab_panel && i < pages; i++) {
        const char *title = ui->pages[i].title;
        n_gui_tab_add(ui->tab_panel, title && title[0] ? help_loc("page", title) : "");
    }
    n_gui_tab_set_active(ui->tab_panel, ui->current_page);
    /* the pages scroll: everything stays left of the scroll bar, which
     * takes the window's right edge and would cut what lies under it */
    const float right = HELP_UI_W - gui->style.scrollbar_size - kMargin, text_w = right - kMargin;
    const int guide = n_gui_add_button(gui, ui->win_id, loc_str("ui.help_ui.btn_guide", "Guide"), right - kGuideBtnW,
                                       8, kGuideBtnW, 22, 1, on_guide_open, ui);
    n_gui_set_widget_tooltip(
        gui, guide, loc_str("ui.help_ui.tip_guide", "Open the full player guide (in French when the game is in French)."));
    /* every row as tall as the font's line, so no descender is clipped; the
     * window scrolls what no longer fits */
    const float lh = ui->font ? (float)al_get_font_line_height(ui->font) : kRowH - 1;
    label(ui, "--------------------------------------------", kMargin, 36, text_w, lh, N_GUI_ALIGN_LEFT);
    float row = 36 + lh + 2;
    if (pages > 0) {
        const HelpPage &page = ui->pages[ui->current_page];
        if (page.description && page.description[0]) {
            label(ui, help_loc("desc", page.description), kMargin, row, text_w, lh, N_GUI_ALIGN_LEFT);
            row += lh + 4;
        }
        char heading[192];
        for (int c = 0; c < page.category_count; c++) {
            const HelpCategory &cat = page.categories[c];
            std::snprintf(heading, sizeof(heading), "-- %s --", help_loc("category", cat.category));
            label(ui, heading, kMargin, row, text_w, lh, N_GUI_ALIGN_CENTER);
            row += std::max(kCategoryH, lh + 2);
            for (int b = 0; b < cat.binding_count; b++) {
                const HelpBinding &hb = cat.bindings[b];
                char key[64];
                binding_text(ui, hb, key, sizeof(key));
                // A row with neither key nor action, such as the one for SC_JUMP, takes the
                // shortcut's own name. A row that has a key but no action gets an empty text,
                // whose slug is "empty".
                const char *action = hb.action || hb.input ? hb.action : shortcut_action_name(hb.shortcut);
                // The key column spans 16 to 186 and the action starts at 194, leaving 8 pixels
                // between them.
                label(ui, key, 16, row, 170, lh, N_GUI_ALIGN_LEFT);
                label(ui, help_loc("action", action ? action : ""), 194, row, right - 194, lh, N_GUI_ALIGN_LEFT);
                row += std::max(kRowH, lh + 1);
            }
            row += kCategoryGap;
        }
    }
    game_window_finish(gui, ui->win_id, ui->visible);
}

void guide_size(const HelpUI *ui, int *w, int *h) {
    *w = ui->screen_w - kGuideMarginW > kGuideW ? kGuideW : ui->screen_w - kGuideMarginW;
    // The minimum wins over the screen: 1280x720 gives 820x660, but 300x200 gives 320x240, larger
    // than the screen. guide_build then pins the window to the top left.
    if (*w < kGuideMinW) *w = kGuideMinW;
    *h = ui->screen_h - kGuideMarginH > kGuideH ? kGuideH : ui->screen_h - kGuideMarginH;
    if (*h < kGuideMinH) *h = kGuideMinH;
}

// To be called after each change of guide_hist_n, or the button no longer matches the history. The
// id is -1 while there is no guide window.
void guide_enable_back(HelpUI *ui) {
    if (ui->guide_back_id >= 0) n_gui_set_widget_enabled(ui->gui, ui->guide_back_id, ui->guide_hist_n > 0);
}

// Builds the guide window for the current screen size and language and puts the page being read
// back into it. The history is kept. A guide that is not visible is closed again at the end, so
// guide_visible must be set before the call.
void guide_build(HelpUI *ui) {
    N_GUI_CTX *gui = ui->gui;
    int w, h;
    guide_size(ui, &w, &h);
    float x = ((float)ui->screen_w - (float)w) / 2, y = ((float)ui->screen_h - (float)h) / 2;
    client_gui_keep_pos(gui, ui->guide_win_id, &x, &y);
    // Pulls a position kept from a larger screen back inside. The tests against 0 come last on
    // purpose: on a 300 wide screen a 320 wide window gets x = -20 here, then 0, so its left edge
    // stays reachable.
    if (x > (float)(ui->screen_w - w)) x = (float)(ui->screen_w - w);
    if (y > (float)(ui->screen_h - h)) y = (float)(ui->screen_h - h);
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    game_window_clear(gui, &ui->guide_win_id, nullptr, 0);
    // Reset before the new window is added, so that a failed add leaves no ids of destroyed
    // widgets behind; guide_load and guide_enable_back skip negative ids.
    ui->guide_md_id = ui->guide_back_id = -1;
    ui->guide_win_id = game_window_add(gui, "guide", "Guide", x, y, (float)w, (float)h);
    if (ui->guide_win_id < 0) return;
    ui->guide_back_id = n_gui_add_button(gui, ui->guide_win_id, loc_str("ui.help_ui.btn_guide_back", "Back"), 8, 8, 90,
                                         24, 1, on_guide_back, ui);
    n_gui_set_widget_tooltip(gui, ui->guide_back_id,
                             loc_str("ui.help_ui.tip_guide_back",
                                     "Return to the guide page you were reading before following a link."));
    const int close = n_gui_add_button(gui, ui->guide_win_id, loc_str("ui.help_ui.btn_guide_close", "Close"),
                                       (float)w - 98, 8, 90, 24, 1, on_guide_close, ui);
    n_gui_set_widget_tooltip(gui, close, loc_str("ui.help_ui.tip_guide_close", "Close the guide. [Escape]"));
    N_GUI_MD_FONTS fonts;
    std::memset(&fonts, 0, sizeof(fonts));
    fonts.regular = ui->font;
    ui->guide_md_id = n_gui_add_markdownview(gui, ui->guide_win_id, 8, 38, (float)w - 16, (float)h - 76, &fonts);
    n_gui_markdownview_set_on_link(gui, ui->guide_md_id, on_guide_link, ui);
    // The parse flags are set before guide_load below hands the view its first text.
    if (N_GUI_MD_STYLE *style = n_gui_markdownview_style(gui, ui->guide_md_id)) style->parse_flags = GUIDE_PARSE_FLAGS;
    // What this window was built for. guide_open compares these three values and rebuilds when one
    // differs, since the size and the button texts are fixed at build time.
    ui->guide_built_w = ui->screen_w;
    ui->guide_built_h = ui->screen_h;
    n_gui_utf8_copy(ui->guide_built_lang, sizeof(ui->guide_built_lang), loc_active_lang());
    if (ui->guide_page[0]) {
        // The name is copied out first because guide_page is emptied before the load, and
        // guide_load fills it again only on success.
        char page[GUIDE_PAGE_SIZE];
        std::snprintf(page, sizeof(page), "%s", ui->guide_page);
        ui->guide_page[0] = 0; /* a page gone meanwhile shows the missing text */
        guide_load(ui, page);
    }
    guide_enable_back(ui);
    if (!ui->guide_visible) n_gui_close_window(gui, ui->guide_win_id);
}

void guide_show(HelpUI *ui) {
    if (ui->guide_win_id < 0) return;
    n_gui_open_window(ui->gui, ui->guide_win_id);
    n_gui_raise_window(ui->gui, ui->guide_win_id);
}

// Starts a fresh reading with no history. guide_visible is set first because guide_build closes an
// invisible window; guide_page is emptied first so that guide_build does not reload the old page
// and guide_load may show its missing-page text.
void guide_open(HelpUI *ui) {
    ui->guide_visible = 1;
    ui->guide_page[0] = 0;
    ui->guide_hist_n = 0;
    const char *lang = loc_active_lang();
    if (ui->guide_win_id < 0 || !n_gui_get_window(ui->gui, ui->guide_win_id) || ui->guide_built_w != ui->screen_w ||
        ui->guide_built_h != ui->screen_h || std::strcmp(ui->guide_built_lang, lang ? lang : "") != 0)
        guide_build(ui);
    // A trial read: if the French start page is missing or empty, the English one is opened
    // instead. Only the exact code "fr" asks for it, and guide_load then reads the chosen page
    // again.
    size_t len = 0;
    char *fr = lang && std::strcmp(lang, "fr") == 0 ? guide_read(kStartPageFr, &len) : nullptr;
    std::free(fr);
    guide_load(ui, fr ? kStartPageFr : kStartPage);
    guide_enable_back(ui);
    guide_show(ui);
}

// The window is closed but not destroyed: its id stays, and guide_open can use it again.
void guide_close(HelpUI *ui) {
    ui->guide_visible = 0;
    if (ui->guide_win_id >= 0) n_gui_close_window(ui->gui, ui->guide_win_id);
}

// Pops pages until one loads. With A and B in the history and B gone from disk, B is dropped and A
// shown. If none loads, the current page stays, as guide_load leaves the view alone while
// guide_page is set.
void guide_back(HelpUI *ui) {
    while (ui->guide_hist_n > 0) {
        char page[GUIDE_PAGE_SIZE];
        std::snprintf(page, sizeof(page), "%s", ui->guide_hist[--ui->guide_hist_n]);
        if (guide_load(ui, page)) break;
    }
    guide_enable_back(ui);
}

void guide_follow(HelpUI *ui) {
    char page[GUIDE_PAGE_SIZE];
    if (!guide_resolve(ui->guide_page, ui->guide_link, page, sizeof(page))) {
        n_log(LOG_DEBUG, "help_ui: guide ignores link %s", ui->guide_link);
        return;
    }
    // A link to the page already shown, with or without an anchor, neither reloads it nor adds a
    // history entry.
    if (std::strcmp(page, ui->guide_page) == 0) return;
    // Saved now because a successful guide_load overwrites guide_page. The history is pushed only
    // after that success, so a failed link changes neither page nor history.
    char previous[GUIDE_PAGE_SIZE];
    std::snprintf(previous, sizeof(previous), "%s", ui->guide_page);
    if (!guide_load(ui, page) || !previous[0]) return;
    // A full history loses its oldest entry: entries 1 and up move down one place, which frees the
    // last slot. The ranges overlap, hence memmove.
    if (ui->guide_hist_n == GUIDE_HISTORY) {
        std::memmove(ui->guide_hist[0], ui->guide_hist[1], sizeof(ui->guide_hist[0]) * (GUIDE_HISTORY - 1));
        ui->guide_hist_n--;
    }
    std::snprintf(ui->guide_hist[ui->guide_hist_n++], GUIDE_PAGE_SIZE, "%s", previous);
    guide_enable_back(ui);
}

int is_input_event(unsigned type) {
    return type == ALLEGRO_EVENT_KEY_DOWN || type == ALLEGRO_EVENT_KEY_CHAR || type == ALLEGRO_EVENT_KEY_UP ||
           type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
           type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

} // namespace

// Forgets whatever the struct held, so a live window must go through help_ui_destroy first. The
// font, gui and pages are kept as plain pointers and must outlive the window.
void help_ui_init(HelpUI *ui, N_GUI_CTX *gui, ALLEGRO_FONT *font, int w, int h, const HelpPage *pages, int page_count) {
    if (!ui) return;
    std::memset(ui, 0, sizeof(*ui));
    ui->gui = gui;
    ui->font = font;
    ui->screen_w = w;
    ui->screen_h = h;
    ui->pages = pages;
    ui->page_count = pages ? page_count : 0;
    // Zero counts as a valid id in the checks here, so the ids need -1 after the memset and before
    // rebuild_help_gui reads win_id.
    ui->win_id = ui->guide_win_id = ui->guide_md_id = ui->guide_back_id = -1;
    if (gui) rebuild_help_gui(ui);
}

// Keeps the pointer, not a copy, so the manager must outlive this window. Rows already built keep
// their key names until the next rebuild.
void help_ui_set_shortcuts(HelpUI *ui, const ShortcutManager *shortcuts) {
    if (ui) ui->shortcuts = shortcuts;
}

void help_ui_toggle(HelpUI *ui) {
    if (!ui || !ui->gui) return;
    if (ui->visible) {
        ui->visible = 0;
        guide_close(ui);
        if (ui->win_id >= 0) n_gui_close_window(ui->gui, ui->win_id);
        return;
    }
    // Opening rebuilds each time, so keys rebound or a language changed while Help was closed show
    // up.
    ui->visible = 1;
    rebuild_help_gui(ui);
    if (ui->win_id >= 0) n_gui_open_window(ui->gui, ui->win_id);
}

int help_ui_is_active(const HelpUI *ui) { return ui && (ui->visible || ui->guide_visible) ? 1 : 0; }

// Carries out the waiting requests, then says whether the event is an input event, 1 for keys and
// mouse. Requests are served even when ev is null, but not while Help is hidden.
int help_ui_process_event(HelpUI *ui, const ALLEGRO_EVENT *ev) {
    if (!ui || !ui->gui || !ui->visible) return 0;
    if (ui->needs_rebuild) {
        rebuild_help_gui(ui);
        if (ui->win_id >= 0) n_gui_open_window(ui->gui, ui->win_id);
        // Help has just been opened again, so the guide is raised to stay above it.
        if (ui->guide_visible) guide_show(ui);
    }
    if (ui->guide_open_req) {
        ui->guide_open_req = 0;
        guide_open(ui);
    }
    // Served after the open request, so when both are waiting the guide ends up closed.
    if (ui->guide_close_req) {
        ui->guide_close_req = 0;
        guide_close(ui);
    }
    if (ui->guide_back_req) {
        ui->guide_back_req = 0;
        if (ui->guide_visible) guide_back(ui);
    }
    // The flag is cleared even when the guide is hidden, so an old click cannot act once the guide
    // opens again.
    if (ui->guide_link_req) {
        ui->guide_link_req = 0;
        if (ui->guide_visible) guide_follow(ui);
    }
    if (!ev) return 0;
    // Escape closes one layer at a time: the guide first, and Help itself on the next press. The
    // key still returns 1 after the window has closed.
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN && ev->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        if (ui->guide_visible) guide_close(ui);
        else help_ui_toggle(ui);
    }
    return is_input_event(ev->type);
}

// Draws only the dimming layer over the screen, not the windows, and counts it as one draw call.
void help_ui_draw(HelpUI *ui) {
    if (!ui || !ui->visible) return;
    al_draw_filled_rectangle(0, 0, (float)ui->screen_w, (float)ui->screen_h, al_map_rgba(0, 0, 0, 120));
    g_frame_draw_calls++;
}

// The size is stored even for hidden windows: Help is rebuilt when toggled on, and guide_open
// notices that the size it was built for differs.
void help_ui_resize(HelpUI *ui, int w, int h) {
    if (!ui) return;
    ui->screen_w = w;
    ui->screen_h = h;
    if (!ui->gui) return;
    if (ui->visible) {
        rebuild_help_gui(ui);
        if (ui->win_id >= 0) n_gui_open_window(ui->gui, ui->win_id);
    }
    // Comes after Help's own rebuild so that guide_show leaves the guide on top.
    if (ui->guide_visible) {
        guide_build(ui);
        guide_show(ui);
    }
}

// Frees the tab panel and both windows; font, pages and shortcuts are not freed here. With gui
// null afterwards, later calls find nothing to work on and a second destroy has no window to
// release.
void help_ui_destroy(HelpUI *ui) {
    if (!ui) return;
    n_gui_tab_free(&ui->tab_panel);
    if (ui->gui) {
        if (ui->win_id >= 0) n_gui_destroy_window(ui->gui, ui->win_id);
        if (ui->guide_win_id >= 0) n_gui_destroy_window(ui->gui, ui->guide_win_id);
    }
    std::memset(ui, 0, sizeof(*ui));
    ui->win_id = ui->guide_win_id = ui->guide_md_id = ui->guide_back_id = -1;
}
