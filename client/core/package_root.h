/* Where the client's packaged tree is (the "assets" folder with its font,
 * language files, intro and pictures), so the program finds what it ships
 * whichever folder it is started from: the player's own files (settings,
 * logs, the download cache, screenshots) stay in the working directory,
 * and a second client started from a folder of its own keeps its own.
 * Headless; called once at start-up, before the first packaged read. */
#ifndef VASKORO_CLIENT_PACKAGE_ROOT_H
#define VASKORO_CLIENT_PACKAGE_ROOT_H

#include <stddef.h>

/* How many folders above the program's own are looked at: a build tree
 * keeps the program two or three levels below the tree's top. */
#define PACKAGE_ROOT_PARENTS 3

/* 1 when root (a folder) holds a packaged tree: "<root>/assets/locale" is a
 * directory. 0 for NULL or "". */
int package_root_holds_tree(const char *root);

/* Chooses the packaged tree, installs it (asset_root_set_package_dir) and
 * logs the choice; returns the installed directory. In order: the
 * configured root when it holds a tree (one that does not is logged and
 * passed over); the working directory when it holds one; the folder of
 * program_path (an absolute path to the running program, NULL when unknown)
 * and up to PACKAGE_ROOT_PARENTS folders above it. With none of them the
 * default tree below the working directory stays, and the log says so. */
const char *package_root_choose(const char *configured_root, const char *program_path);

/* "<the packaged tree's folder>/<name>" into buf (size bytes) and returned:
 * a folder shipped beside the "assets" tree (the guide's "docs"), found
 * wherever the tree was found; name alone while the tree is the working
 * directory's. NULL for a NULL name or buf, or a path that does not fit. */
const char *package_root_beside(const char *name, char *buf, size_t size);

/* The running program's absolute path into buf (from the kernel's link to
 * it); NULL when it cannot be read or does not fit. */
const char *package_root_program_path(char *buf, size_t size);

#endif
