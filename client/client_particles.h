/* Particle emitters the server attaches to entities, as the entity manager
 * uses them: one EntityEmitter per slot (0..7) of a RemoteEntity, started
 * and stopped here. Main thread only. */
#ifndef VASKORO_CLIENT_CLIENT_PARTICLES_H
#define VASKORO_CLIENT_CLIENT_PARTICLES_H

#include "particle_emitter_def.h"

struct RemoteEntity;
struct PARTICLE_EMITTER;

/* One emitter slot of an entity; def NULL = free slot. */
typedef struct EntityEmitter {
    const ParticleEmitterDef *def;
    struct PARTICLE_EMITTER *instance; /* the running emitter, or NULL */
    int slot;                          /* 0..7 */
    int duration_ms;                   /* negative: until detached */
    int elapsed_ms;
    int light_index;                   /* -1: no light */
} EntityEmitter;

/* Starts def on the entity's slot (an occupied slot is emptied first).
 * Nothing for a NULL entity or def; a slot outside 0..7 is logged. */
void entity_emitter_attach(struct RemoteEntity *e, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms);

/* Empties the slot (0..7; others ignored). NULL is ignored. */
void entity_emitter_detach(struct RemoteEntity *e, int slot);

/* Empties every occupied slot. NULL is ignored. */
void entity_emitter_detach_all(struct RemoteEntity *e);

#endif
