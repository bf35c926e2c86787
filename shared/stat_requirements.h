/* Minimum base stats needed to use or learn a thing, shared by the weapon,
 * clothing, spell and skill definitions. */
#ifndef VASKORO_SHARED_STAT_REQUIREMENTS_H
#define VASKORO_SHARED_STAT_REQUIREMENTS_H

/* In this order; a file names intel "int". */
typedef struct StatRequirements {
    int str;
    int dex;
    int con;
    int intel;
    int wis;
    int cha;
} StatRequirements;

struct BaseStats;
/* The first stat (0 str .. 5 cha) whose requirement the stats in have
 * miss, or -1 when all are met (NULL req or have: -1). have holds the
 * totals the rules count: the rolled base with every bonus. The one check
 * of the weapons, clothes, trainers and recipes. */
int stat_requirements_missed(const StatRequirements *req, const struct BaseStats *have);

#endif
