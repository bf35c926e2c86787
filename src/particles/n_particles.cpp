/* Particle system: emitters, the update and the flat drawing (see
 * n_particles.h). */
#include "vaskoro/n_particles.h"

#include <allegro5/allegro_primitives.h>

#include <climits>
#include <cmath>
#include <cstdlib>

#include "vaskoro/n_log.h"

namespace {

/* Uniform in [a, b] from the standard generator. */
double _uniform(double a, double b) { return a + (b - a) * (double)rand() / 2147483647.0; }

// Blends each channel, alpha included, on its own: 0.2 to 1.0 at f = 0.5 gives 0.6. f is not
// clamped here, so the caller keeps it within 0 and 1.
ALLEGRO_COLOR _lerp_color(ALLEGRO_COLOR a, ALLEGRO_COLOR b, double f) {
    ALLEGRO_COLOR c;
    c.r = (float)(a.r + (b.r - a.r) * f);
    c.g = (float)(a.g + (b.g - a.g) * f);
    c.b = (float)(a.b + (b.b - a.b) * f);
    c.a = (float)(a.a + (b.a - a.a) * f);
    return c;
}

/* Offset of a new particle from its emitter, on x and y. */
void _shape_offset(const PARTICLE_EMITTER *em, double *ox, double *oy) {
    double x = 0, y = 0;
    switch (em->shape) {
    case EMITTER_SHAPE_LINE:
        // shape_w is the full length of the line, centred on the emitter: a width of 10 gives
        // offsets from -5 to 5.
        x = _uniform(-0.5, 0.5) * em->shape_w;
        break;
    case EMITTER_SHAPE_RECT:
        x = _uniform(-0.5, 0.5) * em->shape_w;
        y = _uniform(-0.5, 0.5) * em->shape_h;
        break;
    case EMITTER_SHAPE_CIRCLE: {
        /* The square root spreads particles evenly over the disc. */
        const double angle = _uniform(0.0, 2.0 * M_PI);
        // Here shape_w is the radius, not the full width. A draw of 0.25 gives r = 0.5 * shape_w,
        // so a quarter of the particles fall within half the radius, which is also a quarter of
        // the area.
        const double r = std::sqrt(_uniform(0.0, 1.0)) * em->shape_w;
        x = r * std::cos(angle);
        y = r * std::sin(angle);
        break;
    }
    default:
        break;
    }
    // The rotation is in radians and turns the offset around the emitter. An offset of (5, 0)
    // turned by pi/2 becomes (0, 5). Both results are computed before x and y are overwritten, as
    // each needs the two old values.
    if (em->shape_rotation != 0.0) {
        const double c = std::cos(em->shape_rotation), s = std::sin(em->shape_rotation);
        const double rx = x * c - y * s, ry = y * c + x * s;
        x = rx;
        y = ry;
    }
    *ox = x;
    *oy = y;
}

// An empty or reversed range yields lo without drawing a random number, so setting only the
// minimum gives a fixed value.
double _component(double lo, double hi) { return hi <= lo ? lo : _uniform(lo, hi); }

/* One particle from em; TRUE when the list took it. */
int _emit_one(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em) {
    int lifetime = em->lifetime_min;
    if (em->lifetime_max > em->lifetime_min) {
        // The + 1 makes lifetime_max reachable: from 10 to 12 the span is 3, the remainder is 0 to
        // 2, and the lifetime is 10, 11 or 12. long long keeps the difference from overflowing
        // int.
        const long long span = (long long)em->lifetime_max - em->lifetime_min + 1;
        lifetime = (int)(em->lifetime_min + (long long)rand() % span);
    }
    const double vx = _component(em->velocity_min.x, em->velocity_max.x);
    const double vy = _component(em->velocity_min.y, em->velocity_max.y);
    const double vz = _component(em->velocity_min.z, em->velocity_max.z);
    double ox, oy;
    _shape_offset(em, &ox, &oy);
    if (!add_particle_at(psys, em->spr_id, em->particle_mode, em->position.x + ox, em->position.y + oy,
                         em->position.z, lifetime, em->size_start, em->size_end, em->color_start, em->color_end,
                         vx, vy, vz, em->acceleration.x, em->acceleration.y, em->acceleration.z))
        return FALSE;
    // A successful add has just pushed the particle at the end of the list, so the end node is the
    // new one. Nothing may be pushed between the add and this line.
    PARTICLE *p = static_cast<PARTICLE *>(psys->list->end->ptr);
    p->additive = em->additive_blend;
    p->depth_sort = em->depth_sort;
    p->emitter = em;
    // Counts the particles that point back at this emitter. manage_particle_ex takes one off when
    // such a particle expires, _at_cap compares the count with the limit, and remove_emitter uses
    // it to decide whether to look for particles.
    em->live_count++;
    return TRUE;
}

// A max_particles of 0 or less means no limit for this emitter; the limit of the system's list
// still applies.
bool _at_cap(const PARTICLE_EMITTER *em) { return em->max_particles > 0 && em->live_count >= em->max_particles; }

// With a burst_count below 1 the emitter runs continuously at emit_rate particles per second;
// otherwise it emits its burst in one update and switches itself off.
void _run_emitter(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em, int64_t delta_t) {
    if (em->burst_count < 1) {
        // delta_t is in microseconds, and fractions carry over between updates. At a rate of 50,
        // an update of 30000 adds 1.5: one particle now, with 0.5 kept for the next time.
        em->emit_accumulator += (double)delta_t * em->emit_rate / 1000000.0;
        // An infinite value would never drop below 1.0 in the loop, and a NaN would stick for
        // good, so either one restarts from 0.
        if (!std::isfinite(em->emit_accumulator))
            em->emit_accumulator = 0;
        while (em->emit_accumulator >= 1.0) {
            if (_at_cap(em)) {
                // Particles owed while at the limit are forgotten; otherwise they would all come
                // out at once as soon as older ones expired.
                em->emit_accumulator = 0;
                break;
            }
            em->emit_accumulator -= 1.0;
            if (!_emit_one(psys, em)) {
                /* Nothing frees room during an update: what is still owed
                 * would only spin here, so keep just the fraction. */
                em->emit_accumulator -= std::floor(em->emit_accumulator);
                break;
            }
        }
        return;
    }
    /* A burst ends at the first refused particle too: it could never
     * reach its count on a full list. */
    for (int emitted = 0; emitted < em->burst_count && !_at_cap(em); emitted++)
        if (!_emit_one(psys, em))
            break;
    em->active = 0;
}

void _free_particle(void *p) { free(p); }
void _free_emitter(void *p) { free(p); }

} // namespace

