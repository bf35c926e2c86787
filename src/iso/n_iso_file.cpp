/* Vaskoro iso engine: ISOM map files (the three core layers of an ISO_MAP)
 * and the random terrain fill. */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_common.h"
#include "vaskoro/n_file.h"
#include "vaskoro/n_iso_engine.h"
#include "vaskoro/n_log.h"

namespace {

constexpr size_t ISOM_MAGIC_BYTES = 4;
constexpr size_t ISOM_LAYERS = 3;
constexpr int ISOM_FILE_MODE = 0644;

int32_t get_le32(const unsigned char *p) {
    uint32_t v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                 ((uint32_t)p[3] << 24);
    return (int32_t)v;
}

void put_le32(unsigned char *p, int32_t value) {
    uint32_t v = (uint32_t)value;
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
    p[2] = (unsigned char)((v >> 16) & 0xFF);
    p[3] = (unsigned char)((v >> 24) & 0xFF);
}

/* The directory a file would be created in must let us add entries; the
 * atomic writer cannot tell this failure from a later one. */
bool dir_writable(const char *filename) {
    std::string dir(filename);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

} // namespace

int iso_map_save(const ISO_MAP *map, const char *filename) {
    __n_assert(map, return 0);
    __n_assert(filename, return 0);
    if (!dir_writable(filename)) {
        n_log(LOG_ERR, "iso_map_save: could not open %s for writing", filename);
        return 0;
    }
    /* iso_map_new keeps width x height within int, so this fits size_t. */
    const size_t cells = (size_t)map->width * (size_t)map->height;
    std::vector<unsigned char> buf(ISOM_HEADER_BYTES + ISOM_LAYERS * 4 * cells);
    memcpy(buf.data(), ISOM_MAGIC, ISOM_MAGIC_BYTES);
    put_le32(&buf[4], map->width);
    put_le32(&buf[8], map->height);
    put_le32(&buf[12], map->num_terrains);
    put_le32(&buf[16], map->max_height);
    const int *layers[ISOM_LAYERS] = {map->terrain, map->heightmap, map->ability};
    unsigned char *p = buf.data() + ISOM_HEADER_BYTES;
    for (const int *layer : layers)
        for (size_t i = 0; i < cells; i++, p += 4) put_le32(p, layer[i]);
    if (!n_file_write_atomic(filename, buf.data(), buf.size(), ISOM_FILE_MODE)) {
        n_log(LOG_ERR, "iso_map_save: could not write %s", filename);
        return 0;
    }
    return 1;
}

ISO_MAP *iso_map_load_from_memory(const unsigned char *data, size_t len) {
    if (!data || len < ISOM_MAGIC_BYTES || memcmp(data, ISOM_MAGIC, ISOM_MAGIC_BYTES) != 0) {
        n_log(LOG_ERR, "iso_map_load: invalid file format");
        return NULL;
    }
    if (len < ISOM_HEADER_BYTES) {
        n_log(LOG_ERR, "iso_map_load: truncated header");
        return NULL;
    }
    const int width = get_le32(data + 4), height = get_le32(data + 8);
    const int num_terrains = get_le32(data + 12), max_height = get_le32(data + 16);
    /* Sizes come from the file: make sure it holds all three layers before
     * allocating anything, in 64-bit so the product cannot wrap. A bad
     * width or height is left to iso_map_new to refuse. */
    if (width > 0 && height > 0) {
        const uint64_t cells = (uint64_t)width * (uint64_t)height; /* < 2^62 */
        const uint64_t room = (uint64_t)(len - ISOM_HEADER_BYTES) / (ISOM_LAYERS * 4);
        if (cells > room) {
            n_log(LOG_ERR, "iso_map_load: truncated data");
            return NULL;
        }
    }
    ISO_MAP *map = iso_map_new(width, height, num_terrains, max_height);
    if (!map) return NULL;
    const size_t cells = (size_t)width * (size_t)height;
    int *layers[ISOM_LAYERS] = {map->terrain, map->heightmap, map->ability};
    const unsigned char *p = data + ISOM_HEADER_BYTES;
    for (int *layer : layers)
        for (size_t i = 0; i < cells; i++, p += 4) layer[i] = get_le32(p);
    return map;
}

ISO_MAP *iso_map_load(const char *filename) {
    __n_assert(filename, return NULL);
    FILE *f = fopen(filename, "rb");
    if (!f) {
        n_log(LOG_ERR, "iso_map_load: could not open %s for reading", filename);
        return NULL;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        n_log(LOG_ERR, "iso_map_load: could not open %s for reading", filename);
        return NULL;
    }
    return iso_map_load_from_memory(bytes.data(), bytes.size());
}

void iso_map_randomize(ISO_MAP *map) {
    __n_assert(map, return);
    __n_assert(map->num_terrains >= 1, return);
    __n_assert(map->max_height >= 0, return);
    const size_t cells = (size_t)map->width * (size_t)map->height;
    /* max_height may be INT_MAX: the modulus is taken in 64-bit. */
    const int64_t heights = (int64_t)map->max_height + 1;
    for (size_t i = 0; i < cells; i++) {
        map->terrain[i] = rand() % map->num_terrains;
        map->heightmap[i] = (int)(rand() % heights);
        map->ability[i] = 1;
    }
    map->draw_order_dirty = 1;
}
