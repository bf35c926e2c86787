/* The NPC dialog's line count (the text wrapped at 608 px, as the dialog
 * sizes its label) over 200 dialog texts of 1 to 4 KiB of UTF-8 words,
 * against Allegro's al_do_multiline_text at the same width and font
 * (DejaVu Sans 16 px, loaded without a display). Prints microseconds per
 * text, the ratio, and how many texts the two count differently (the
 * dialog ends a line at the last blank before the character that
 * overflows, so a blank that overflows breaks a word early: it may count
 * more lines, which only makes the box taller). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ui/chat_ui.h"

namespace {

constexpr const char *FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int TEXTS = 200;
constexpr size_t MIN_BYTES = 1024, MAX_BYTES = 4096;
constexpr float WIDTH = CHAT_DIALOG_WRAP_W;
/* No cap here: both sides count every line. */
constexpr int NO_CAP = 1 << 20;

ALLEGRO_FONT *g_font = nullptr;

/* Reproducible words, now and then with two- and three-byte characters. */
std::string word(unsigned &x) {
    static const char *const extra[] = {"\xc3\xa9", "\xc3\xb6", "\xe2\x80\x94", "\xc3\x9f"};
    std::string w;
    x = x * 1103515245u + 12345u;
    const size_t len = 2 + (x >> 16) % 10;
    for (size_t i = 0; i < len; i++) {
        x = x * 1103515245u + 12345u;
        if ((x >> 24) % 13 == 0) w += extra[(x >> 8) % 4];
        else w += static_cast<char>('a' + (x >> 16) % 26);
    }
    return w;
}

const std::vector<std::string> &texts() {
    static const std::vector<std::string> t = [] {
        std::vector<std::string> v;
        unsigned x = 2024;
        for (int i = 0; i < TEXTS; i++) {
            const size_t want = MIN_BYTES + (size_t)i * (MAX_BYTES - MIN_BYTES) / (TEXTS - 1);
            std::string s;
            while (s.size() < want) s += word(x) + (x % 17 == 0 ? ", " : " ");
            v.push_back(s);
        }
        return v;
    }();
    return t;
}

bool count_line(int, const char *, int, void *extra) {
    ++*static_cast<int *>(extra);
    return true;
}

int allegro_lines(const std::string &t) {
    int n = 0;
    al_do_multiline_text(g_font, WIDTH, t.c_str(), count_line, &n);
    return n;
}

void BM_ours(benchmark::State &state) {
    for (auto _ : state) {
        int sum = 0;
        for (const std::string &t : texts()) sum += chat_ui_dialog_line_count(g_font, t.c_str(), WIDTH, NO_CAP);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_allegro(benchmark::State &state) {
    for (auto _ : state) {
        int sum = 0;
        for (const std::string &t : texts()) sum += allegro_lines(t);
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_allegro)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char **argv) {
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon()) {
        fprintf(stderr, "bench_dialog_wrap: Allegro could not start\n");
        return 1;
    }
    g_font = al_load_ttf_font(FONT_PATH, 16, 0);
    if (!g_font) {
        fprintf(stderr, "bench_dialog_wrap: cannot load %s (fonts-dejavu-core)\n", FONT_PATH);
        return 1;
    }
    int more = 0, fewer = 0, most = 0;
    for (const std::string &t : texts()) {
        const int ours = chat_ui_dialog_line_count(g_font, t.c_str(), WIDTH, NO_CAP), theirs = allegro_lines(t);
        more += ours > theirs;
        fewer += ours < theirs;
        if (ours > most) most = ours;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.seconds("BM_ours") / TEXTS, theirs = reporter.seconds("BM_allegro") / TEXTS;
    printf("\nNPC dialog line count at %.0f px, per text of 1-4 KiB, ours / al_do_multiline_text "
           "(below 1 = ours is faster):\n",
           (double)WIDTH);
    bench::print_ratio("line count", ours, theirs, bench::US, 12);
    printf("  texts counted differently: %d of %d (%d with more lines, %d with fewer; longest: %d lines)\n",
           more + fewer, TEXTS, more, fewer, most);
    benchmark::Shutdown();
    al_destroy_font(g_font);
    return 0;
}
