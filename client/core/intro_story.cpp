/* Reading the story file. */
#include "core/intro_story.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

/* Copies at most size - 1 bytes, stepping back to a character's first byte
 * so a cut never leaves half a character to draw. */
void copy_text(char *dst, size_t size, const cJSON *item) {
    dst[0] = '\0';
    if (!cJSON_IsString(item) || !item->valuestring) return;
    size_t n = strlen(item->valuestring);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(item->valuestring[n]) & 0xC0) == 0x80) n--;
    }
    memcpy(dst, item->valuestring, n);
    dst[n] = '\0';
}

}  // namespace

int intro_story_parse(const char *data, size_t len, const char *path, IntroStoryPage *pages) {
    if (!path) path = INTRO_STORY_PATH;
    if (!pages) return -1;
    if (!data || len == 0 || len > INTRO_STORY_MAX_BYTES) {
        n_log(LOG_WARNING, "intro_screen: %s not found — skipping intro", path);
        return -1;
    }
    cJSON *root = json_parse_c_locale(data, len);
    if (!root) {
        n_log(LOG_ERR, "intro_screen: %s is not valid JSON — skipping", path);
        return -1;
    }
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "pages");
    if (!cJSON_IsArray(list)) {
        n_log(LOG_ERR, "intro_screen: 'pages' array missing in %s", path);
        cJSON_Delete(root);
        return -1;
    }
    int count = 0;
    const cJSON *page = nullptr;
    cJSON_ArrayForEach(page, list) {
        if (count >= INTRO_STORY_MAX_PAGES) {
            n_log(LOG_WARNING, "intro_screen: truncating to %d pages", INTRO_STORY_MAX_PAGES);
            break;
        }
        IntroStoryPage &p = pages[count++];
        copy_text(p.key, sizeof(p.key), cJSON_GetObjectItemCaseSensitive(page, "key"));
        copy_text(p.title, sizeof(p.title), cJSON_GetObjectItemCaseSensitive(page, "title"));
        copy_text(p.body, sizeof(p.body), cJSON_GetObjectItemCaseSensitive(page, "body"));
        copy_text(p.image, sizeof(p.image), cJSON_GetObjectItemCaseSensitive(page, "image"));
    }
    cJSON_Delete(root);
    if (count == 0) {
        n_log(LOG_WARNING, "intro_screen: zero pages parsed — skipping");
        return -1;
    }
    n_log(LOG_INFO, "intro_screen: loaded %d page(s) from %s", count, path);
    return count;
}

int intro_story_load(const char *path, IntroStoryPage *pages) {
    if (!path) path = INTRO_STORY_PATH;
    std::string bytes;
    if (FILE *f = fopen(path, "rb")) {
        char buf[8192];
        size_t got;
        /* one byte past the limit is enough to know the file is too large */
        while ((got = fread(buf, 1, sizeof(buf), f)) > 0 && bytes.size() <= INTRO_STORY_MAX_BYTES)
            bytes.append(buf, got);
        fclose(f);
    }
    return intro_story_parse(bytes.data(), bytes.size(), path, pages);
}
