/* Saturating conversions and sums for the rule book. Content values (damage
 * ranges, durations, multipliers) come from files and the server; an extreme
 * value must clamp to the int or int64 range, never overflow. Inside the
 * range every helper gives exactly what the plain expression would. */
#ifndef VASKORO_SHARED_RULES_MATH_H
#define VASKORO_SHARED_RULES_MATH_H

#include <climits>
#include <cstdint>

/* v truncated toward zero, clamped to the int range; NaN gives 0. */
inline int rules_trunc_int(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

/* v narrowed to float, clamped to the largest finite float magnitude (a
 * double past the float range has no float value to convert to); NaN
 * stays NaN. */
inline float rules_clamp_float(double v) {
    if (v > 3.4028234663852886e38) return 3.4028234663852886e38f;
    if (v < -3.4028234663852886e38) return -3.4028234663852886e38f;
    return static_cast<float>(v);
}

/* v clamped to the int range. */
inline int rules_clamp_int(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

/* a + b clamped to the int64 range. */
inline int64_t rules_add_i64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

/* a - b clamped to the int64 range. */
inline int64_t rules_sub_i64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

/* a * b clamped to the int64 range. */
inline int64_t rules_mul_i64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
    return r;
}

/* a + b clamped to the int range. */
inline int rules_add_int(int a, int b) { return rules_clamp_int(static_cast<int64_t>(a) + b); }

#endif
