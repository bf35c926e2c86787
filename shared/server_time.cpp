/* The server time source's state and its three setters; the reader is
 * inline in the header. */
#include "server_time.h"

ServerTimeSource g_server_time = {SERVER_TIME_LIVE, 0.0};

void server_time_init_live(void) {
    g_server_time.mode = SERVER_TIME_LIVE;
    g_server_time.virtual_now = 0.0;
}

void server_time_init_virtual(double start_seconds) {
    g_server_time.mode = SERVER_TIME_VIRTUAL;
    g_server_time.virtual_now = start_seconds;
}

void server_time_virtual_advance(double delta_seconds) {
    if (g_server_time.mode == SERVER_TIME_VIRTUAL) g_server_time.virtual_now += delta_seconds;
}
