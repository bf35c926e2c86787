/* INTERIM, for the owner of the client particle effects to delete when
 * theirs land: the least the entity manager asks of them. Emitters are
 * recorded in their slots without running particles. */
#include <cstdlib>
#include <cstring>

#include "client_particles.h"
#include "lighting.h"
#include "state/entity_manager.h"
#include "vaskoro/n_log.h"

void entity_emitter_attach(RemoteEntity *e, int slot, const ParticleEmitterDef *def, int duration_ms, int elapsed_ms) {
    if (!e || !def) return;
    if (slot < 0 || slot >= ENTITY_EMITTER_SLOTS) {
        n_log(LOG_WARNING, "entity_emitter_attach: slot %d out of range (entity %d def '%s')", slot, e->entity_id,
              def->id);
        return;
    }
    entity_emitter_detach(e, slot);
    EntityEmitter &em = e->active_emitters[slot];
    em.def = def;
    em.instance = nullptr;
    em.slot = slot;
    em.duration_ms = duration_ms;
    em.elapsed_ms = elapsed_ms < 0 ? 0 : elapsed_ms;
    em.light_index = -1;
}

void entity_emitter_detach(RemoteEntity *e, int slot) {
    if (!e || slot < 0 || slot >= ENTITY_EMITTER_SLOTS) return;
    EntityEmitter &em = e->active_emitters[slot];
    if (em.light_index >= 0) lighting_remove_light(em.light_index);
    std::memset(&em, 0, sizeof(em));
    em.light_index = -1;
}

void entity_emitter_detach_all(RemoteEntity *e) {
    if (!e) return;
    for (int i = 0; i < ENTITY_EMITTER_SLOTS; i++)
        if (e->active_emitters[i].def) entity_emitter_detach(e, i);
}
