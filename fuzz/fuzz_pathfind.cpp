/* Fuzz target: a one-chunk map built from the input (collision, heights,
 * up to two segments per tile), then flat and z-aware requests between
 * input-chosen tiles, a chunk patch, and the same requests again. Every
 * answer must be -1 or a chain of neighbouring tiles within the limit that
 * starts at the start tile. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "map_chunk.h"
#include "pathfind.h"
#include "server_time.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    int32_t i32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= (uint32_t)u8() << (8 * i);
        return (int32_t)v;
    }
};

int clamp_int(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v; }

void check(const PathNode *out, int n, int limit, int fx, int fy) {
    if (n == -1) return;
    if (n < 1 || n > limit || out[0].tx != fx || out[0].ty != fy) __builtin_trap();
    for (int i = 1; i < n; i++) {
        int dx = abs(out[i].tx - out[i - 1].tx), dy = abs(out[i].ty - out[i - 1].ty);
        if (dx > 1 || dy > 1 || (dx == 0 && dy == 0)) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Chunk *const chunk = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    if (!chunk) return 0;
    Reader r{data, size};
    memset(chunk, 0, sizeof(Chunk));
    const int cx = (int8_t)r.u8(), cy = (int8_t)r.u8();
    int fx = r.u8() % CHUNK_SIZE, fy = r.u8() % CHUNK_SIZE, tx = r.u8() % CHUNK_SIZE, ty = r.u8() % CHUNK_SIZE;
    float fz = (float)(int8_t)r.u8(), tz = (float)(int8_t)r.u8();
    int limit = 1 + r.u8();
    pathfind_set_search_margin(r.u8() % 8);
    chunk->cx = cx;
    chunk->cy = cy;
    chunk->loaded = 1;
    chunk->revision = 1;
    chunk->pathfind_revision = -1;
    for (int t = 0; t < CHUNK_TILES && r.n; t++) {
        uint8_t b = r.u8();
        chunk->collision[t] = (b & 0x80) ? 1 : 0;
        int count = b % 3;
        TileSegment segs[2];
        int64_t base = (b & 0x40) ? r.i32() : (int8_t)r.u8();
        for (int k = 0; k < count; k++) {
            int64_t bottom = base, top = (b & 0x20) ? r.i32() : bottom + 1 + r.u8() % 6;
            segs[k] = {clamp_int(bottom), clamp_int(top), -1, -1};
            base = top + r.u8() % 4;
        }
        /* Broken segments are refused and leave the tile flat. */
        chunk_set_segments(chunk, t % CHUNK_SIZE, t / CHUNK_SIZE, segs, count);
    }
    GameMap gm;
    memset(&gm, 0, sizeof(gm));
    strcpy(gm.meta.id, "fuzz");
    gm.meta.chunk_grid_w = gm.meta.chunk_grid_h = 1;
    gm.meta.origin_cx = cx;
    gm.meta.origin_cy = cy;
    Chunk *slots[1] = {chunk};
    gm.chunks = slots;

    server_time_init_virtual(1.0);
    if (!pathfind_init("fuzz", &gm)) __builtin_trap();
    static PathNode out[257];
    const int ox = cx * CHUNK_SIZE, oy = cy * CHUNK_SIZE;
    for (int round = 0; round < 2; round++) {
        check(out, pathfind_find_path("fuzz", ox + fx, oy + fy, ox + tx, oy + ty, out, limit), limit, ox + fx, oy + fy);
        check(out, pathfind_find_path("fuzz", ox + fx, oy + fy, ox + tx, oy + ty, out, limit), limit, ox + fx, oy + fy);
        check(out, pathfind_find_path_z("fuzz", ox + fx, oy + fy, fz, ox + tx, oy + ty, tz, out, limit), limit, ox + fx,
              oy + fy);
        /* Patch: one tile's collision flips under a new revision. */
        int t = (fx + tx * 7) % CHUNK_TILES;
        chunk->collision[t] ^= 1;
        chunk->revision++;
        pathfind_update_chunk("fuzz", &gm, cx, cy);
        server_time_virtual_advance(0.25);
    }
    pathfind_free();
    return 0;
}
