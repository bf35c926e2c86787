/* What the capture mode reads from outside: its command-line options (the
 * password only by reference, from a variable or a private file), the
 * screenshot-frame and camera-drift variables, and the once-only decisions
 * of the synthetic movement that follow from them. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "capture/profile.h"
#include "vaskoro/n_json_locale.h"
#include "vaskoro/n_log.h"

namespace {

/* A password file larger than this is not a password file. */
const size_t kPassFileMax = 4096;

/* Environment readings, taken once per run. */
struct ProfileEnv {
    int loaded = 0;
    int frames[PROFILE_SCREENSHOT_FRAMES_MAX] = {};
    int frame_used[PROFILE_SCREENSHOT_FRAMES_MAX] = {};
    int frame_count = 0;
    double drift_x = 0, drift_y = 0;
    int click_sent = 0, motion_reset = 0;
};
ProfileEnv g_env;

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

/* Copies src into a field of size cap, cut to fit. */
void copy_field(char *dst, size_t cap, const char *src) {
    size_t n = strnlen(src, cap - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* A decimal integer of digits only (no sign, no blanks): 1 with the value
 * (saturated at INT_MAX) in *out, else 0. */
int parse_digits(const char *s, long long *out) {
    if (!s || !*s) return 0;
    long long v = 0;
    for (const char *p = s; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        if (v < 10000000000LL) v = v * 10 + (*p - '0');
    }
    *out = v;
    return 1;
}

/* An optionally signed decimal integer, saturated to +-limit; 0 for text
 * that is not one. */
long long parse_signed(const char *s, long long limit) {
    int neg = 0;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    long long v = 0;
    if (!parse_digits(s, &v)) return 0;
    if (v > limit) v = limit;
    return neg ? -v : v;
}

/* Reads the password named by spec into pass (cap bytes). The secret never
 * reaches the log: errors name the source, not what it held. 1 on success. */
int read_password(const char *spec, char *pass, size_t cap) {
    if (starts_with(spec, "env:")) {
        const char *name = spec + 4;
        const char *v = *name ? getenv(name) : nullptr;
        if (!v || !*v) {
            n_log(LOG_ERR, "--profile-pass: environment variable '%s' is unset or empty", name);
            return 0;
        }
        copy_field(pass, cap, v);
        return 1;
    }
    if (starts_with(spec, "file:")) {
        const char *path = spec + 5;
        /* O_NOFOLLOW and fstat on the opened file: the checked file is the read one */
        int fd = *path ? open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
        if (fd < 0) {
            n_log(LOG_ERR, "--profile-pass: cannot open '%s': %s", path, *path ? strerror(errno) : "empty path");
            return 0;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            n_log(LOG_ERR, "--profile-pass: '%s' is not a regular file", path);
            close(fd);
            return 0;
        }
        if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) {
            n_log(LOG_ERR, "--profile-pass: '%s' is open to other users (mode %03o); make it private (chmod 600)",
                  path, (unsigned)(st.st_mode & 0777));
            close(fd);
            return 0;
        }
        char buf[kPassFileMax + 1];
        size_t got = 0;
        while (got < kPassFileMax) {
            ssize_t r = read(fd, buf + got, kPassFileMax - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += (size_t)r;
        }
        close(fd);
        buf[got] = '\0';
        size_t line = strcspn(buf, "\r\n");
        buf[line] = '\0';
        int ok = line > 0 && strlen(buf) == line; /* a NUL inside the line is not a password */
        if (ok) copy_field(pass, cap, buf);
        else n_log(LOG_ERR, "--profile-pass: the first line of '%s' holds no password", path);
        explicit_bzero(buf, sizeof(buf));
        return ok;
    }
    /* a literal password would sit in ps, /proc/<pid>/cmdline and shell history */
    n_log(LOG_ERR, "--profile-pass takes env:NAME (a variable holding the password) or file:PATH (its first line, "
                   "file readable by its owner only), not the password itself; capture mode is off");
    return 0;
}

} // namespace

int profile_parse_args(int argc, const char *const *argv) {
    if (g_profile.pass[0]) explicit_bzero(g_profile.pass, sizeof(g_profile.pass));
    g_profile = ProfileState{};
    g_profile.seed = PROFILE_DEFAULT_SEED;
    g_profile.synth_move_dir = -1;
    g_profile.synth_click_dx = 0;
    int pass_failed = 0, have_pass = 0;
    for (int i = 1; argv && i < argc; i++) {
        const char *a = argv[i];
        if (!a) continue;
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(a, "--profile") == 0) {
            g_profile.enabled = 1;
            long long n = 0;
            if (next && next[0] != '-' && parse_digits(next, &n) && n > 0) {
                g_profile.target_frames = n > PROFILE_MAX_FRAMES ? PROFILE_MAX_FRAMES + 1 : (int)n;
                i++;
            }
        } else if (strcmp(a, "--profile-move") == 0) {
            g_profile.synth_move_dir = PROFILE_DEFAULT_MOVE_DIR;
            if (next && next[0] != '-') {
                long long d = -1;
                if (parse_digits(next, &d) && d <= 7) g_profile.synth_move_dir = (int)d;
                i++;
            }
        } else if (strcmp(a, "--profile-clickto") == 0) {
            long long x = 0;
            if (next && !(next[0] == '-' && !(next[1] >= '0' && next[1] <= '9'))) {
                x = parse_signed(next, PROFILE_CLICK_DX_LIMIT);
                i++;
            }
            g_profile.synth_click_dx = x ? (int)x : PROFILE_DEFAULT_CLICK_DX;
        } else if (strcmp(a, "--profile-user") == 0 || strcmp(a, "--profile-pass") == 0 ||
                   strcmp(a, "--profile-seed") == 0) {
            if (!next) break; /* a value-taking option at the end ends the scan */
            i++;
            if (strcmp(a, "--profile-user") == 0) {
                copy_field(g_profile.user, sizeof(g_profile.user), next);
            } else if (strcmp(a, "--profile-pass") == 0) {
                explicit_bzero(g_profile.pass, sizeof(g_profile.pass));
                have_pass = read_password(next, g_profile.pass, sizeof(g_profile.pass));
                pass_failed = !have_pass;
            } else {
                long long s = 0;
                if (parse_digits(next, &s) && s <= 0xFFFFFFFFLL) g_profile.seed = (unsigned int)s;
                else n_log(LOG_WARNING, "--profile-seed: '%s' is not a number 0..4294967295; seed stays %u", next,
                           g_profile.seed);
            }
        }
    }
    if (!g_profile.enabled) {
        explicit_bzero(g_profile.pass, sizeof(g_profile.pass));
        return 0;
    }
    if (g_profile.target_frames <= 0) g_profile.target_frames = PROFILE_DEFAULT_FRAMES;
    if (g_profile.target_frames > PROFILE_MAX_FRAMES) g_profile.target_frames = PROFILE_MAX_FRAMES;
    if (pass_failed) {
        /* the reason is already logged where the source failed */
        g_profile.enabled = 0;
    } else if (!g_profile.user[0] || !have_pass) {
        n_log(LOG_ERR, "--profile requires --profile-user and --profile-pass");
        g_profile.enabled = 0;
    }
    if (!g_profile.enabled) {
        explicit_bzero(g_profile.pass, sizeof(g_profile.pass));
        return 0;
    }
    n_log(LOG_INFO, "profile mode enabled: N=%d user=%s seed=%u", g_profile.target_frames, g_profile.user,
          g_profile.seed);
    return 1;
}

