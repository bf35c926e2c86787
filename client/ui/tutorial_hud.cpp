/* The tutorial ribbon: the step texts, the ribbon window, the Skip request
 * and the pointer under the ribbon. */
#include "ui/tutorial_hud.h"

#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "loc.h"
#include "msg_types.h"
#include "render/world_buffer.h"
#include "ui/game_window.h"
#include "ui/screen_clock.h"
#include "ui/screen_layout.h"
#include "vaskoro/n_log.h"
#include "net/world_services.h"

namespace {

/* Each step's text, naming what the sample world holds: the new
 * character's Short Sword, the wolves east of the wall and the Elder
 * beside the spawn. The attack key is F by default (A walks left). */
struct StepText {
    int step;
    const char *key, *english;
};
const StepText kSteps[] = {
    {TUTORIAL_STEP_WALK, "ui.tutorial.step_move",
     "Take your first steps. Use WASD, arrow keys, or click where you want to go."},
    {TUTORIAL_STEP_OPEN_INVENTORY, "ui.tutorial.step_inventory",
     "Open your inventory by pressing I. Find your Short Sword."},
    {TUTORIAL_STEP_EQUIP, "ui.tutorial.step_equip",
     "Equip the Short Sword — drag it onto the weapon slot, or right-click the item."},
    {TUTORIAL_STEP_ATTACK, "ui.tutorial.step_combat",
     "Attack a wolf east of the wall. Press Tab to target it, then F to strike — or click the wolf directly."},
    {TUTORIAL_STEP_ACCEPT_QUEST, "ui.tutorial.step_accept_main_01",
     "Speak with the Elder beside the spawn and accept the quest he offers."},
};

const StepText *step_text(int step) {
    for (const StepText &t : kSteps)
        if (t.step == step) return &t;
    return nullptr;
}

/* The steps about the bag, under which the pointer bobs. */
bool points(int step) { return step == TUTORIAL_STEP_OPEN_INVENTORY || step == TUTORIAL_STEP_EQUIP; }

/* The text from the ribbon's left, the Skip button 10 px from its right:
 * a ribbon narrowed to a small screen narrows its text. */
constexpr float kTextX = 12, kTextY = 12, kTextH = 22, kTextGap = 6;
constexpr float kSkipRight = 100, kSkipY = 8, kSkipW = 90, kSkipH = 30;
constexpr float kPointerHalfW = 12, kPointerH = 14, kPointerLine = 1.5f;

/* The room a label keeps between its box and its text on either side. */
constexpr float kLabelPad = 4;

/* text broken at its last blank that leaves the first line within width
 * pixels in font, as "first\nrest" in out (size bytes); false when no blank
 * does or there is no font. */
bool split_in_two(const ALLEGRO_FONT *font, const char *text, float width, char *out, size_t size) {
    if (!font || !text || std::strlen(text) + 1 > size) return false;
    std::string first;
    size_t cut = std::string::npos;
    for (size_t i = 0; text[i]; i++) {
        if (text[i] != ' ') continue;
        first.assign(text, i);
        if ((float)al_get_text_width(font, first.c_str()) > width) break;
        cut = i;
    }
    if (cut == std::string::npos) return false;
    std::snprintf(out, size, "%.*s\n%s", (int)cut, text, text + cut + 1);
    return true;
}

/* Set by the Skip button, taken by the next processed event. */
int g_skip_pending = 0;

void on_skip(int, void *) { g_skip_pending = 1; }

bool shows_ribbon(int step) { return step_text(step) != nullptr; }

void close_ribbon(TutorialHud *hud) {
    if (hud->gui && hud->win_id >= 0) n_gui_destroy_window(hud->gui, hud->win_id);
    hud->win_id = hud->lbl_text_id = hud->btn_skip_id = -1;
}

void build_ribbon(TutorialHud *hud) {
    if (!hud->gui || !shows_ribbon(hud->step)) return;
    /* its own band of the screen layout, under the hotbar: clear of the
     * player's figure and of the notices rising over it at every size */
    HudLayout l;
    screen_layout_hud_of(hud->gui, hud->screen_w, hud->screen_h, &l);
    const ScreenRect &r = l.ribbon;
    hud->win_id = n_gui_add_window(hud->gui, "Tutorial", r.x, r.y, r.w, r.h);
    if (hud->win_id < 0) return;
    /* under every window: the step asks for one, and a strip over it
     * would hide what it asks for and take its clicks */
    n_gui_window_set_zorder(hud->gui, hud->win_id, N_GUI_ZORDER_FIXED, TUTORIAL_RIBBON_Z);
    n_gui_window_set_flags(hud->gui, hud->win_id, TUTORIAL_RIBBON_FLAGS);
    const StepText *t = step_text(hud->step);
    const float skip_x = r.w - kSkipRight, text_w = skip_x - kTextGap - kTextX;
    const char *says = loc_str(t->key, t->english);
    hud->lbl_text_id =
        n_gui_add_label(hud->gui, hud->win_id, says, kTextX, kTextY, text_w, kTextH, N_GUI_ALIGN_LEFT);
    /* on a narrow screen a step that does not fit its line takes two, the
     * label then as tall as the ribbon: a step cut short leaves out what
     * it asks the player to do */
    char two[512];
    if (!n_gui_label_fits(hud->gui, hud->lbl_text_id, nullptr, nullptr) &&
        split_in_two(hud->font, says, text_w - 2 * kLabelPad, two, sizeof two)) {
        n_gui_label_set_text(hud->gui, hud->lbl_text_id, two);
        if (N_GUI_WIDGET *wd = n_gui_get_widget(hud->gui, hud->lbl_text_id)) {
            wd->y = 0;
            wd->h = r.h;
        }
    }
    hud->btn_skip_id = n_gui_add_button(hud->gui, hud->win_id, loc_str("ui.tutorial.skip_btn", "Skip"), skip_x, kSkipY,
                                        kSkipW, kSkipH, 1, on_skip, hud);
    n_gui_set_widget_tooltip(hud->gui, hud->btn_skip_id,
                             loc_str("ui.tutorial.tip_skip", "Dismiss the tutorial hints for good."));
}

/* The dispatch's way in: MSG_TUTORIAL_STEP on the bound record. */
void step_from_server(void *hud, int step) { tutorial_hud_set_step(static_cast<TutorialHud *>(hud), step); }

} // namespace

