/* The section list: foldable sections stacked in one window, each a header
 * button and member widgets at their own offsets below it, laid out in a
 * display order with hidden and folded sections taking no room. */
#include "vaskoro/n_gui_sectionlist.h"

#include <algorithm>
#include <cstdio>

#include "n_gui_private.h"

namespace {

constexpr int HEADER_SHAPE = 1; /* rounded */

// Tests the list pointer first, so callers can use this as their only guard against a null list as
// well as a bad index.
bool valid_section(const N_GUI_SECTIONLIST *sl, int s) { return sl && s >= 0 && s < sl->nb_sections; }

// Returns the first match, so if a widget was added twice to one section, only its first entry is
// found.
int member_index(const N_GUI_SECTION &sec, int widget_id) {
    for (int i = 0; i < sec.nb_widgets; i++)
        if (sec.widget_ids[i] == widget_id) return i;
    return -1;
}

void set_header_label(N_GUI_SECTIONLIST *sl, const N_GUI_SECTION &sec) {
    // Leaves room for the two-character fold mark in front of the title; snprintf cuts whatever
    // does not fit.
    char label[N_GUI_SECTION_TITLE + 3];
    snprintf(label, sizeof(label), "%s%s", sec.folded ? "+ " : "- ", sec.title);
    n_gui_button_set_label(sl->ctx, sec.header_id, label);
}

// Measures the lowest bottom edge among the shown members, counted from the top of the section
// body. It is a maximum, not a sum: offsets 0 and 30 with heights 20 and 25 give 55, and members
// side by side do not add up. Ids that no longer resolve are skipped, and a section without shown
// members gives 0.
float natural_height(N_GUI_SECTIONLIST *sl, const N_GUI_SECTION &sec) {
    float h = 0;
    for (int i = 0; i < sec.nb_widgets; i++) {
        N_GUI_WIDGET *wd = n_gui_get_widget(sl->ctx, sec.widget_ids[i]);
        if (wd && !sec.widget_hidden[i]) h = std::max(h, sec.widget_dy[i] + wd->h);
    }
    return h;
}

// Walks the sections in display order with a running y and places headers and members from it.
// With y0 10, header height 20, gap 4 and a natural height of 50, the header sits at 10, the
// members start at 34 and the next header sits at 88, or at 34 when the section is folded.
void layout(N_GUI_SECTIONLIST *sl) {
    N_GUI_CTX *ctx = sl->ctx;
    float y = sl->y0;
    bool first = true;
    for (int pos = 0; pos < sl->nb_sections; pos++) {
        int s = sl->order[pos];
        N_GUI_SECTION &sec = sl->sections[s];
        if (sl->section_hidden[s]) {
            n_gui_set_widget_visible(ctx, sec.header_id, 0);
            // Members are hidden without touching widget_hidden, so their own state applies again
            // once the section is shown. y does not advance.
            for (int i = 0; i < sec.nb_widgets; i++) n_gui_set_widget_visible(ctx, sec.widget_ids[i], 0);
            continue;
        }
        // Only the first section that is actually shown gets the inset. Its left edge moves right
        // and its width shrinks by the same amount, which keeps the right edge in line with the
        // other headers.
        float inset = first ? sl->first_inset : 0;
        first = false;
        n_gui_set_widget_visible(ctx, sec.header_id, 1);
        n_gui_widget_set_rect(ctx, sec.header_id, sl->x + inset, y, sl->width - inset, sl->header_h);
        y += sl->header_h + sl->gap;
        // Measured again on each pass, since members may have been resized, hidden or given new
        // offsets since the last one.
        sec.natural_h = natural_height(sl, sec);
        for (int i = 0; i < sec.nb_widgets; i++) {
            int id = sec.widget_ids[i];
            N_GUI_WIDGET *wd = n_gui_get_widget(ctx, id);
            if (!wd) continue;
            if (sec.folded || sec.widget_hidden[i]) {
                n_gui_set_widget_visible(ctx, id, 0);
                continue;
            }
            n_gui_set_widget_visible(ctx, id, 1);
            // Only y is computed here. x, width and height are read back from the widget, so
            // changes made to them elsewhere survive a layout.
            n_gui_widget_set_rect(ctx, id, wd->x, y + sec.widget_dy[i], wd->w, wd->h);
        }
        if (!sec.folded) y += sec.natural_h + sl->gap;
        set_header_label(sl, sec);
    }
    n_gui_mark_dirty(ctx);
}

// Click handler shared by all headers: the widget id is matched against the header ids to find the
// section.
void on_header(int widget_id, void *user_data) {
    auto *sl = static_cast<N_GUI_SECTIONLIST *>(user_data);
    if (!sl) return;
    for (int s = 0; s < sl->nb_sections; s++) {
        if (sl->sections[s].header_id != widget_id) continue;
        sl->sections[s].folded = !sl->sections[s].folded;
        layout(sl);
        // Called after the layout, so the callback sees the new arrangement. It receives the
        // section index, not the display position, and the list is not used again once the
        // callback returns.
        if (sl->on_toggle) sl->on_toggle(s, sl->sections[s].folded, sl->user_data);
        return;
    }
}

}  // namespace

