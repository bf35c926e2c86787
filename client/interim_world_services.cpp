/* INTERIM, each for its owner to delete when it lands. Weak stand-ins for the services of the renderer, effects and
 * interface: each keeps the least its caller relies on and is replaced,
 * symbol by symbol, when its owner's definition is linked. Delete each when
 * its owner lands. */
#include "world_services.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "loc.h"
#include "vaskoro/n_log.h"

#define WEAK __attribute__((weak))

namespace {
struct Landmark {
    std::string slug, name, map_id;
    double wx, wy;
};
std::vector<Landmark> g_landmarks;
} // namespace

WEAK void landmark_catalogue_begin(void) { g_landmarks.clear(); }
WEAK void landmark_catalogue_add(const char *slug, const char *name, const char *map_id, double wx, double wy) {
    g_landmarks.push_back(Landmark{slug ? slug : "", name ? name : "", map_id ? map_id : "", wx, wy});
}
WEAK int landmark_catalogue_count(void) { return (int)g_landmarks.size(); }
WEAK void map_view_cache_store(const char *, int, int, int, int, int, const void *, size_t, const void *, size_t,
                               const void *, size_t) {}
