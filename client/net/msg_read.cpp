/* Reading a server message's fields with defaults for the missing ones. */
#include "net/msg_read.h"

#include <stdlib.h>

#include "vaskoro/n_gui.h"

// Reads fields in two layers: the take functions report whether a field was there, and the read
// functions call them and fall back to 0 or an empty string.
int msg_read_int(NETW_MSG *msg) {
    int v = 0;
    msg_take_int(msg, &v);
    return v;
}

int msg_take_int(NETW_MSG *msg, int *v) { return msg && v && get_int_from_msg(msg, v) == TRUE ? TRUE : FALSE; }

double msg_read_double(NETW_MSG *msg) {
    double v = 0.0;
    msg_take_double(msg, &v);
    return v;
}

int msg_take_double(NETW_MSG *msg, double *v) { return msg && v && get_nb_from_msg(msg, v) == TRUE ? TRUE : FALSE; }

void msg_read_str(NETW_MSG *msg, char *dst, size_t size) {
    char *s = msg_take_str(msg);
    if (dst && size > 0) n_gui_utf8_copy(dst, size, s ? s : "");
    free(s);
}

// The caller owns the result and releases it with free(), as msg_read_str does; a null msg gives
// null.
char *msg_take_str(NETW_MSG *msg) {
    char *s = nullptr;
    if (msg) get_str_from_msg(msg, &s);
    return s;
}