N_GUI_SECTIONLIST *n_gui_sectionlist_create(N_GUI_CTX *ctx, int window_id, float x, float y0, float width,
                                            float header_h, float gap, N_GUI_SECTION_TOGGLE_FN on_toggle,
                                            void *user_data) {
    __n_assert(ctx, return nullptr);
    N_GUI_SECTIONLIST *sl = nullptr;
    // nb_sections and first_inset are not assigned below, so the code relies on this allocation
    // being zeroed.
    GUI_MALLOC(sl, N_GUI_SECTIONLIST, 1);
    if (!sl) return nullptr;
    sl->ctx = ctx;
    sl->window_id = window_id;
    sl->x = x;
    sl->y0 = y0;
    sl->width = width;
    sl->header_h = header_h;
    sl->gap = gap;
    sl->on_toggle = on_toggle;
    sl->user_data = user_data;
    return sl;
}

// Returns the new section's index, which stays the same when the display order changes. No layout
// runs here: the header stays at header_y, and members added next are measured against that place.
int n_gui_sectionlist_add_section(N_GUI_SECTIONLIST *sl, const char *title, float header_y, int folded) {
    if (!sl || !title || sl->nb_sections >= N_GUI_SECTION_MAX) return -1;
    int s = sl->nb_sections;
    N_GUI_SECTION &sec = sl->sections[s];
    n_gui_utf8_copy(sec.title, sizeof(sec.title), title);
    sec.folded = folded ? 1 : 0;
    sec.nb_widgets = 0;
    sec.natural_h = 0;
    // The list itself is the button's user data, so it must stay at this address until
    // n_gui_sectionlist_free detaches the headers.
    sec.header_id = n_gui_add_button(sl->ctx, sl->window_id, "", sl->x, header_y, sl->width, sl->header_h,
                                     HEADER_SHAPE, on_header, sl);
    if (sec.header_id < 0) return -1;
    set_header_label(sl, sec);
    sl->order[s] = s;
    sl->section_hidden[s] = 0;
    // Counted last, so a failed header button leaves the list unchanged and the slot is reused by
    // the next call.
    sl->nb_sections++;
    return s;
}

// Turns the widget's current y into an offset below the header, so the widget must already stand
// where it belongs relative to that header.
int n_gui_sectionlist_add_widget(N_GUI_SECTIONLIST *sl, int section, int widget_id) {
    if (!valid_section(sl, section)) return -1;
    N_GUI_WIDGET *wd = n_gui_get_widget(sl->ctx, widget_id);
    if (!wd) return -1;
    // A header must not become a member, or layout would place and hide it as part of a section
    // body.
    for (int s = 0; s < sl->nb_sections; s++)
        if (sl->sections[s].header_id == widget_id) return -1;
    N_GUI_SECTION &sec = sl->sections[section];
    if (sec.nb_widgets >= N_GUI_SECTION_MAX_WIDGETS) {
        n_log(LOG_ERR, "section %s is full (%d members), widget %d not added", sec.title, sec.nb_widgets, widget_id);
        return -1;
    }
    N_GUI_WIDGET *header = n_gui_get_widget(sl->ctx, sec.header_id);
    // With the header at 100, header height 20 and gap 4, the body starts at 124, and a widget at
    // y 130 gets offset 6.
    float top = (header ? header->y : 0) + sl->header_h + sl->gap;
    int i = sec.nb_widgets++;
    sec.widget_ids[i] = widget_id;
    sec.widget_dy[i] = wd->y - top;
    sec.widget_hidden[i] = 0;
    sec.natural_h = std::max(sec.natural_h, sec.widget_dy[i] + wd->h);
    return 0;
}

// Takes effect at the next layout, so several offsets can be changed before one relayout.
void n_gui_sectionlist_set_widget_offset(N_GUI_SECTIONLIST *sl, int section, int widget_id, float dy) {
    if (!valid_section(sl, section)) return;
    N_GUI_SECTION &sec = sl->sections[section];
    int i = member_index(sec, widget_id);
    if (i >= 0) sec.widget_dy[i] = dy;
}

