/* Leak checking in test programs that open an OpenGL display under Xvfb.
 * The GL and X client libraries keep process-lifetime allocations that are
 * theirs, not ours (suppressed by library name). Mesa loads its driver
 * module (swrast_dri.so and what it needs) with the first display and
 * unloads it when Allegro's system ends; memory the driver keeps in its own
 * globals (on some processors, the cache topology it reads once) then shows
 * as a leak of "<unknown module>" that no suppression can name. Every test
 * that opens a display therefore ends Allegro through end_allegro_system(),
 * which keeps the driver loaded until the process exits, where its leaks
 * meet the `dri` rule below and ours still fail the test. NoLeakCheck is
 * for the stretches that draw on a display. It defines the program's
 * suppression list, weakly, so that the several sources of one area's test
 * program may each include it. */
#ifndef VASKORO_TEST_GL_LEAK_RULES_H
#define VASKORO_TEST_GL_LEAK_RULES_H

#include <allegro5/allegro.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
    return "leak:libGL\nleak:libGLX\nleak:libGLdispatch\nleak:libX11\nleak:libxcb\nleak:libXdmcp\nleak:mesa\n"
           "leak:libLLVM\nleak:dri\nleak:libdrm\nleak:libgallium\n";
}

/* The leak check is off while one lives. */
struct NoLeakCheck {
#if defined(__SANITIZE_ADDRESS__)
    NoLeakCheck() { __lsan_disable(); }
    ~NoLeakCheck() { __lsan_enable(); }
#endif
};

/* Whether a loaded object's path is a module Mesa loads and unloads with a
 * display: the driver itself ("<name>_dri.so"), or the library newer Mesa
 * keeps the drivers' code in ("libgallium-<version>.so"). */
inline bool gl_driver_path(const char *path) {
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strstr(base, "_dri.so") != nullptr || strncmp(base, "libgallium", 10) == 0;
}

/* The paths of the GL driver modules mapped in the process now. Cannot
 * fail; empty when no display has loaded one. */
inline std::vector<std::string> gl_drivers_loaded() {
    std::vector<std::string> out;
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && gl_driver_path(info->dlpi_name))
                static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &out);
    return out;
}

/* Marks every GL driver module now loaded as never to be unloaded (opened
 * again, without loading anything, with RTLD_NODELETE), so that Mesa's own
 * unload leaves it mapped until the process exits. Returns how many were
 * kept; 0 when no display has loaded a driver. The walk collects the paths
 * first: the loader's lock is held during dl_iterate_phdr. */
inline int keep_gl_drivers_loaded() {
    int kept = 0;
    for (const std::string &path : gl_drivers_loaded())
        if (dlopen(path.c_str(), RTLD_NOLOAD | RTLD_NODELETE | RTLD_NOW)) kept++;
    return kept;
}

/* Ends Allegro's system as al_uninstall_system does, with the GL driver
 * its displays loaded kept until exit. Every test that opened a display,
 * or ran code that does, ends Allegro here. */
inline void end_allegro_system() {
    keep_gl_drivers_loaded();
    al_uninstall_system();
}

#endif
