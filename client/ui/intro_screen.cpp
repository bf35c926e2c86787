/* Story pages: loading, paging, drawing and word wrapping. */
#include "ui/intro_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "asset_root.h"
#include "core/client_config.h"
#include "loc.h"
#include "ui/client_theme.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_gui.h"

namespace {

// Loads a story into an IntroScreen and shows it page by page above a strip of buttons. Keys,
// clicks and button callbacks raise the same act_ flags, which intro_screen_process_event reads
// after the toolkit has handled the event, to move page_index or set done. Drawing passes the
// current body through intro_screen_wrap, which hands each finished line to draw_line.
// intro_screen_init comes before the other calls, and intro_screen_destroy releases the page
// images and the GUI context.
constexpr size_t kParagraphMax = 1023;
// These limits count bytes, not characters: 95 bytes hold 95 ASCII letters but only 47 two-byte
// ones. A word or paragraph over its limit loses the rest, while a line that would pass kLineMax
// is broken earlier.
constexpr size_t kWordMax = 95;
constexpr size_t kLineMax = 511;

/* The longest prefix of [p, p + n) within max bytes that ends on a
 * character boundary. */
size_t utf8_prefix(const char *p, size_t n, size_t max) {
    // Past this test n > max, so reading p[max] below stays inside the text.
    if (n <= max) return n;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. With max 95 and a two-byte character
    // at bytes 94 and 95, p[95] is such a byte, so the cut moves back to 94 and the whole
    // character is left out.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80) cut--;
    return cut;
}

float text_width(ALLEGRO_FONT *font, const std::string &s) {
    return static_cast<float>(n_gui_get_text_dims(font, s.c_str()).w);
}

// The callbacks only raise flags, because turning the page closes the very window whose button is
// being handled.
void on_next(int, void *user) { static_cast<IntroScreen *>(user)->act_next = 1; }
void on_back(int, void *user) { static_cast<IntroScreen *>(user)->act_back = 1; }
void on_skip(int, void *user) { static_cast<IntroScreen *>(user)->act_skip = 1; }

void set_indicator(IntroScreen *s) {
    char buf[64];
    // page_index counts from 0, so index 1 of 5 reads \"Page 2 / 5\". A translated format must
    // keep two int conversions in this order.
    snprintf(buf, sizeof(buf), loc_str("ui.intro_screen.page_fmt", "Page %d / %d"), s->page_index + 1, s->page_count);
    n_gui_label_set_text(s->gui, s->lbl_page_indicator, buf);
}

/* The control strip is made anew on every page change. */
void build_controls(IntroScreen *s) {
    // Tests for -1, which build_gui sets when the previous strip belonged to a context that is
    // gone.
    if (s->win_controls >= 0) n_gui_close_window(s->gui, s->win_controls);
    // The strip is centred, 80 above the bottom edge. Its buttons start at 140, 290 and 440 and
    // are 140 wide, which leaves 140 free on both sides.
    s->win_controls = n_gui_add_window(s->gui, "Intro Controls", (s->screen_w - 720) / 2.0f, s->screen_h - 80.0f, 720, 60);
    n_gui_window_set_flags(s->gui, s->win_controls, N_GUI_WIN_FRAMELESS | N_GUI_WIN_FIXED_POSITION);
    s->btn_back = n_gui_add_button(s->gui, s->win_controls, loc_str("ui.intro_screen.back", "< Back"), 140, 10, 140,
                                   36, 0, on_back, s);
    n_gui_set_widget_tooltip(s->gui, s->btn_back, loc_str("ui.intro_screen.tip_back", "Back to the previous page."));
    /* on the last page Next ends the story: the button says so, not "Next >" */
    const bool last = s->page_index + 1 >= s->page_count;
    s->btn_next = n_gui_add_button(s->gui, s->win_controls,
                                   last ? loc_str("ui.intro_screen.begin", "Begin")
                                        : loc_str("ui.intro_screen.next", "Next >"),
                                   290, 10, 140, 36, 0, on_next, s);
    // Enter reaches the story through this binding; intro_screen_process_event handles the
    // keypad's Enter itself.
    n_gui_button_set_keycode(s->gui, s->btn_next, ALLEGRO_KEY_ENTER, 0);
    n_gui_set_widget_tooltip(s->gui, s->btn_next,
                             last ? loc_str("ui.intro_screen.tip_begin", "The story is told: into the game. [Enter]")
                                  : loc_str("ui.intro_screen.tip_next", "On to the next page. [Enter]"));
    s->btn_skip = n_gui_add_button(s->gui, s->win_controls, loc_str("ui.intro_screen.skip", "Skip"), 440, 10, 140, 36,
                                   0, on_skip, s);
    n_gui_set_widget_tooltip(s->gui, s->btn_skip,
                             loc_str("ui.intro_screen.tip_skip",
                                     "Jump straight into the game. You can reread this later."));
    set_indicator(s);
}

// Replaces the whole context, so every window and widget id from before is void afterwards. It
// must therefore run outside n_gui_process_event.
void build_gui(IntroScreen *s) {
    if (s->gui) n_gui_destroy_ctx(&s->gui);
    s->gui = n_gui_new_ctx(s->font);
    if (!s->gui) return;
    n_gui_set_display_size(s->gui, static_cast<float>(s->screen_w), static_cast<float>(s->screen_h));
    client_theme_apply(s->gui, g_client_config.theme);
    s->win_indicator = n_gui_add_window(s->gui, "Intro Page", (s->screen_w - 200) / 2.0f, 20, 200, 28);
    n_gui_window_set_flags(s->gui, s->win_indicator, N_GUI_WIN_FRAMELESS | N_GUI_WIN_FIXED_POSITION);
    s->lbl_page_indicator = n_gui_add_label(s->gui, s->win_indicator, "", 0, 4, 200, 20, N_GUI_ALIGN_CENTER);
    // The old id named a window in the destroyed context; left in place, build_controls would
    // close an unrelated window in the new one.
    s->win_controls = -1;
    build_controls(s);
}

}  // namespace

