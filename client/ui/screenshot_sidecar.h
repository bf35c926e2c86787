/* The plain-text sidecar written next to each screenshot: what the scene
 * held when the picture was taken (player, camera, lighting, lights,
 * entities, loaded chunks), so a picture can be reproduced or explained
 * later. Headless; main thread only (it reads the entity table, the light
 * table and the chunk cache). */
#ifndef VASKORO_CLIENT_SCREENSHOT_SIDECAR_H
#define VASKORO_CLIENT_SCREENSHOT_SIDECAR_H

#include <stdio.h>

#include "vaskoro/n_iso_engine.h"

/* Chunks listed around the player's chunk: this many on each side. */
#define SIDECAR_CHUNK_REACH 8

/* Writes the eight sections to out, stamp first. camera may be NULL (its
 * line is left out); a local_entity_id that names no active entity gives a
 * zero player position, from which distances are measured. Returns 1, or
 * 0 when a write failed (not logged: the caller knows the file). */
int screenshot_sidecar_write(FILE *out, const char *stamp, const N_ISO_CAMERA *camera, int local_entity_id);

/* screenshot_sidecar_write into the file at path (replaced). 1, or 0 with a
 * WARNING logged when it cannot be opened, written or closed. */
int screenshot_sidecar_save(const char *path, const char *stamp, const N_ISO_CAMERA *camera, int local_entity_id);

#endif