void tutorial_hud_init(TutorialHud *hud, N_GUI_CTX *gui, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    if (!hud) return;
    std::memset(hud, 0, sizeof(*hud));
    hud->gui = gui;
    hud->font = font;
    hud->screen_w = screen_w;
    hud->screen_h = screen_h;
    hud->last_built_step = hud->win_id = hud->lbl_text_id = hud->btn_skip_id = -1;
    hud->anim_t0 = screen_clock_now();
    g_skip_pending = 0;
}

void tutorial_hud_set_step(TutorialHud *hud, int step) {
    if (!hud) return;
    hud->step = step;
    if (step == hud->last_built_step) return;
    hud->last_built_step = step;
    close_ribbon(hud);
    build_ribbon(hud);
}

int tutorial_hud_process_event(TutorialHud *hud, NETWORK *server_conn, const ALLEGRO_EVENT *ev) {
    if (!hud || !ev || ev->type == ALLEGRO_EVENT_DISPLAY_RESIZE || !g_skip_pending) return 0;
    g_skip_pending = 0;
    if (server_conn && game_window_send(server_conn, MSG_TUTORIAL_SKIP, nullptr, 0, nullptr, 0))
        n_log(LOG_INFO, "tutorial: Skip clicked → MSG_TUTORIAL_SKIP");
    return 1;
}

int tutorial_hud_pointer_rect(const TutorialHud *hud, float *x, float *y, float *w, float *h) {
    if (!hud || !hud->gui || !points(hud->step) || hud->win_id < 0 || !n_gui_window_is_open(hud->gui, hud->win_id))
        return 0;
    const N_GUI_WINDOW *rib = n_gui_get_window(hud->gui, hud->win_id);
    if (!rib) return 0;
    const ScreenRect p = {rib->x + rib->w / 2 - kPointerHalfW,
                          rib->y + rib->h + (float)(TUTORIAL_POINTER_GAP - TUTORIAL_POINTER_BOB), 2 * kPointerHalfW,
                          kPointerH + 2 * (float)TUTORIAL_POINTER_BOB};
    /* drawn after the whole GUI, it would lie on a window or a HUD strip
     * (the target frame under the ribbon): left out where one takes that
     * spot */
    list_foreach(node, hud->gui->windows) {
        const N_GUI_WINDOW *win = (const N_GUI_WINDOW *)node->ptr;
        if (win == rib || !(win->state & N_GUI_WIN_OPEN)) continue;
        const ScreenRect r = {win->x, win->y, win->w, win->h};
        if (screen_rect_overlap(&p, &r)) return 0;
    }
    if (x) *x = p.x;
    if (y) *y = p.y;
    if (w) *w = p.w;
    if (h) *h = p.h;
    return 1;
}

void tutorial_hud_draw(TutorialHud *hud) {
    float px = 0, py = 0;
    if (!tutorial_hud_pointer_rect(hud, &px, &py, nullptr, nullptr)) return;
    const float cx = px + kPointerHalfW;
    const double t = screen_clock_now() - hud->anim_t0;
    const float y = py + (float)(TUTORIAL_POINTER_BOB + TUTORIAL_POINTER_BOB * std::sin(TUTORIAL_POINTER_SPEED * t));
    al_draw_filled_triangle(cx - kPointerHalfW, y, cx + kPointerHalfW, y, cx, y + kPointerH,
                            al_map_rgba(240, 210, 90, 180));
    al_draw_triangle(cx - kPointerHalfW, y, cx + kPointerHalfW, y, cx, y + kPointerH, al_map_rgba(240, 220, 140, 230),
                     kPointerLine);
    g_frame_draw_calls += 2;
}

void tutorial_hud_resize(TutorialHud *hud, int w, int h) {
    if (!hud) return;
    hud->screen_w = w;
    hud->screen_h = h;
    hud->last_built_step = -1;
    close_ribbon(hud);
    build_ribbon(hud);
}

void tutorial_hud_destroy(TutorialHud *hud) {
    if (!hud) return;
    close_ribbon(hud);
}

void tutorial_hud_bind(TutorialHud *hud) { tutorial_step_bind(hud ? step_from_server : nullptr, hud); }