// *psys must be NULL on entry, and it is set only once everything has been allocated, so a failed
// call leaves it NULL.
int init_particle_system(PARTICLE_SYSTEM **psys, int max, double x, double y, double z, int max_sprites) {
    __n_assert(psys, return FALSE);
    if (*psys) {
        n_log(LOG_ERR, "particle system %p already initialized", (void *)*psys);
        return FALSE;
    }
    PARTICLE_SYSTEM *sys = nullptr;
    Malloc(sys, PARTICLE_SYSTEM, 1);
    __n_assert(sys, return FALSE);
    start_HiTimer(&sys->timer);
    // A max of 0 or below gives a list without a limit, since _new_particle only tests for a full
    // list when nb_max_items is above 0.
    sys->list = new_generic_list(max < 0 ? 0 : (size_t)max);
    sys->emitters = new_generic_list(0);
    if (max_sprites > 0) {
        Malloc(sys->sprites, ALLEGRO_BITMAP *, max_sprites);
        // max_sprites is the bound that draw_particle checks spr_id against, so it stays 0
        // whenever there is no table.
        sys->max_sprites = sys->sprites ? max_sprites : 0;
    }
    if (!sys->list || !sys->emitters || (max_sprites > 0 && !sys->sprites)) {
        list_destroy(&sys->list);
        list_destroy(&sys->emitters);
        free(sys->sprites);
        free(sys);
        return FALSE;
    }
    sys->source.x = x;
    sys->source.y = y;
    sys->source.z = z;
    *psys = sys;
    return TRUE;
}

