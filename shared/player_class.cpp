/* Class names and default view radii. */
#include "player_class.h"

#include <cstring>

static const char *const NAMES[PLAYER_CLASS_COUNT] = {"hybrid", "warrior", "archer", "mage"};
/* archers see furthest, warriors least: the view follows the class's reach */
static const int VIEW_RADIUS[PLAYER_CLASS_COUNT] = {24, 22, 28, 26};

const char *player_class_name(PlayerClass cls) {
    int i = static_cast<int>(cls);
    return (i > 0 && i < PLAYER_CLASS_COUNT) ? NAMES[i] : NAMES[0];
}

PlayerClass player_class_from_string(const char *s) {
    if (!s) return PLAYER_CLASS_HYBRID;
    for (int i = 1; i < PLAYER_CLASS_COUNT; i++)
        if (strcmp(s, NAMES[i]) == 0) return static_cast<PlayerClass>(i);
    return PLAYER_CLASS_HYBRID;
}

int player_class_default_view_radius_tiles(const char *cls) { return VIEW_RADIUS[player_class_from_string(cls)]; }
