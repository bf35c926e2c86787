/* The media-type table: a file's extension in, the type a response is
 * labelled with out (NULL for anything not listed). */
#include <string.h>

#include "n_http_text.h"
#include "vaskoro/n_http_form.h"

/* Longest file extension looked up. */
static const size_t MIME_EXT_MAX = 15;

/* Extensions in byte order: the lookup bisects. */
static const struct {
    // Compared with an extension already passed through _n_http_lower, so an entry is written in
    // lower case, without its dot and within MIME_EXT_MAX.
    const char *ext;
    const char *type;
} MIME_TABLE[] = {
    {"7z", "application/x-7z-compressed"},
    {"apk", "application/vnd.android.package-archive"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"data", "application/octet-stream"},
    {"deb", "application/vnd.debian.binary-package"},
    {"exe", "application/vnd.microsoft.portable-executable"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"md5", "text/plain"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rss", "application/rss+xml"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};
static const size_t MIME_COUNT = sizeof MIME_TABLE / sizeof MIME_TABLE[0];

// TRUE when each extension sorts strictly after the one before it under strcmp, the order the
// lookup relies on; a duplicate fails too.
int n_http_mime_table_check(void) {
    for (size_t i = 1; i < MIME_COUNT; i++)
        if (strcmp(MIME_TABLE[i - 1].ext, MIME_TABLE[i].ext) >= 0) return FALSE;
    return TRUE;
}

const char *n_http_mime_type(const char *path, size_t len) {
    if (!path) return NULL;
    // The query or fragment is cut first: "/a.css?v=1.2" ends at 6, so the dot in "1.2" is never
    // seen.
    size_t end = 0;
    while (end < len && path[end] != '?' && path[end] != '#') end++;
    if (end == 0) return NULL;
    // Only the last segment counts, so a dot in a directory name gives no extension; a path ending
    // in '/' leaves the segment empty.
    size_t seg = end;
    while (seg > 0 && path[seg - 1] != '/') seg--;
    const char *dot = NULL;
    // Scanning from the right makes "a.tar.gz" yield "gz". The test comes before the decrement, so
    // the unsigned index cannot wrap when seg is 0.
    for (size_t i = end; i-- > seg;) {
        if (path[i] == '.') {
            dot = path + i;
            break;
        }
    }
    /* No dot, a leading dot (".htaccess" is a name) or a trailing one. */
    if (!dot || dot == path + seg || dot == path + end - 1) return NULL;
    size_t ext_len = (size_t)(path + end - dot - 1);
    // Keeps the copy and its NUL inside ext.
    if (ext_len > MIME_EXT_MAX) return NULL;
    char ext[MIME_EXT_MAX + 1];
    for (size_t i = 0; i < ext_len; i++) ext[i] = (char)_n_http_lower((unsigned char)dot[1 + i]);
    ext[ext_len] = '\0';
    if (strlen(ext) != ext_len) return NULL; /* a NUL inside names nothing */
    // The candidates are [lo, hi), empty when nothing matches. With 44 entries "css" meets mp3,
    // htm, csv, avif, then itself.
    size_t lo = 0, hi = MIME_COUNT;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = strcmp(ext, MIME_TABLE[mid].ext);
        // Points into the static table, so the caller must not free it.
        if (c == 0) return MIME_TABLE[mid].type;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return NULL;
}

