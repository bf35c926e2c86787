/* Vaskoro library: the particle modes and emitter shapes by name, apart
 * from the particle system itself so that code without a display library
 * (content definitions, the server) can name them too. */
#ifndef VASKORO_N_PARTICLE_KINDS_H
#define VASKORO_N_PARTICLE_KINDS_H

/* Particle modes, numbered as content files spell them. */
enum {
    NORMAL_PART = 0,
    SINUS_PART = 1,
    TRANS_PART = 2,
    SNOW_PART = 3,
    FIRE_PART = 4,
    STAR_PART = 5,
    CIRCLE_PART = 6,
    PIXEL_PART = 7,
    BITMAP_PART = 8,
    TEXT_PART = 9
};

/* Where an emitter places new particles around its position. */
typedef enum EmitterShape {
    EMITTER_SHAPE_POINT = 0,
    EMITTER_SHAPE_LINE = 1,
    EMITTER_SHAPE_RECT = 2,
    EMITTER_SHAPE_CIRCLE = 3,
    EMITTER_SHAPE_COUNT = 4
} EmitterShape;

#endif