void profile_seed_rng(void) {
    if (g_profile.enabled) srand(g_profile.seed);
}

int profile_parse_frame_list(const char *text, int out[PROFILE_SCREENSHOT_FRAMES_MAX]) {
    int count = 0;
    if (!text) return 0;
    const char *p = text;
    while (*p) {
        size_t len = strcspn(p, ",");
        char item[24];
        /* blanks around an entry are allowed; anything else must be digits */
        const char *b = p, *e = p + len;
        while (b < e && (*b == ' ' || *b == '\t')) b++;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t')) e--;
        size_t n = (size_t)(e - b);
        long long v = -1;
        if (n > 0 && n < sizeof(item)) {
            memcpy(item, b, n);
            item[n] = '\0';
            if (!parse_digits(item, &v) || v > PROFILE_MAX_FRAMES) v = -1;
        }
        if (n == 0) {
            /* an empty entry ("1,,2", a trailing comma) is nothing to save */
        } else if (v < 0) {
            n_log(LOG_ERR, "VASKORO_SCREENSHOT_FRAME: entry %d is not a frame number 0..%d; skipped", count + 1,
                  PROFILE_MAX_FRAMES);
        } else if (count >= PROFILE_SCREENSHOT_FRAMES_MAX) {
            n_log(LOG_WARNING, "VASKORO_SCREENSHOT_FRAME: more than %d frames listed; the rest are ignored",
                  PROFILE_SCREENSHOT_FRAMES_MAX);
            break;
        } else {
            out[count++] = (int)v;
        }
        p += len;
        if (*p == ',') p++;
    }
    return count;
}