namespace {

/* A zeroed particle of this sprite, mode and lifetime, or NULL when the
 * list is full or memory runs out. */
PARTICLE *_new_particle(PARTICLE_SYSTEM *psys, int spr, int mode, int lifetime) {
    // This check also covers the add functions, which do not touch psys themselves until they have
    // a particle in hand.
    __n_assert(psys, return nullptr);
    if (psys->list->nb_max_items > 0 && psys->list->nb_items >= psys->list->nb_max_items) return nullptr;
    PARTICLE *p = nullptr;
    Malloc(p, PARTICLE, 1);
    __n_assert(p, return nullptr);
    p->mode = mode;
    p->spr_id = spr;
    // lifetime counts down while lifetime_max keeps the starting value, against which the age is
    // measured for fading. Both are in milliseconds, and -1 means that the particle never expires.
    p->lifetime = p->lifetime_max = lifetime;
    p->depth_sort = 1;
    return p;
}

/* Hands p to the system's list; frees it when the list refuses. */
int _push_particle(PARTICLE_SYSTEM *psys, PARTICLE *p) {
    // The destructor given here is what frees the particles when the whole list is destroyed. Code
    // that removes a single node has to free the particle itself.
    if (list_push(psys->list, p, _free_particle)) return TRUE;
    free(p);
    return FALSE;
}

} // namespace

// The position in object is relative to the system's source, unlike in add_particle_at, where it
// is absolute. Start and end values are equal, so ageing changes neither size nor colour.
int add_particle(PARTICLE_SYSTEM *psys, int spr, int mode, int lifetime, int size, ALLEGRO_COLOR color,
                 PHYSICS object) {
    PARTICLE *p = _new_particle(psys, spr, mode, lifetime);
    if (!p) return FALSE;
    p->size = p->size_start = p->size_end = size;
    p->color = p->color_start = p->color_end = color;
    p->object = object;
    p->object.position.x += psys->source.x;
    p->object.position.y += psys->source.y;
    p->object.position.z += psys->source.z;
    return _push_particle(psys, p);
}

int add_particle_ex(PARTICLE_SYSTEM *psys, int spr, int mode, int off_x, int off_y, int lifetime,
                    ALLEGRO_COLOR color, double vx, double vy, double vz, double ax, double ay, double az,
                    int size) {
    PHYSICS object{};
    object.position.x = off_x;
    object.position.y = off_y;
    object.speed = VECTOR3D{vx, vy, vz};
    object.acceleration = VECTOR3D{ax, ay, az};
    return add_particle(psys, spr, mode, lifetime, size, color, object);
}

int add_particle_at(PARTICLE_SYSTEM *psys, int spr, int mode, double px, double py, double pz, int lifetime,
                    int size_start, int size_end, ALLEGRO_COLOR color_start, ALLEGRO_COLOR color_end,
                    double vx, double vy, double vz, double ax, double ay, double az) {
    PARTICLE *p = _new_particle(psys, spr, mode, lifetime);
    if (!p) return FALSE;
    p->size = p->size_start = size_start;
    p->size_end = size_end;
    p->color = p->color_start = color_start;
    p->color_end = color_end;
    p->object.position = VECTOR3D{px, py, pz};
    p->object.speed = VECTOR3D{vx, vy, vz};
    p->object.acceleration = VECTOR3D{ax, ay, az};
    return _push_particle(psys, p);
}

// The emitter belongs to the system's list and the caller must not free it. The pointer is good
// until remove_emitter, free_emitters or free_particle_system. It emits only while its active
// field is set.
PARTICLE_EMITTER *add_emitter(PARTICLE_SYSTEM *psys) {
    __n_assert(psys, return nullptr);
    PARTICLE_EMITTER *em = nullptr;
    Malloc(em, PARTICLE_EMITTER, 1);
    __n_assert(em, return nullptr);
    em->depth_sort = 1;
    em->attached_entity_id = -1;
    em->spr_id = -1;
    if (!list_push(psys->emitters, em, _free_emitter)) {
        free(em);
        return nullptr;
    }
    return em;
}

