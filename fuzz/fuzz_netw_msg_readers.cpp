// Fuzz target: arbitrary bytes through each ready-made message reader. Every
// reader must either fill its outs or fail cleanly, leaving no string behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_network_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_STR *in = new_nstr(size + 1);
    if (!in) return 0;
    if (size > 0) memcpy(in->data, data, size);
    in->written = size;

    int a = 0, b = 0, c = 0, d = 0;
    double x[6];
    N_STR *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;

    (void)netw_get_ping(in, &a, &b, &c, &d);

    if (netw_get_ident(in, &a, &b, &s1, &s2)) {
        if (!s1 || !s2) abort();
        free_nstr(&s1);
        free_nstr(&s2);
    } else if (s1 || s2) {
        abort();  // a failing reader hands nothing out
    }

    (void)netw_get_position(in, &a, &x[0], &x[1], &x[2], &x[3], &x[4], &x[5], &b);

    if (netw_get_string(in, &a, &s1, &s2, &s3, &b)) {
        if (!s1 || !s2 || !s3) abort();
        free_nstr(&s1);
        free_nstr(&s2);
        free_nstr(&s3);
    } else if (s1 || s2 || s3) {
        abort();
    }

    (void)netw_get_quit(in);
    free_nstr(&in);
    return 0;
}
