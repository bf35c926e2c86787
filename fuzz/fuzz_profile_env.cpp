/* Fuzz target: arbitrary bytes as the value of the capture mode's
 * variables (up to the first NUL): the screenshot-frame list keeps at most
 * 16 frame numbers within range, and a drift is a finite number within its
 * limit or 0. */
#include <cmath>
#include <cstdint>
#include <string>

#include "capture/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);
    text = text.c_str(); /* a variable's value ends at its first NUL */
    int frames[PROFILE_SCREENSHOT_FRAMES_MAX];
    int n = profile_parse_frame_list(text.c_str(), frames);
    if (n < 0 || n > PROFILE_SCREENSHOT_FRAMES_MAX) __builtin_trap();
    for (int i = 0; i < n; i++)
        if (frames[i] < 0 || frames[i] > PROFILE_MAX_FRAMES) __builtin_trap();
    double d = profile_parse_drift(text.c_str(), "VASKORO_PROFILE_CAM_DRIFT_X");
    if (!std::isfinite(d) || std::fabs(d) > PROFILE_DRIFT_LIMIT) __builtin_trap();
    return 0;
}
