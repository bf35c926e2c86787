/* The player guide's page path against cmark: a generated 1 MiB page of
 * paragraphs thick with links (half of them to guide pages, the rest to
 * pages outside the guide, outside addresses and anchors) through the
 * guide's link rewrite and the toolkit's markdown parser with every feature
 * on, against cmark_markdown_to_html of the same bytes. Prints both times
 * and ours over theirs. */
#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "ui/help_ui.h"
#include "vaskoro/n_markdown.h"

namespace {

constexpr size_t PAGE_BYTES = 1024 * 1024;
constexpr size_t PARAGRAPH_BYTES = 3000; /* the parser keeps 1,024 blocks: stay under */

/* The page: paragraphs of words and links, the link targets cycling
 * through a resolvable, an unresolvable, an outside and an anchor kind so
 * that half of the links lead to guide pages. */
const std::string &page() {
    static const std::string text = [] {
        const char *targets[] = {"keybindings.md", "../outside.md", "STORY.md#the-wall", "notes.md",
                                 "player-guide.md#settings", "https://example.org/x", "keybindings.md?x=1", "#top"};
        std::string s;
        s.reserve(PAGE_BYTES + PARAGRAPH_BYTES);
        size_t n = 0, in_paragraph = 0;
        while (s.size() < PAGE_BYTES) {
            char chunk[160];
            std::snprintf(chunk, sizeof(chunk), "Walk the *roads* of Valdor and read [the `%zu` page](%s) again. ", n,
                          targets[n % 8]);
            s += chunk;
            in_paragraph += std::strlen(chunk);
            n++;
            if (in_paragraph > PARAGRAPH_BYTES) {
                s += "\n\n";
                in_paragraph = 0;
            }
        }
        s.resize(PAGE_BYTES);
        return s;
    }();
    return text;
}

void BM_guide_ours(benchmark::State &state) {
    const std::string &p = page();
    for (auto _ : state) {
        size_t n = 0;
        char *shown = guide_rewrite_links("player-guide.md", p.data(), p.size(), &n);
        n_markdown_doc doc;
        n_markdown_parse_ex(shown, n, GUIDE_PARSE_FLAGS, &doc);
        benchmark::DoNotOptimize(doc.n_blocks);
        n_markdown_free(&doc);
        std::free(shown);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.size());
}

void BM_guide_cmark(benchmark::State &state) {
    const std::string &p = page();
    for (auto _ : state) {
        char *html = cmark_markdown_to_html(p.data(), p.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(html);
        std::free(html);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.size());
}

BENCHMARK(BM_guide_ours)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_guide_cmark)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    std::printf("\nGuide page (1 MiB) / cmark (ours over theirs):\n");
    bench::print_ratio("guide_rewrite_links + n_markdown_parse / cmark_markdown_to_html",
                       reporter.seconds("BM_guide_ours"), reporter.seconds("BM_guide_cmark"), bench::MS, 64);
    benchmark::Shutdown();
    return 0;
}
