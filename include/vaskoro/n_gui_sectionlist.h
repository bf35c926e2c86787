/* Vaskoro library, GUI composite: the section list, up to 16 foldable
 * sections stacked in one window, each a header button and up to 128 member
 * widgets placed below it at their own offsets, with folding, hiding and a
 * display order. The record is the caller's; the headers it makes stay in
 * the window when it is freed. */
#ifndef VASKORO_N_GUI_SECTIONLIST_H
#define VASKORO_N_GUI_SECTIONLIST_H

#include "vaskoro/n_gui.h"

#define N_GUI_SECTION_MAX 16
#define N_GUI_SECTION_MAX_WIDGETS 128
#define N_GUI_SECTION_TITLE 64 /* 63 bytes and the terminator */

/* After a header click: the section and its new folded state. */
typedef void (*N_GUI_SECTION_TOGGLE_FN)(int section, int folded, void *user_data);

typedef struct N_GUI_SECTION {
    char title[N_GUI_SECTION_TITLE];
    int header_id;
    int widget_ids[N_GUI_SECTION_MAX_WIDGETS];
    float widget_dy[N_GUI_SECTION_MAX_WIDGETS]; /* below the content top */
    int widget_hidden[N_GUI_SECTION_MAX_WIDGETS];
    int nb_widgets;
    int folded;
    float natural_h; /* content height over the members not hidden */
} N_GUI_SECTION;

typedef struct N_GUI_SECTIONLIST {
    N_GUI_CTX *ctx;
    int window_id;
    float x, y0;
    float width, header_h, gap;
    N_GUI_SECTION sections[N_GUI_SECTION_MAX];
    int nb_sections;
    float first_inset; /* left inset of the first shown header */
    int order[N_GUI_SECTION_MAX]; /* section at each display position */
    int section_hidden[N_GUI_SECTION_MAX];
    N_GUI_SECTION_TOGGLE_FN on_toggle;
    void *user_data;
} N_GUI_SECTIONLIST;

/* An empty list: the record, or NULL (logged) for a NULL ctx or no memory. */
N_GUI_SECTIONLIST *n_gui_sectionlist_create(N_GUI_CTX *ctx, int window_id, float x, float y0, float width,
                                            float header_h, float gap, N_GUI_SECTION_TOGGLE_FN on_toggle,
                                            void *user_data);
/* A section at the end of the order with a rounded header button at
 * (x, header_y) labelled "+ " or "- " and the title (cut to 63 bytes on a
 * whole character): its index, or -1 (NULL argument, 16 sections, a header
 * that cannot be made). */
int n_gui_sectionlist_add_section(N_GUI_SECTIONLIST *sl, const char *title, float header_y, int folded);
/* Makes an existing widget a member, its offset taken from where it stands
 * now: 0, or -1 (bad section, unknown widget, the header itself, a full
 * section: logged). */
int n_gui_sectionlist_add_widget(N_GUI_SECTIONLIST *sl, int section, int widget_id);
void n_gui_sectionlist_set_widget_offset(N_GUI_SECTIONLIST *sl, int section, int widget_id, float dy);
/* Hiding hides the widget at once; showing waits for the next layout. */
void n_gui_sectionlist_set_widget_hidden(N_GUI_SECTIONLIST *sl, int section, int widget_id, int hidden);
/* x and y0 always; width and header_h when above 0; gap when 0 or more. No
 * layout. */
void n_gui_sectionlist_set_geometry(N_GUI_SECTIONLIST *sl, float x, float y0, float width, float header_h,
                                    float gap);
void n_gui_sectionlist_set_first_inset(N_GUI_SECTIONLIST *sl, float inset);
void n_gui_sectionlist_relayout(N_GUI_SECTIONLIST *sl);
/* The valid indexes of `order` not yet taken, in turn, then the others in
 * index order; lays out. */
void n_gui_sectionlist_set_order(N_GUI_SECTIONLIST *sl, const int *order, int count);
/* The section at a display position, -1 outside. */
int n_gui_sectionlist_get_order(N_GUI_SECTIONLIST *sl, int position);
void n_gui_sectionlist_set_section_hidden(N_GUI_SECTIONLIST *sl, int section, int hidden);
int n_gui_sectionlist_is_section_hidden(N_GUI_SECTIONLIST *sl, int section);
void n_gui_sectionlist_set_folded(N_GUI_SECTIONLIST *sl, int section, int folded);
int n_gui_sectionlist_is_folded(N_GUI_SECTIONLIST *sl, int section);
/* The y just below the last shown section (0 for NULL). */
float n_gui_sectionlist_content_height(N_GUI_SECTIONLIST *sl);
int n_gui_sectionlist_get_count(N_GUI_SECTIONLIST *sl);
/* Unhooks the header buttons (they stay, a click reaches nothing), frees
 * the record and sets *sl to NULL. */
void n_gui_sectionlist_free(N_GUI_SECTIONLIST **sl);

#endif
