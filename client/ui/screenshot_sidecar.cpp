/* Scene description of a screenshot: one line per fact, sections in a
 * fixed order, numbers in the "C" locale so the file reads the same
 * wherever it was taken. */
#include "ui/screenshot_sidecar.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include "lighting.h"
#include "render/map_renderer.h"
#include "state/entity_manager.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

// Prints one snapshot of the live scene as text: the player's position fixes the chunk and the
// origin for distances, then lighting, lights, entities and nearby chunks are read from their
// tables in turn. The save function wraps the writer with opening, closing and logging, and counts
// the file as good when both the writes and the close succeed. Chunk numbers round down, so with
// any chunk size above 1 a position of -0.5 lies in chunk -1, where a plain cast would give 0.
int chunk_of(float w) { return (int)floorf(w / (float)CHUNK_SIZE); }

} // namespace

int screenshot_sidecar_write(FILE *out, const char *stamp, const N_ISO_CAMERA *camera, int local_entity_id) {
    // Stays in scope until the return and so covers each fprintf below; a decimal comma would blur
    // into the commas that separate the values.
    JsonNumericLocale c_locale;
    const RemoteEntity *me = entity_manager_get(local_entity_id);
    // An inactive entry counts as no player: position and chunk become zero, while local_eid still
    // prints the id as passed.
    if (me && !me->active) me = nullptr;
    const float px = me ? me->wx : 0.0f, py = me ? me->wy : 0.0f, pz = me ? me->wz : 0.0f;
    const int pcx = me ? chunk_of(px) : 0, pcy = me ? chunk_of(py) : 0;

    fprintf(out, "screenshot %s\n", stamp);
    fprintf(out, "local_eid=%d player_wx=%.3f player_wy=%.3f player_chunk=(%d,%d)\n", local_entity_id, (double)px,
            (double)py, pcx, pcy);
    if (camera)
        fprintf(out, "camera_x=%.3f camera_y=%.3f zoom=%.4f\n", (double)camera->x, (double)camera->y,
                (double)camera->zoom);
    float ar = 1.0f, ag = 1.0f, ab = 1.0f, dr = 0.0f, dg = 0.0f, db = 0.0f;
    lighting_get_ambient(&ar, &ag, &ab);
    lighting_compute_at(px, py, pz, &dr, &dg, &db);
    fprintf(out, "ambient=(%.4f,%.4f,%.4f) dyn_at_player=(%.4f,%.4f,%.4f)\n", (double)ar, (double)ag, (double)ab,
            (double)dr, (double)dg, (double)db);
    fprintf(out, "game_time=%.4f active_lights=%d\n", (double)lighting_get_game_time(), lighting_active_count());

    fprintf(out, "--- lights ---\n");
    // The whole table is walked and inactive entries are skipped, so the number after # is the
    // table index and may have gaps.
    const LightSource *lights = lighting_get_lights(nullptr);
    for (int i = 0; lights && i < LIGHTING_MAX_LIGHTS; i++) {
        const LightSource &l = lights[i];
        if (!l.active) continue;
        fprintf(out, "  #%d wx=%.3f wy=%.3f rgb=(%.3f,%.3f,%.3f) i=%.3f r=%.3f ent=%d dist_to_player=%.2f\n", i,
                (double)l.wx, (double)l.wy, (double)l.r, (double)l.g, (double)l.b, (double)l.intensity,
                (double)l.radius, l.attached_entity_id, hypot((double)l.wx - px, (double)l.wy - py));
    }

    fprintf(out, "--- entities active ---\n");
    int count = 0;
    const RemoteEntity *all = entity_manager_get_all(&count);
    for (int i = 0; all && i < count; i++) {
        const RemoteEntity &e = all[i];
        if (!e.active) continue;
        fprintf(out, "  eid=%d type=%d wx=%.3f wy=%.3f anim=%d sprite='%s' npc='%s' dist=%.2f\n", e.entity_id,
                e.entity_type, (double)e.wx, (double)e.wy, e.anim_state, e.sprite_path, e.npc_id,
                hypot((double)e.wx - px, (double)e.wy - py));
    }

    fprintf(out, "--- loaded chunks (render_radius=%d) ---\n", map_renderer_get_render_radius());
    // With a reach of 8 this tries 17 by 17 chunks; around player chunk 3 the columns run from -5
    // to 11.
    for (int cy = pcy - SIDECAR_CHUNK_REACH; cy <= pcy + SIDECAR_CHUNK_REACH; cy++)
        for (int cx = pcx - SIDECAR_CHUNK_REACH; cx <= pcx + SIDECAR_CHUNK_REACH; cx++) {
            const Chunk *c = map_renderer_get_chunk(cx, cy);
            if (c) fprintf(out, "  chunk (%d,%d) static_objs=%d emitters=%d\n", cx, cy, c->num_static_objects, c->num_emitters);
        }
    // The stream's error flag sticks, so one test here covers all the writes above.
    return ferror(out) ? 0 : 1;
}

int screenshot_sidecar_save(const char *path, const char *stamp, const N_ISO_CAMERA *camera, int local_entity_id) {
    FILE *f = fopen(path, "w");
    if (!f) {
        n_log(LOG_WARNING, "screenshot: fopen('%s') failed: %s", path, strerror(errno));
        return 0;
    }
    const int wrote = screenshot_sidecar_write(f, stamp, camera, local_entity_id);
    // Closed even after a failed write, and its result counts because buffered text may reach the
    // disk only now.
    const int closed = fclose(f) == 0;
    if (!wrote || !closed) {
        n_log(LOG_WARNING, "screenshot: sidecar write failed for '%s'", path);
        return 0;
    }
    return 1;
}
