/* The records of the Avro benchmark, as plain data both sides are fed from,
 * and their schema. Header-only, shared by bench_avro.cpp (n_avro) and
 * avro_c_side.cpp (libavro): the two libraries' headers name the same
 * enumerators (AVRO_NULL, ...) and cannot meet in one file. */
#ifndef VASKORO_BENCH_AVRO_EVENTS_H
#define VASKORO_BENCH_AVRO_EVENTS_H

#include <string>
#include <utility>
#include <vector>

namespace avro_bench {

constexpr int kRecords = 100000;

inline const char *const kSchema = R"({"type":"record","name":"Event","fields":[
  {"name":"id","type":"long"},{"name":"score","type":"double"},{"name":"name","type":"string"},
  {"name":"samples","type":{"type":"array","items":"int"}},
  {"name":"labels","type":{"type":"map","values":"string"}},
  {"name":"level","type":{"type":"enum","name":"Level","symbols":["LOW","MID","HIGH"]}},
  {"name":"note","type":["null","string"]}]})";

inline const char *const kLevels[] = {"LOW", "MID", "HIGH"};

struct Event {
    long long id;
    double score;
    std::string name;
    std::vector<int> samples;
    std::vector<std::pair<std::string, std::string>> labels;
    int level;
    bool has_note;
    std::string note;
};

inline const std::vector<Event> &events() {
    static const std::vector<Event> all = [] {
        std::vector<Event> v(kRecords);
        for (int i = 0; i < kRecords; i++) {
            Event &e = v[i];
            e.id = 1700000000000LL + i * 37LL;
            e.score = i * 0.125 - 300.5;
            /* appended, not "literal" + string: GCC 12 warns falsely on that form */
            e.name = "player-";
            e.name += std::to_string(i % 9973);
            for (int k = 0; k < i % 6; k++) e.samples.push_back(i * 3 + k);
            for (int k = 0; k < i % 3; k++) {
                std::string key = "k", value = "v";
                key += std::to_string(k);
                value += std::to_string(i % 50);
                e.labels.push_back({key, value});
            }
            e.level = i % 3;
            e.has_note = i % 4 == 0;
            if (e.has_note) {
                e.note = "note ";
                e.note += std::to_string(i);
            }
        }
        return v;
    }();
    return all;
}

/* libavro's side (avro_c_side.cpp): one generic value filled per record. */
struct LibavroSide;
LibavroSide *libavro_new();
void libavro_free(LibavroSide *side);
/* Writes every record after the other into the side's memory buffer with
 * libavro's memory writer: the bytes used. */
long long libavro_encode_all(LibavroSide *side);
/* Reads the first `used` bytes back, record by record, into the generic
 * value: the records read. */
int libavro_decode_all(LibavroSide *side, long long used);

}  // namespace avro_bench

#endif
