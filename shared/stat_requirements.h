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

#endif