void n_gui_sectionlist_set_widget_hidden(N_GUI_SECTIONLIST *sl, int section, int widget_id, int hidden) {
    if (!valid_section(sl, section)) return;
    N_GUI_SECTION &sec = sl->sections[section];
    int i = member_index(sec, widget_id);
    if (i < 0) return;
    sec.widget_hidden[i] = hidden ? 1 : 0;
    // Hiding shows at once, while showing waits for the next layout, which knows whether the
    // section is folded or hidden. The space is also closed or opened only then.
    if (hidden) n_gui_set_widget_visible(sl->ctx, widget_id, 0);
}

void n_gui_sectionlist_set_geometry(N_GUI_SECTIONLIST *sl, float x, float y0, float width, float header_h,
                                    float gap) {
    if (!sl) return;
    sl->x = x;
    sl->y0 = y0;
    // A width or header height of 0 or less, or a negative gap, keeps the old value; a gap of 0 is
    // valid. Nothing moves until the next layout.
    if (width > 0) sl->width = width;
    if (header_h > 0) sl->header_h = header_h;
    if (gap >= 0) sl->gap = gap;
}

void n_gui_sectionlist_set_first_inset(N_GUI_SECTIONLIST *sl, float inset) {
    if (sl) sl->first_inset = inset > 0 ? inset : 0;
}

void n_gui_sectionlist_relayout(N_GUI_SECTIONLIST *sl) {
    if (sl) layout(sl);
}

// Accepts a partial or faulty order: unknown and repeated indexes are skipped, then the unnamed
// sections follow by index. With four sections, 2, 2, 9, 0 becomes 2, 0, 1, 3. A null order
// restores creation order. The result holds each section exactly once, which layout depends on.
void n_gui_sectionlist_set_order(N_GUI_SECTIONLIST *sl, const int *order, int count) {
    if (!sl) return;
    int taken[N_GUI_SECTION_MAX] = {0};
    int n = 0;
    for (int i = 0; order && i < count && n < sl->nb_sections; i++) {
        int s = order[i];
        if (s < 0 || s >= sl->nb_sections || taken[s]) continue;
        taken[s] = 1;
        sl->order[n++] = s;
    }
    for (int s = 0; s < sl->nb_sections; s++)
        if (!taken[s]) sl->order[n++] = s;
    layout(sl);
}

int n_gui_sectionlist_get_order(N_GUI_SECTIONLIST *sl, int position) {
    return sl && position >= 0 && position < sl->nb_sections ? sl->order[position] : -1;
}

void n_gui_sectionlist_set_section_hidden(N_GUI_SECTIONLIST *sl, int section, int hidden) {
    if (!valid_section(sl, section)) return;
    sl->section_hidden[section] = hidden ? 1 : 0;
    layout(sl);
}

int n_gui_sectionlist_is_section_hidden(N_GUI_SECTIONLIST *sl, int section) {
    return valid_section(sl, section) ? sl->section_hidden[section] : 0;
}

void n_gui_sectionlist_set_folded(N_GUI_SECTIONLIST *sl, int section, int folded) {
    if (!valid_section(sl, section)) return;
    sl->sections[section].folded = folded ? 1 : 0;
    layout(sl);
}

int n_gui_sectionlist_is_folded(N_GUI_SECTIONLIST *sl, int section) {
    return valid_section(sl, section) ? sl->sections[section].folded : 0;
}

// Adds up the same steps as layout without moving a widget, so the two must be changed together.
// The result is the y below the last section, including y0 and the closing gap, rather than a bare
// height.
float n_gui_sectionlist_content_height(N_GUI_SECTIONLIST *sl) {
    if (!sl) return 0;
    float y = sl->y0;
    for (int s = 0; s < sl->nb_sections; s++) {
        if (sl->section_hidden[s]) continue;
        y += sl->header_h + sl->gap;
        if (!sl->sections[s].folded) y += natural_height(sl, sl->sections[s]) + sl->gap;
    }
    return y;
}

int n_gui_sectionlist_get_count(N_GUI_SECTIONLIST *sl) { return sl ? sl->nb_sections : 0; }

// Call this while the context is still alive, because the headers are looked up through it. Only
// the list record is released; the member widgets stay in the window.
void n_gui_sectionlist_free(N_GUI_SECTIONLIST **sl) {
    if (!sl || !*sl) {
        n_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", "sl", __LINE__, __FILE__);
        return;
    }
    N_GUI_SECTIONLIST *l = *sl;
    /* The headers stay in the window: a later click must reach nothing. */
    for (int s = 0; s < l->nb_sections; s++)
        if (auto *bd = _widget_data<N_GUI_BUTTON_DATA>(l->ctx, l->sections[s].header_id, N_GUI_TYPE_BUTTON)) {
            bd->on_click = nullptr;
            bd->user_data = nullptr;
        }
    Free(*sl);
}
