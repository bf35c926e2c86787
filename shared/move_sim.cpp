/* The movement step both client and server run: takes a motion state, a
 * direction and a tile callback, returns the next state and what happened.
 * Its results are a wire contract (tests/data/move_sim_golden.txt): keep
 * every operation in single precision and in this order. */
#include "move_sim.h"

#include <cmath>

/* A double anywhere in here would make the result depend on the compiler's
 * choices; the shared library is also built with -ffp-contract=off. */
#pragma GCC diagnostic error "-Wdouble-promotion"

int move_sim_blocked(MoveSimTileFn tile_fn, void *ud, float wx, float wy, float player_z, int on_ground) {
    if (!tile_fn) return 1;
    MoveSimTile tile = {0, nullptr, 0.0f, 0, 0};
    if (!tile_fn(ud, wx, wy, &tile)) return 1;
    if (tile.collision) return 1;
    if (on_ground) return segments_step_blocked(tile.segments, player_z);
    return tile.heightmap_h > player_z + MOVE_SIM_AIR_CLEARANCE ? 1 : 0;
}

static void set_flags(MoveSimFlags *f, int moved, int slid, int blocked, int anim_walk) {
    f->moved = moved;
    f->slid = slid;
    f->blocked = blocked;
    f->anim_walk = anim_walk;
    f->fell = 0;
}

/* Keeps a grounded entity on the surface of the tile it now stands on. */
static void follow_ground(MoveSimState *st, float dt, MoveSimTileFn tile_fn, void *ud, MoveSimFlags *f) {
    MoveSimTile tile = {0, nullptr, 0.0f, 0, 0};
    if (!tile_fn || !tile_fn(ud, st->wx, st->wy, &tile)) return;
    float ground_h = segments_surface_z(tile.segments, st->wz);
    if (ground_h < st->wz - MOVE_SIM_FALL_DROP) {
        /* Off a ledge: the caller's falling code takes over from here. */
        st->on_ground = 0;
        f->fell = 1;
        return;
    }
    float diff = ground_h - st->wz;
    float adiff = fabsf(diff);
    float climb = dt * MOVE_SIM_SLOPE_RATE;
    if (tile.slope_enabled && adiff <= static_cast<float>(tile.slope_threshold) && adiff > MOVE_SIM_SLOPE_EPSILON &&
        adiff > climb) {
        st->wz = diff > 0.0f ? st->wz + climb : st->wz - climb;
    } else {
        st->wz = ground_h;
    }
}

void move_sim_step(MoveSimState *st, int direction, float speed, float dt, MoveSimTileFn tile_fn, void *ud,
                   MoveSimFlags *out_flags) {
    if (!out_flags) return;
    set_flags(out_flags, 0, 0, 0, 0);
    if (!st || !dir_is_valid(direction)) return;

    const float dx = move_sim_dir_dx[direction];
    const float dy = move_sim_dir_dy[direction];
    st->vx = speed * dx;
    st->vy = speed * dy;
    const float move_dist = speed * dt;
    const float new_wx = st->wx + move_dist * dx;
    const float new_wy = st->wy + move_dist * dy;
    /* Every test of this step uses the height and ground state it began with. */
    const float z = st->wz;
    const int grounded = st->on_ground;

    bool corner_closed = false;
    if (dx != 0.0f && dy != 0.0f) {
        /* A diagonal may not squeeze between two blocked orthogonal
         * neighbours, even when the diagonal tile itself is free. */
        corner_closed = move_sim_blocked(tile_fn, ud, new_wx, st->wy, z, grounded) &&
                        move_sim_blocked(tile_fn, ud, st->wx, new_wy, z, grounded);
    }
    if (!corner_closed && !move_sim_blocked(tile_fn, ud, new_wx, new_wy, z, grounded)) {
        st->wx = new_wx;
        st->wy = new_wy;
        set_flags(out_flags, 1, 0, 0, (st->vx != 0.0f || st->vy != 0.0f) ? 1 : 0);
    } else if (!move_sim_blocked(tile_fn, ud, new_wx, st->wy, z, grounded)) {
        st->wx = new_wx;
        st->vy = 0.0f;
        set_flags(out_flags, 1, 1, 0, st->vx != 0.0f ? 1 : 0);
    } else if (!move_sim_blocked(tile_fn, ud, st->wx, new_wy, z, grounded)) {
        st->wy = new_wy;
        st->vx = 0.0f;
        set_flags(out_flags, 1, 1, 0, st->vy != 0.0f ? 1 : 0);
    } else {
        st->vx = 0.0f;
        st->vy = 0.0f;
        set_flags(out_flags, 0, 0, 1, 0);
        return;
    }
    if (grounded) follow_ground(st, dt, tile_fn, ud, out_flags);
}