// Takes out one emitter while its particles live on without one. em is only compared with the list
// entries until it is found, so a pointer that is not in the list gives FALSE without being read.
int remove_emitter(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em) {
    __n_assert(psys, return FALSE);
    __n_assert(em, return FALSE);
    LIST_NODE *node = psys->emitters->start;
    while (node && node->ptr != em)
        node = node->next;
    if (!node)
        return FALSE;
    /* Only particles it counted can point at it: a spent emitter costs no
     * walk over the particles. */
    if (em->live_count > 0)
        for (LIST_NODE *n = psys->list->start; n; n = n->next) {
            PARTICLE *p = static_cast<PARTICLE *>(n->ptr);
            if (p->emitter == em)
                p->emitter = nullptr;
        }
    // Removing the node does not free the emitter it held, hence the free that follows.
    remove_list_node_f(psys->emitters, node);
    free(em);
    return TRUE;
}

int free_emitters(PARTICLE_SYSTEM *psys) {
    __n_assert(psys, return FALSE);
    // The particles outlive their emitters, so each back pointer is cleared before the emitters
    // are freed; otherwise the next expiry would write to a freed live_count.
    for (LIST_NODE *n = psys->list->start; n; n = n->next)
        static_cast<PARTICLE *>(n->ptr)->emitter = nullptr;
    list_empty(psys->emitters);
    return TRUE;
}

int free_particle_system(PARTICLE_SYSTEM **psys) {
    __n_assert(psys && *psys, return FALSE);
    PARTICLE_SYSTEM *sys = *psys;
    list_destroy(&sys->list);
    list_destroy(&sys->emitters);
    // Frees the array of bitmap pointers only; the bitmaps themselves are not destroyed here.
    free(sys->sprites);
    free(sys);
    *psys = nullptr;
    return TRUE;
}

// Advances the system by delta_t microseconds; a negative step counts as 0. Emitters run first, so
// a new particle is already moved and aged by the whole step in the update that created it.
int manage_particle_ex(PARTICLE_SYSTEM *psys, int64_t delta_t) {
    __n_assert(psys, return FALSE);
    if (delta_t < 0)
        delta_t = 0;
    for (LIST_NODE *n = psys->emitters->start; n; n = n->next) {
        PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(n->ptr);
        if (em->active)
            _run_emitter(psys, em, delta_t);
    }
    const double ms = (double)delta_t / 1000.0;
    LIST_NODE *node = psys->list->start;
    while (node) {
        // The successor is read first because the node may be removed further down.
        LIST_NODE *next = node->next;
        PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
        // A particle without expiry moves but does not age, so it keeps its starting size and
        // colour.
        if (p->lifetime == -1) {
            update_physics_position(&p->object, delta_t);
            node = next;
            continue;
        }
        const double left = (double)p->lifetime - ms;
        // Less than one millisecond left counts as expired. This keeps the lifetime stored below
        // at 1 or more, so a countdown can never land on -1 and turn into a particle that lives
        // forever.
        if (left < 1.0) {
            if (p->emitter && p->emitter->live_count > 0)
                p->emitter->live_count--;
            remove_list_node_f(psys->list, node);
            free(p);
            node = next;
            continue;
        }
        p->lifetime = (int)left;
        update_physics_position(&p->object, delta_t);
        // The sum is made in double and capped at INT_MAX, as a long step added to an int could
        // overflow.
        const double aged = (double)p->age + std::floor(ms);
        p->age = aged > (double)INT_MAX ? INT_MAX : (int)aged;
        // Guards the division. With lifetime_max 100, an age of 25 gives f = 0.25, and a size
        // going from 10 to 4 becomes 9: the change of -1.5 is cut to -1.
        if (p->lifetime_max > 0) {
            double f = (double)p->age / (double)p->lifetime_max;
            if (f > 1.0)
                f = 1.0;
            p->color = _lerp_color(p->color_start, p->color_end, f);
            p->size = p->size_start + (int)((double)(p->size_end - p->size_start) * f);
        }
        node = next;
    }
    return TRUE;
}

