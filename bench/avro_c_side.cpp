// libavro's side of the Avro benchmark (bench_avro.cpp): the records of
// avro_events.h written and read as generic values through avro-c's memory
// writer and reader. A file of its own: avro-c's header and n_avro.h name
// the same enumerators.
#include <avro.h>

#include <cstdlib>
#include <cstring>

#include "avro_events.h"

namespace avro_bench {

// Holds one generic value, bound to the schema once and refilled for each record, and one buffer
// that both directions share. libavro_encode_all has to run before libavro_decode_all, which reads
// the same buf and needs the byte count the encoding returned. Decoding overwrites value as well,
// so nothing may be kept in it between calls.
struct LibavroSide {
    avro_schema_t schema = nullptr;
    avro_value_iface_t *iface = nullptr;
    avro_value_t value{};
    std::vector<char> buf;
    LibavroSide() {
        if (avro_schema_from_json_length(kSchema, strlen(kSchema), &schema) != 0) abort();
        iface = avro_generic_class_from_schema(schema);
        avro_generic_value_new(iface, &value);
        // 67,108,864 bytes, about 671 for each of the 100,000 records. The memory writer cannot
        // grow it: a record that does not fit makes the write fail, and encode_all aborts.
        buf.resize(64u << 20);
    }
    ~LibavroSide() {
        avro_value_decref(&value);
        avro_value_iface_decref(iface);
        avro_schema_decref(schema);
    }
    void fill(const Event &e) {
        avro_value_t f, item, branch;
        // Empties the array and map left by the record before; without it record 6, which has no
        // samples, would still carry the five of record 5.
        avro_value_reset(&value);
        avro_value_get_by_name(&value, "id", &f, NULL);
        avro_value_set_long(&f, e.id);
        avro_value_get_by_name(&value, "score", &f, NULL);
        avro_value_set_double(&f, e.score);
        avro_value_get_by_name(&value, "name", &f, NULL);
        // The length counts the terminating NUL, so "player-0" passes 9, not 8.
        avro_value_set_string_len(&f, e.name.c_str(), e.name.size() + 1);
        avro_value_get_by_name(&value, "samples", &f, NULL);
        for (int x : e.samples) {
            avro_value_append(&f, &item, NULL);
            avro_value_set_int(&item, x);
        }
        avro_value_get_by_name(&value, "labels", &f, NULL);
        for (const auto &kv : e.labels) {
            avro_value_add(&f, kv.first.c_str(), &item, NULL, NULL);
            avro_value_set_string_len(&item, kv.second.c_str(), kv.second.size() + 1);
        }
        avro_value_get_by_name(&value, "level", &f, NULL);
        avro_value_set_enum(&f, e.level);
        avro_value_get_by_name(&value, "note", &f, NULL);
        if (e.has_note) {
            // Branch numbers follow the union's order in kSchema: 0 is null, 1 is string.
            avro_value_set_branch(&f, 1, &branch);
            avro_value_set_string_len(&branch, e.note.c_str(), e.note.size() + 1);
        } else {
            avro_value_set_branch(&f, 0, &branch);
            avro_value_set_null(&branch);
        }
    }
    /* Every record written after the other into buf; the bytes used. */
    int64_t encode_all() {
        avro_writer_t w = avro_writer_memory(buf.data(), static_cast<int64_t>(buf.size()));
        for (const Event &e : events()) {
            fill(e);
            if (avro_value_write(w, &value) != 0) abort();
        }
        const int64_t used = avro_writer_tell(w);
        avro_writer_free(w);
        return used;
    }
};

LibavroSide *libavro_new() { return new LibavroSide(); }
void libavro_free(LibavroSide *side) { delete side; }
long long libavro_encode_all(LibavroSide *side) { return side->encode_all(); }

int libavro_decode_all(LibavroSide *side, long long used) {
    avro_reader_t r = avro_reader_memory(side->buf.data(), used);
    int n = 0;
    // Stops at the first failed read, so n counts whole records only; a full pass returns
    // kRecords.
    for (; n < kRecords; n++) {
        avro_value_reset(&side->value);
        if (avro_value_read(r, &side->value) != 0) break;
    }
    avro_reader_free(r);
    return n;
}

}  // namespace avro_bench