double profile_parse_drift(const char *text, const char *name) {
    if (!text || !*text) return 0.0;
    if (!name) name = "drift";
    double v = 0.0;
    char *end = nullptr;
    {
        /* '.' is the decimal point whatever locale the process runs under */
        JsonNumericLocale c_locale;
        errno = 0;
        v = strtod(text, &end);
    }
    while (end && (*end == ' ' || *end == '\t')) end++;
    if (end == text || !end || *end || errno == ERANGE || !std::isfinite(v) || std::fabs(v) > PROFILE_DRIFT_LIMIT) {
        n_log(LOG_ERR, "%s: not a decimal number of pixels within +-%.0f; no drift", name, PROFILE_DRIFT_LIMIT);
        return 0.0;
    }
    return v;
}

void profile_env_load(void) {
    if (g_env.loaded) return;
    g_env = ProfileEnv{};
    g_env.loaded = 1;
    g_env.frame_count = profile_parse_frame_list(getenv("VASKORO_SCREENSHOT_FRAME"), g_env.frames);
    g_env.drift_x = profile_parse_drift(getenv("VASKORO_PROFILE_CAM_DRIFT_X"), "VASKORO_PROFILE_CAM_DRIFT_X");
    g_env.drift_y = profile_parse_drift(getenv("VASKORO_PROFILE_CAM_DRIFT_Y"), "VASKORO_PROFILE_CAM_DRIFT_Y");
}

int profile_screenshot_due(int sample_count) {
    for (int i = 0; i < g_env.frame_count; i++) {
        if (g_env.frame_used[i] || g_env.frames[i] != sample_count) continue;
        g_env.frame_used[i] = 1;
        return 1;
    }
    return 0;
}

void profile_cam_drift(double *dx, double *dy) {
    if (dx) *dx = g_env.drift_x;
    if (dy) *dy = g_env.drift_y;
}

int profile_synth_direction(double since_entry) {
    if (!g_profile.enabled || g_profile.synth_move_dir < 0) return -1;
    return since_entry > PROFILE_SYNTH_DELAY_S ? g_profile.synth_move_dir : -1;
}

int profile_synth_click_due(double since_entry, int connected, int local_active, float wx, float wy, int *tx,
                            int *ty) {
    if (!g_profile.enabled || g_profile.synth_click_dx == 0 || g_profile.synth_move_dir >= 0) return 0;
    if (g_env.click_sent || !connected || !local_active || !(since_entry > PROFILE_SYNTH_DELAY_S)) return 0;
    if (!std::isfinite(wx) || !std::isfinite(wy) || std::fabs(wx) > 1e8f || std::fabs(wy) > 1e8f) return 0;
    g_env.click_sent = 1;
    int gx = (int)std::floor(wx) + g_profile.synth_click_dx, gy = (int)std::floor(wy);
    if (tx) *tx = gx;
    if (ty) *ty = gy;
    n_log(LOG_INFO, "profile-clickto: MSG_MOVE_TO -> tile (%d,%d) from (%.2f,%.2f)", gx, gy, (double)wx, (double)wy);
    return 1;
}

int profile_click_settled(int marker_active) {
    if (!g_profile.enabled || g_profile.synth_click_dx == 0 || g_profile.synth_move_dir >= 0) return 1;
    return g_env.click_sent && !marker_active;
}

int profile_motion_reset_due(double since_entry) {
    if (!g_profile.recording || g_env.motion_reset || !(since_entry > PROFILE_SYNTH_DELAY_S)) return 0;
    g_env.motion_reset = 1;
    return 1;
}

/* Forgets the environment readings and the once-only decisions (the next
 * run reads them afresh). Called by profile_destroy. */
void profile_env_forget(void) { g_env = ProfileEnv{}; }