// Returns 0 with the first page ready, or -1 when no page could be loaded. The struct is wiped
// first without releasing anything, so a screen already in use must be destroyed before it is set
// up again.
int intro_screen_init(IntroScreen *s, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    __n_assert(s, return -1);
    memset(s, 0, sizeof(*s));
    s->font = font;
    s->screen_w = screen_w;
    s->screen_h = screen_h;
    s->win_controls = s->lbl_page_indicator = s->btn_back = s->btn_next = s->btn_skip = s->win_indicator = -1;
    // The trailing () zeroes the pages. They are only a loading buffer on the heap, freed on both
    // ways out.
    auto *story = new IntroStoryPage[INTRO_STORY_MAX_PAGES]();
    char story_path[1280];
    int count = intro_story_load(asset_root_package_path(INTRO_STORY_REL, story_path, sizeof(story_path)), story);
    if (count <= 0) {
        delete[] story;
        // Marks the story as finished, so a caller that polls intro_screen_done moves straight on.
        s->done = 1;
        return -1;
    }
    for (int i = 0; i < count; i++) {
        IntroPage &p = s->pages[i];
        memcpy(p.key, story[i].key, sizeof(p.key));
        memcpy(p.title, story[i].title, sizeof(p.title));
        memcpy(p.body, story[i].body, sizeof(p.body));
        // Bitmaps can be loaded only with Allegro installed; without it the pages keep their text
        // and no image.
        if (story[i].image[0] && al_is_system_installed()) {
            std::string path = std::string(asset_root_package_dir()) + "/" + story[i].image;
            p.image = al_load_bitmap(path.c_str());
            // A missing picture is no error: intro_screen_draw then uses the layout without an
            // image.
            if (!p.image) n_log(LOG_DEBUG, "intro_screen: no backdrop at %s (ok, using plain)", path.c_str());
        }
    }
    delete[] story;
    s->page_count = count;
    build_gui(s);
    return 0;
}

// Collects requests from the raw event and from the toolkit, then acts on them once. A key or
// click that both sides see as \"next\" still turns one page, since both raise the same flag.
void intro_screen_process_event(IntroScreen *s, ALLEGRO_EVENT ev) {
    if (!s || !s->gui || s->done) return;
    if (ev.type == ALLEGRO_EVENT_DISPLAY_RESIZE) {
        s->screen_w = ev.display.width;
        s->screen_h = ev.display.height;
        n_gui_set_display_size(s->gui, static_cast<float>(s->screen_w), static_cast<float>(s->screen_h));
        // Only marked here: the present context must still process this event before build_gui
        // replaces it.
        s->needs_rebuild = 1;
    } else if (ev.type == ALLEGRO_EVENT_KEY_DOWN) {
        switch (ev.keyboard.keycode) {
            case ALLEGRO_KEY_SPACE:
            case ALLEGRO_KEY_RIGHT:
            case ALLEGRO_KEY_PAD_ENTER: s->act_next = 1; break;
            case ALLEGRO_KEY_BACKSPACE:
            case ALLEGRO_KEY_LEFT: s->act_back = 1; break;
            case ALLEGRO_KEY_ESCAPE: s->act_skip = 1; break;
            default: break;
        }
    } else if (ev.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev.mouse.button == 1 && ev.mouse.y < s->screen_h - 90) {
        s->act_next = 1;
    }
    n_gui_process_event(s->gui, ev);
    const bool next = s->act_next, back = s->act_back, skip = s->act_skip;
    // Cleared before acting, so no request carries over to the next event.
    s->act_next = s->act_back = s->act_skip = 0;
    // Skip wins over next, and next over back. Back on the first page is ignored.
    if (skip) {
        s->done = 1;
    } else if (next) {
        if (s->page_index + 1 >= s->page_count) {
            s->done = 1;
        } else {
            s->page_index++;
            build_controls(s);
        }
    } else if (back && s->page_index > 0) {
        s->page_index--;
        build_controls(s);
    }
    if (s->needs_rebuild && s->lbl_page_indicator >= 0) {
        s->needs_rebuild = 0;
        build_gui(s);
    }
}

