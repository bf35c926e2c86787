/* The installable random source: one function pointer and its user data,
 * read by every roll of the rule book. */
#include "rules_rand.h"

#include <cstdlib>

static RulesRandFn g_rules_rand_fn = nullptr;
static void *g_rules_rand_ud = nullptr;

void rules_rand_set(RulesRandFn fn, void *ud) {
    g_rules_rand_fn = fn;
    g_rules_rand_ud = fn ? ud : nullptr;
}

int rules_rand(void) { return g_rules_rand_fn ? g_rules_rand_fn(g_rules_rand_ud) : rand(); }
