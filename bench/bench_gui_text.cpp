/* GUI text measurement through the toolkit's cache (_text_w, _text_dims)
 * against Allegro's direct al_get_text_width / al_get_text_dimensions on the
 * same texts, DejaVu Sans 16 px loaded without a display. Four workloads:
 * the labels of a 200-widget window once per frame, prefix widths of
 * 30-character lines (the hit-test pattern), 10,000 distinct words (more
 * keys than the 1,024 slots), and 40-byte texts (past the cache). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../src/gui/n_gui_private.h"
#include "bench_util.h"

namespace {

// The path is absolute, so the benchmark needs this font installed at exactly this place; main
// stops with an error when it cannot be loaded.
constexpr const char *FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int LABELS = 200;
constexpr int LINES = 40;
constexpr int LINE_CHARS = 30;
constexpr int WORDS = 10000;
constexpr int LONG_TEXTS = 200;
constexpr size_t LONG_LEN = 40;

ALLEGRO_FONT *g_font = nullptr;

/* A reproducible word of 3..12 letters. */
std::string word(unsigned seed) {
    // The seed alone decides the word, with unsigned arithmetic wrapping at 32 bits. Seed 0 gives
    // x = 12345, so the length is 3 + 5 = 8, and the next step of x yields 'a' as the first
    // letter.
    std::string w;
    unsigned x = seed * 2654435761u + 12345u;
    size_t len = 3 + x % 10;
    for (size_t i = 0; i < len; i++) {
        x = x * 1103515245u + 12345u;
        // Letters come from bits 16 and up because the low bits of such a generator repeat with
        // short periods.
        w += static_cast<char>('a' + (x >> 16) % 26);
    }
    return w;
}

struct Workload {
    const char *name;
    std::vector<std::string> texts;
    bool prefixes; /* measure every prefix of each text, as hit tests do */
};

std::vector<Workload> &workloads() {
    // Built once, on the first call. Both benchmarks fetch their workload before their timed loop,
    // so building the texts is not measured.
    static std::vector<Workload> w = [] {
        std::vector<Workload> v;
        Workload labels{"labels", {}, false};
        // The two remainders repeat together every 120 labels (the least common multiple of 60 and
        // 40): label 120 has the same text as label 0, so one frame holds repeats, as a real
        // window does.
        for (int i = 0; i < LABELS; i++) labels.texts.push_back(word(i % 60) + " " + std::to_string(i % 40));
        Workload prefix{"prefixes", {}, true};
        for (int i = 0; i < LINES; i++) {
            std::string line;
            while (line.size() < LINE_CHARS) line += word(1000 + i * 7 + line.size()) + " ";
            // Words are added until the line has at least 30 bytes, then it is cut to exactly 30.
            // One pass over the 40 lines therefore measures 1,200 prefixes.
            prefix.texts.push_back(line.substr(0, LINE_CHARS));
        }
        Workload words{"words", {}, false};
        // The index at the end keeps all the texts distinct even where two seeds give the same
        // word.
        for (int i = 0; i < WORDS; i++) words.texts.push_back(word(5000 + i) + std::to_string(i));
        Workload longs{"long40", {}, false};
        for (int i = 0; i < LONG_TEXTS; i++) {
            std::string t;
            while (t.size() < LONG_LEN) t += word(90000 + i * 3 + t.size()) + " ";
            longs.texts.push_back(t.substr(0, LONG_LEN));
        }
        // The position in this vector is the benchmark argument and the number main puts after the
        // slash, so a new workload also needs a wider DenseRange below.
        v.push_back(labels);
        v.push_back(prefix);
        v.push_back(words);
        v.push_back(longs);
        return v;
    }();
    return w;
}

void BM_ours(benchmark::State &state) {
    const Workload &wl = workloads()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        float sum = 0;
        int x, y, w, h;
        for (const std::string &t : wl.texts) {
            if (wl.prefixes) {
                // Starts at one byte, so the empty prefix is not measured. The texts are plain
                // ASCII, so a cut at any byte still falls between characters.
                for (size_t k = 1; k <= t.size(); k++) sum += _text_w_n(g_font, t.c_str(), k);
                continue;
            }
            sum += _text_w(g_font, t.c_str());
            _text_dims(g_font, t.c_str(), &x, &y, &w, &h);
            sum += static_cast<float>(w + h);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_direct(benchmark::State &state) {
    const Workload &wl = workloads()[static_cast<size_t>(state.range(0))];
    // Must hold the longest prefix plus its terminator, 31 bytes with the present LINE_CHARS;
    // check it before making the lines longer.
    char buf[N_GUI_TEXT_BUF];
    for (auto _ : state) {
        float sum = 0;
        int x, y, w, h;
        for (const std::string &t : wl.texts) {
            if (wl.prefixes) {
                for (size_t k = 1; k <= t.size(); k++) {
                    // al_get_text_width wants a terminated string, so each prefix is copied first,
                    // and that copy is part of the direct time.
                    memcpy(buf, t.c_str(), k);
                    buf[k] = '\0';
                    sum += static_cast<float>(al_get_text_width(g_font, buf));
                }
                continue;
            }
            sum += static_cast<float>(al_get_text_width(g_font, t.c_str()));
            al_get_text_dimensions(g_font, t.c_str(), &x, &y, &w, &h);
            sum += static_cast<float>(w + h);
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_ours)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
BENCHMARK(BM_direct)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(0.2);

}  // namespace

int main(int argc, char **argv) {
    // The order matters: the core comes first, then the font addon, with which the TTF addon
    // registers its loader.
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon()) {
        fprintf(stderr, "bench_gui_text: Allegro could not start\n");
        return 1;
    }
    g_font = al_load_ttf_font(FONT_PATH, 16, 0);
    if (!g_font) {
        fprintf(stderr, "bench_gui_text: cannot load %s (fonts-dejavu-core)\n", FONT_PATH);
        return 1;
    }
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    printf("\nGUI text measurement, cached / direct Allegro (below 1 = the cache is faster):\n");
    for (size_t i = 0; i < workloads().size(); i++) {
        std::string arg = "/" + std::to_string(i);
        bench::print_ratio(workloads()[i].name, reporter.seconds("BM_ours" + arg),
                           reporter.seconds("BM_direct" + arg), bench::US, 10);
    }
    benchmark::Shutdown();
    // Comes after the last benchmark run, as both benchmarks draw their measurements from this
    // shared font.
    al_destroy_font(g_font);
    return 0;
}