namespace {

// Carries the pen position from one draw_line call to the next; y moves down with every line.
struct DrawCtx {
    ALLEGRO_FONT *font;
    float x, y, line_h;
};

void draw_line(const char *line, void *user) {
    auto *d = static_cast<DrawCtx *>(user);
    // An empty line draws nothing but still moves y, which keeps the blank lines between
    // paragraphs.
    if (line[0]) n_gui_draw_text(d->font, al_map_rgb(220, 220, 220), d->x, d->y, 0, line);
    d->y += d->line_h;
}

}  // namespace

// Layout follows the size passed in, while the button strip follows the size stored in the screen,
// so callers should keep the two equal.
void intro_screen_draw(IntroScreen *s, int screen_w, int screen_h) {
    if (!s || s->done || !s->gui) return;
    al_clear_to_color(al_map_rgb(18, 18, 32));
    const IntroPage &p = s->pages[s->page_index];
    const float body_top = 0.45f * screen_h;
    float body_y = 0.25f * screen_h;
    if (p.image) {
        float iw = static_cast<float>(al_get_bitmap_width(p.image));
        float ih = static_cast<float>(al_get_bitmap_height(p.image));
        // Fits the picture to 80% of the width without enlarging it, then limits its height to 45%
        // of the screen. A 1600x900 picture on 1280x720 first gets 0.64, giving a height of 576;
        // that exceeds 324, so the scale becomes 0.36 and the result is 576x324.
        float scale = std::min(1.0f, 0.8f * screen_w / iw);
        if (ih * scale > body_top) scale = body_top / ih;
        al_draw_scaled_bitmap(p.image, 0, 0, iw, ih, (screen_w - iw * scale) / 2, 60, iw * scale, ih * scale, 0);
        body_y = body_top + 80;
    }
    const float line_h = static_cast<float>(al_get_font_line_height(s->font)) + 4;
    n_gui_draw_text(s->font, al_map_rgb(235, 215, 140), screen_w / 2.0f, body_y - 1.6f * line_h, ALLEGRO_ALIGN_CENTRE,
                 p.title);
    // The text column starts at 15% of the width and is 70% wide, leaving equal margins.
    DrawCtx d{s->font, 0.15f * screen_w, body_y, line_h};
    intro_screen_wrap(s->font, p.body, 0.7f * screen_w, draw_line, &d);
    // Drawn last, so the buttons and the page label lie on top of the page.
    n_gui_draw(s->gui);
}

// A null screen counts as finished, so a caller's loop ends.
int intro_screen_done(const IntroScreen *s) { return !s || s->done; }

// Setting page_count to 0 and the image pointers to null keeps a second call from freeing a bitmap
// twice.
void intro_screen_destroy(IntroScreen *s) {
    __n_assert(s, return);
    for (int i = 0; i < s->page_count; i++) {
        if (s->pages[i].image) al_destroy_bitmap(s->pages[i].image);
        s->pages[i].image = nullptr;
    }
    if (s->gui) n_gui_destroy_ctx(&s->gui);
    s->page_count = 0;
}

// Splits at newlines, then fills each line greedily with words. With 10 px letters and a width of
// 60, \"aa bb cc\" gives \"aa bb\" (50) and then \"cc\", as all three would need 80. The string
// passed to emit is valid only during that call.
void intro_screen_wrap(ALLEGRO_FONT *font, const char *text, float width, INTRO_LINE_FN emit, void *user) {
    if (!font || !text || !emit) return;
    const char *p = text;
    for (;;) {
        const char *nl = strchr(p, '\n');
        size_t plen = nl ? static_cast<size_t>(nl - p) : strlen(p);
        size_t keep = utf8_prefix(p, plen, kParagraphMax);
        std::string para(p, keep);
        if (para.empty()) {
            // Every newline counts: \"a\\n\\nb\" emits \"a\", an empty line and \"b\", and an
            // empty text emits one empty line.
            emit("", user);
        } else {
            std::string line;
            size_t i = 0;
            while (i < para.size()) {
                while (i < para.size() && (para[i] == ' ' || para[i] == '\t')) i++;
                size_t start = i;
                while (i < para.size() && para[i] != ' ' && para[i] != '\t') i++;
                // Only trailing blanks were left, so there is no further word.
                if (i == start) break;
                // i already stands behind the full word, so bytes cut off here are dropped, not
                // moved to the next line.
                std::string word(para, start, utf8_prefix(para.data() + start, i - start, kWordMax));
                std::string candidate = line.empty() ? word : line + " " + word;
                // The first word of a line is taken unmeasured. A word wider than the column thus
                // gets a line of its own instead of an empty line before it.
                if (line.empty() || (text_width(font, candidate) <= width && candidate.size() <= kLineMax)) {
                    line = candidate;
                } else {
                    emit(line.c_str(), user);
                    line = word;
                }
            }
            // The loop emits a line only when the next word does not fit, so the last one is still
            // held here. A paragraph of blanks alone comes out as an empty line.
            emit(line.c_str(), user);
        }
        if (!nl) break;
        // Continues after the newline, not after the kept bytes, so the tail of an over-long
        // paragraph is skipped.
        p = nl + 1;
    }
}
