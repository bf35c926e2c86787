/* Player classes: the four character classes, their names and the view
 * radius each gets by default. */
#ifndef VASKORO_SHARED_PLAYER_CLASS_H
#define VASKORO_SHARED_PLAYER_CLASS_H

typedef enum PlayerClass {
    PLAYER_CLASS_HYBRID = 0,
    PLAYER_CLASS_WARRIOR = 1,
    PLAYER_CLASS_ARCHER = 2,
    PLAYER_CLASS_MAGE = 3,
    PLAYER_CLASS_COUNT = 4
} PlayerClass;

/* "warrior", "archer", "mage"; every other value "hybrid". */
const char *player_class_name(PlayerClass cls);
/* "warrior", "archer", "mage" (exact, case-sensitive) to their class; NULL
 * or any other text gives PLAYER_CLASS_HYBRID. */
PlayerClass player_class_from_string(const char *s);
/* View radius in tiles by class name: warrior 22, archer 28, mage 26, any
 * other text (or NULL) 24. */
int player_class_default_view_radius_tiles(const char *cls);

#endif
