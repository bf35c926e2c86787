/* Where the turn-in's reward pop-up goes among the other open windows:
 * clear of the window under its place, then of every window's controls
 * (lists, fields, buttons). Pure geometry over the GUI's windows. */
#include "quest_toast_place.h"

#include <algorithm>

namespace {

/* The room left between the pop-up and a window it moves above. */
constexpr float kRewardGap = 4;

/* True when the two rectangles overlap. */
bool overlaps(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

/* A control the reward pop-up must leave readable: a button, a list or a
 * text field. */
bool is_control(const N_GUI_WIDGET *b) {
    return b->type == N_GUI_TYPE_BUTTON || b->type == N_GUI_TYPE_LISTBOX || b->type == N_GUI_TYPE_TEXTAREA;
}

/* True when the rectangle (x, y, w, h) lies on a control (a list, a field,
 * a button) of another open window of the normal bands; *top_of is that
 * control's top edge. */
bool control_under(N_GUI_CTX *gui, const N_GUI_WINDOW *self, float x, float y, float w, float h, float *top_of) {
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = static_cast<const N_GUI_WINDOW *>(node->ptr);
        if (win == self || !(win->state & N_GUI_WIN_OPEN) || (win->state & N_GUI_WIN_MINIMISED) ||
            win->z_order == N_GUI_ZORDER_FIXED)
            continue;
        list_foreach(wn, win->widgets) {
            const N_GUI_WIDGET *b = static_cast<const N_GUI_WIDGET *>(wn->ptr);
            float bx, by, bw, bh;
            if (b->visible && is_control(b) && n_gui_widget_screen_rect(gui, b->id, &bx, &by, &bw, &bh) &&
                overlaps(x, y, w, h, bx, by, bw, bh)) {
                *top_of = by;
                return true;
            }
        }
    }
    return false;
}

/* The lowest top edge, from `top` up, at which the reward pop-up (x, w, h)
 * covers no control of another open window: a turn-in at a merchant opens
 * his shop in the same breath, and the pop-up must not hide its Close and
 * Sell nor its lists for its four seconds, whatever other window lies at
 * the pop-up's place. Never above the screen's top. */
float clear_of_controls(N_GUI_CTX *gui, const N_GUI_WINDOW *self, float x, float w, float h, float top) {
    /* each step moves the pop-up above one more control: a bounded walk */
    float under = 0;
    for (int step = 0; step < 64 && top > 0 && control_under(gui, self, x, top, w, h, &under); step++)
        top = under - h - 4;
    return top > 0 ? top : 0;
}

/* The top edge for the reward pop-up (x, w, h) whose place is `top`: there
 * when no other open window lies under it; else above the front one of
 * those windows where the screen has room, or with its foot at that
 * window's first control, over its title bar and headings (nothing to act
 * on), never over its lists where the screen has the height. At 1000 x 600 the merchant's shop, opened with his
 * turn-in, fills the height, and the pop-up above its buttons hid the Sell
 * list for its four seconds. */
float clear_of_windows(N_GUI_CTX *gui, const N_GUI_WINDOW *self, float x, float w, float h, float top) {
    const N_GUI_WINDOW *front = nullptr;
    list_foreach(node, gui->windows) {
        const N_GUI_WINDOW *win = static_cast<const N_GUI_WINDOW *>(node->ptr);
        if (win == self || !(win->state & N_GUI_WIN_OPEN) || (win->state & N_GUI_WIN_MINIMISED) ||
            win->z_order == N_GUI_ZORDER_FIXED || !overlaps(x, top, w, h, win->x, win->y, win->w, win->h))
            continue;
        front = win;
    }
    if (!front) return top;
    const float above = front->y - h - kRewardGap;
    if (above >= 0) return above;
    /* no room above the window: the pop-up's foot at its first control
     * (a list, a field, a button), over its title and headings only */
    float first = front->y + front->h;
    list_foreach(wn, front->widgets) {
        const N_GUI_WIDGET *b = static_cast<const N_GUI_WIDGET *>(wn->ptr);
        float bx, by, bw, bh;
        if (!b->visible || !is_control(b) ||
            !n_gui_widget_screen_rect(gui, b->id, &bx, &by, &bw, &bh))
            continue;
        first = std::min(first, by);
    }
    return std::max(0.0f, first - h - kRewardGap);
}

} // namespace

/* The top edge of the reward pop-up (x, w, h) whose foot's place is
 * `bottom`: clear of the window under it, then of every window's controls. */
float quest_toast_top(N_GUI_CTX *gui, const N_GUI_WINDOW *self, float x, float w, float h, float bottom) {
    return clear_of_controls(gui, self, x, w, h, clear_of_windows(gui, self, x, w, h, bottom - h));
}

/* True when the rectangle lies on a control (a list, a field, a button) of
 * another open window of the normal bands. */
bool quest_toast_covers_controls(N_GUI_CTX *gui, const N_GUI_WINDOW *self, float x, float y, float w, float h) {
    float under = 0;
    return control_under(gui, self, x, y, w, h, &under);
}
