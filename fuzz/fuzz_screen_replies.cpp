// The login and stat roll screens' reply handlers over any payload: the first
// byte picks the type (81, 82, 84, 86 for the login form; 88, 90 or another
// for the stat roll screen), the rest is parsed as a message. Never a crash,
// and a stat count never leaves 0..10.
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/client_config.h"
#include "ui/login_screen.h"
#include "ui/stat_roll_screen.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_msg.h"
#include "vaskoro/n_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ALLEGRO_FONT *font = [] {
        set_log_level(LOG_LEVEL_OFF);
        al_init();
        al_init_font_addon();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        client_config_init_defaults(&g_client_config);
        return al_create_builtin_font();
    }();
    if (!font || size < 1) return 0;
    static const int kTypes[] = {81, 82, 84, 86, 88, 90, 7};
    const int type = kTypes[data[0] % 7];
    N_STR *raw = new_nstr(size);
    memcpy(raw->data, data + 1, size - 1);
    raw->written = size - 1;
    NETW_MSG *msg = make_msg_from_str(raw);
    free_nstr(&raw);
    if (!msg) return 0;
    if (type >= 88 || type == 7) {
        StatRollScreen s;
        stat_roll_screen_init(&s, font, 800, 600);
        stat_roll_screen_handle_message(&s, type, msg);
        if (s.stat_count < 0 || s.stat_count > STAT_ROLL_MAX_STATS) abort();
        stat_roll_screen_destroy(&s);
    } else {
        LoginScreen ls;
        login_screen_init(&ls, font, 800, 600);
        login_screen_handle_message(&ls, type, msg);
        if (strnlen(ls.map_id, sizeof(ls.map_id)) >= sizeof(ls.map_id)) abort();
        login_screen_destroy(&ls);
    }
    delete_msg(&msg);
    return 0;
}
