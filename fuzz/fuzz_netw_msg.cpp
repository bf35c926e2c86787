// Fuzz target: arbitrary bytes as a received message payload. Peeks the type,
// parses, and checks that re-serialising the parsed message and parsing that
// again gives the same items, byte for byte, before reading everything out.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vaskoro/n_network_msg.h"

namespace {

// Reads every item of a and b in step; they must match exactly.
void drain_and_compare(NETW_MSG *a, NETW_MSG *b) {
    int ia = 0, ib = 0;
    while (get_int_from_msg(a, &ia)) {
        if (!get_int_from_msg(b, &ib) || ia != ib) abort();
    }
    if (get_int_from_msg(b, &ib)) abort();

    double da = 0, db = 0;
    while (get_nb_from_msg(a, &da)) {
        if (!get_nb_from_msg(b, &db) || memcmp(&da, &db, sizeof da) != 0) abort();
    }
    if (get_nb_from_msg(b, &db)) abort();

    for (;;) {
        N_STR *sa = nullptr, *sb = nullptr;
        const int got_a = get_nstr_from_msg(a, &sa);
        const int got_b = get_nstr_from_msg(b, &sb);
        if (got_a != got_b) abort();
        if (!got_a) break;
        if (sa->written != sb->written || sa->length != sb->length ||
            memcmp(sa->data, sb->data, sa->written + 1) != 0)
            abort();
        free_nstr(&sa);
        free_nstr(&sb);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    N_STR *in = new_nstr(size + 1);
    if (!in) return 0;
    if (size > 0) memcpy(in->data, data, size);
    in->written = size;

    (void)netw_msg_get_type(in);

    NETW_MSG *first = make_msg_from_str(in);
    if (first) {
        // what was parsed must serialise, and that serialisation must be a
        // fixed point: parse it again and serialise once more to the same bytes
        N_STR *wire1 = make_str_from_msg(first);
        if (!wire1) abort();
        NETW_MSG *second = make_msg_from_str(wire1);
        if (!second) abort();
        N_STR *wire2 = make_str_from_msg(second);
        if (!wire2 || wire2->written != wire1->written ||
            memcmp(wire1->data, wire2->data, wire1->written) != 0)
            abort();
        if (netw_msg_get_type(wire1) != netw_msg_get_type(in) && first->tabint->nb_items > 0) abort();
        drain_and_compare(first, second);
        free_nstr(&wire1);
        free_nstr(&wire2);
        delete_msg(&second);
        delete_msg(&first);
    }
    free_nstr(&in);
    return 0;
}
