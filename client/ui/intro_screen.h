/* The story pages before a new character's first entry into the world: a
 * page indicator and a control strip (Back, Next, Skip) on a GUI context of
 * its own, the page's title, wrapped body and optional backdrop drawn
 * behind them. The caller loops on events until done. Main thread only. */
#ifndef VASKORO_CLIENT_UI_INTRO_SCREEN_H
#define VASKORO_CLIENT_UI_INTRO_SCREEN_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "core/intro_story.h"
#include "vaskoro/n_gui.h"

typedef struct IntroPage {
    char key[64];
    char title[128];
    char body[4096];
    ALLEGRO_BITMAP *image; /* owned, or NULL */
} IntroPage;

typedef struct IntroScreen {
    N_GUI_CTX *gui; /* owned */
    ALLEGRO_FONT *font; /* not owned */
    int screen_w, screen_h;
    IntroPage pages[INTRO_STORY_MAX_PAGES];
    int page_count;
    int page_index;
    int done;
    int win_controls, lbl_page_indicator, btn_back, btn_next, btn_skip;
    int win_indicator;
    int needs_rebuild;
    int act_next, act_back, act_skip; /* raised by the buttons */
} IntroScreen;

/* Loads "assets/intro/story.json" and builds the windows: 0, or -1 with
 * done set when there is no story to show. */
int intro_screen_init(IntroScreen *screen, ALLEGRO_FONT *font, int screen_w, int screen_h);
/* Keys, clicks above the control strip and resizes, then the GUI. Ignored
 * once done. */
void intro_screen_process_event(IntroScreen *screen, ALLEGRO_EVENT event);
void intro_screen_draw(IntroScreen *screen, int screen_w, int screen_h);
/* 1 once the last page was passed or the intro skipped (and for NULL). */
int intro_screen_done(const IntroScreen *screen);
void intro_screen_destroy(IntroScreen *screen);

typedef void (*INTRO_LINE_FN)(const char *line, void *user);
/* Breaks text into lines of at most `width` pixels in font and hands each
 * to emit: paragraphs at newlines (an empty one is an empty line), words at
 * spaces and tabs; a word wider than the width stands alone. Long words and
 * paragraphs are cut on whole UTF-8 characters. */
void intro_screen_wrap(ALLEGRO_FONT *font, const char *text, float width, INTRO_LINE_FN emit, void *user);

#endif
