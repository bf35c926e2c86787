/* Fuzz target: arbitrary bytes as the capture mode's command line, one
 * argument per NUL-separated piece. Whatever the order, the record stays in
 * its ranges: a run that is on has a frame count 1..1,000,000, a user and a
 * password, a direction -1..7 and a click offset within its limit, and the
 * text fields stay terminated within their size. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_argv.h"
#include "capture/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    /* a password source the input can name: env:FUZZ_PROFILE_PASS */
    setenv("FUZZ_PROFILE_PASS", "fuzz-password", 0);
    FuzzArgv args(data, size, "vaskoro-client");
    const std::vector<const char *> &argv = args.argv;

    int on = profile_parse_args((int)argv.size(), argv.data());
    if (on != g_profile.enabled) __builtin_trap();
    if (strnlen(g_profile.user, sizeof(g_profile.user)) >= sizeof(g_profile.user)) __builtin_trap();
    if (strnlen(g_profile.pass, sizeof(g_profile.pass)) >= sizeof(g_profile.pass)) __builtin_trap();
    if (g_profile.synth_move_dir < -1 || g_profile.synth_move_dir > 7) __builtin_trap();
    if (g_profile.synth_click_dx < -PROFILE_CLICK_DX_LIMIT || g_profile.synth_click_dx > PROFILE_CLICK_DX_LIMIT)
        __builtin_trap();
    if (on) {
        if (g_profile.target_frames < 1 || g_profile.target_frames > PROFILE_MAX_FRAMES) __builtin_trap();
        if (!g_profile.user[0] || !g_profile.pass[0]) __builtin_trap();
    } else if (g_profile.pass[0]) {
        __builtin_trap(); /* a password is kept only for a run that uses it */
    }
    profile_destroy();
    return 0;
}
