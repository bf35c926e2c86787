/* Standard MIDI files made in memory for the MIDI tests and benchmark: a
 * format-0 file from timed events, one long note, and a busy tune on all 16
 * channels. 480 ticks per quarter note at 120 beats per minute, so 960
 * ticks are one second. Header-only. */
#ifndef VASKORO_TEST_SMF_WRITER_H
#define VASKORO_TEST_SMF_WRITER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace smf {

constexpr int TICKS_PER_QUARTER = 480;
constexpr int TICKS_PER_SECOND = 960; /* at the 120 bpm tempo every file sets */

struct Event {
    uint32_t tick;
    std::string bytes; /* status byte and data, or a meta event */
};

/* v as a variable-length quantity. */
inline std::string vlq(uint32_t v) {
    std::string out(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return out;
}

inline std::string be(uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

inline std::string bytes(std::initializer_list<int> b) {
    std::string out;
    for (int x : b) out += static_cast<char>(x);
    return out;
}

/* A format-0 file of events (ordered by tick, ties kept in order) after the
 * 120 bpm tempo, ending one tick after the last. */
inline std::string format0(std::vector<Event> events) {
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.tick < b.tick; });
    std::string track = vlq(0) + bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    uint32_t now = 0;
    for (const Event &e : events) {
        track += vlq(e.tick - now) + e.bytes;
        now = e.tick;
    }
    track += vlq(1) + bytes({0xFF, 0x2F, 0x00});
    return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(TICKS_PER_QUARTER, 2) + "MTrk" + be((uint32_t)track.size(), 4) +
           track;
}

/* One note (velocity 100) held for `seconds`, on a General MIDI program:
 * 0 the piano, whose note dies away while held; 19 the church organ, which
 * sounds for as long as it is held. */
inline std::string one_note(int note, double seconds, int program = 0) {
    const uint32_t off = static_cast<uint32_t>(seconds * TICKS_PER_SECOND);
    return format0({{0, bytes({0xC0, program})}, {0, bytes({0x90, note, 100})}, {off, bytes({0x80, note, 0})}});
}

/* `seconds` of music on all 16 channels: each its own instrument (channel
 * 10 drums), a note every eighth note, pitches walking up and down. */
inline std::string sixteen_channels(double seconds) {
    std::vector<Event> ev;
    const uint32_t end = static_cast<uint32_t>(seconds * TICKS_PER_SECOND), step = TICKS_PER_QUARTER / 2;
    for (int ch = 0; ch < 16; ch++) {
        ev.push_back({0, bytes({0xC0 | ch, (ch * 8) % 128})});
        int i = 0;
        for (uint32_t t = 0; t + step <= end; t += step, i++) {
            const int note = ch == 9 ? 35 + (i % 12) : 36 + ch * 3 + (i * 5) % 24;
            ev.push_back({t, bytes({0x90 | ch, note, 64 + (i * 7) % 60})});
            ev.push_back({t + step - 1, bytes({0x80 | ch, note, 0})});
        }
    }
    return format0(ev);
}

} // namespace smf

#endif
