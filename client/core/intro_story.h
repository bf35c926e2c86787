/* The story pages shown before a new character's first entry into the
 * world, read from "assets/intro/story.json": a "pages" array of objects
 * with "key", "title", "body" and "image" texts. Headless; any thread. */
#ifndef VASKORO_CLIENT_INTRO_STORY_H
#define VASKORO_CLIENT_INTRO_STORY_H

#include <stddef.h>

/* Below the packaged tree; INTRO_STORY_PATH while that is the default one. */
#define INTRO_STORY_REL "intro/story.json"
#define INTRO_STORY_PATH "assets/" INTRO_STORY_REL
#define INTRO_STORY_MAX_PAGES 16
/* Largest story file read (bytes); a larger one counts as missing. */
#define INTRO_STORY_MAX_BYTES 65536

typedef struct IntroStoryPage {
    char key[64];
    char title[128];
    char body[4096];
    char image[256]; /* below "assets/"; empty for none */
} IntroStoryPage;

/* Parses len bytes of story JSON into pages (room for INTRO_STORY_MAX_PAGES),
 * under the per-thread "C" numeric locale. `path` only names the file in
 * the log. The page count (1..16), or -1 with the case's log line: empty
 * or oversized data, not JSON, no "pages" array, zero pages. Texts are cut
 * on whole UTF-8 characters; missing or non-text fields stay empty. */
int intro_story_parse(const char *data, size_t len, const char *path, IntroStoryPage *pages);

/* Reads path and parses it; a missing file logs as an empty one. */
int intro_story_load(const char *path, IntroStoryPage *pages);

#endif