int manage_particle(PARTICLE_SYSTEM *psys) {
    __n_assert(psys, return FALSE);
    // Takes the step from the timer that init_particle_system started. Use manage_particle_ex when
    // the caller keeps its own clock.
    return manage_particle_ex(psys, (int64_t)get_usec(&psys->timer));
}

// Shifts the existing particles only. The source and the emitters stay put, so later particles
// still appear at the old place.
int move_particles(PARTICLE_SYSTEM *psys, double vx, double vy, double vz) {
    __n_assert(psys, return FALSE);
    for (LIST_NODE *n = psys->list->start; n; n = n->next) {
        PARTICLE *p = static_cast<PARTICLE *>(n->ptr);
        p->object.position.x += vx;
        p->object.position.y += vy;
        p->object.position.z += vz;
    }
    return TRUE;
}

int draw_particle(PARTICLE_SYSTEM *psys, double xpos, double ypos, int w, int h, double range) {
    __n_assert(psys, return FALSE);
    for (LIST_NODE *n = psys->list->start; n; n = n->next) {
        PARTICLE *p = static_cast<PARTICLE *>(n->ptr);
        const double px = p->object.position.x, py = p->object.position.y;
        // Compares world positions with the view, widened by range on each side. The sway added
        // below for SINUS_PART is not part of this test, so range has to leave room for it.
        if (px < xpos - range || px > xpos + w + range || py < ypos - range || py > ypos + h + range)
            continue;
        double x = px - xpos, y = py - ypos;
        VECTOR3D &o = p->object.orientation;
        for (int axis = 0; axis < 3; axis++) {
            double &v = vector3d_axis(o, axis);
            // A full turn is 256 units. fmod keeps the sign of its input, hence the correction:
            // 300 becomes 44, and -10 becomes 246. v is a reference, so the wrapped angle is
            // stored back in the particle.
            v = std::fmod(v, 256.0);
            if (v < 0)
                v += 256.0;
        }
        if (p->mode == SINUS_PART) {
            // The speed sets both the height and the length of the wave: with speed.x 4 and px
            // 6.283, sin(1.571) is 1 and x shifts by 4. Only the drawn position sways. A speed of
            // zero is left out because it would divide by zero.
            if (p->object.speed.x != 0.0)
                x += p->object.speed.x * std::sin(px / p->object.speed.x);
            if (p->object.speed.y != 0.0)
                y += p->object.speed.y * std::cos(py / p->object.speed.y);
            // An spr_id of -1, one past the table or an empty entry all end up as NULL, and a
            // circle is drawn in place of the sprite.
            ALLEGRO_BITMAP *bmp = (p->spr_id >= 0 && p->spr_id < psys->max_sprites && psys->sprites)
                                      ? psys->sprites[p->spr_id]
                                      : nullptr;
            if (bmp) {
                const float bw = (float)al_get_bitmap_width(bmp), bh = (float)al_get_bitmap_height(bmp);
                al_draw_rotated_bitmap(bmp, bw / 2, bh / 2, (float)x - bw / 2, (float)y - bh / 2,
                                       (float)(o.z * 2.0 * M_PI / 256.0), 0);
            } else {
                al_draw_circle((float)x, (float)y, (float)p->size, p->color, 1);
            }
        }
        // size is the radius of the circle but half the side of the square, so a size of 3 fills 6
        // by 6 pixels.
        if ((p->mode & 7) == 0)
            al_draw_circle((float)x, (float)y, (float)p->size, p->color, 1);
        else
            al_draw_filled_rectangle((float)(x - p->size), (float)(y - p->size), (float)(x + p->size),
                                     (float)(y + p->size), p->color);
    }
    return TRUE;
}
