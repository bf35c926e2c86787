/* The one random source of the rule book. Every roll of the combat rules
 * draws through rules_rand, so a server can install its own seeded source and
 * a test a scripted one: the same inputs and the same draws give the same
 * results on every side. Without an installed source the C library's rand is
 * used (not seeded here). */
#ifndef VASKORO_SHARED_RULES_RAND_H
#define VASKORO_SHARED_RULES_RAND_H

/* A source returns a value in 0..RAND_MAX on each call; the rules reduce it
 * with % 10000, % 100 or % span, so a uniform source keeps them uniform.
 * ud is the installer's, handed back on every call. */
typedef int (*RulesRandFn)(void *ud);

/* Installs fn (with ud) as the source of every later draw; NULL restores the
 * C library's rand. Not synchronised: install before the simulation runs, on
 * its thread. Cannot fail. */
void rules_rand_set(RulesRandFn fn, void *ud);

/* One draw from the installed source. Cannot fail. */
int rules_rand(void);

#endif
