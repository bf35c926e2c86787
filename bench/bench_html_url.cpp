/* The HTML scanner, URL canonicalisation and body inflation against the
 * usual alternatives: links and plain text of a generated 1 MiB page
 * against libxml2's HTML parser (htmlReadMemory with recovery, then a walk
 * collecting a@href, or the document's text content); canonical forms of
 * 100,000 generated URLs against liburiparser (parse, normalise, to
 * string); n_http_decompress_body on a 1 MiB gzip body against a raw zlib
 * inflate into a buffer sized in advance. Prints our time over theirs. */
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <uriparser/Uri.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_html.h"
#include "vaskoro/n_http_toolkit.h"
#include "vaskoro/n_url.h"

namespace {

constexpr size_t PAGE_BYTES = 1u << 20;
constexpr int URL_COUNT = 100000;
constexpr size_t BODY_BYTES = 1u << 20;

/* Deterministic pseudo-random numbers, so every run sees the same data. */
struct Lcg {
    // The whole state, set by the braces at creation. Each data set below starts its own
    // generator, so changing one leaves the others as they were.
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the upper 31 bits, which are better mixed than the low ones. Results lie between 0
        // and 2,147,483,647, so they also fit an int.
        return static_cast<uint32_t>(s >> 33);
    }
};

/* ---- HTML ---- */

/* A page of sections with headings, paragraphs with links and entities,
 * tables, lists, forms, comments and scripts, about PAGE_BYTES long. */
const std::string &page() {
    static const std::string html = [] {
        Lcg r{11};
        std::string h = "<!DOCTYPE html><html><head><title>Bench page</title>"
                        "<style>p { margin: 0 }</style></head><body>";
        // The size is tested only before a section is added, so the page ends a little past
        // PAGE_BYTES, by at most one section and the closing tags.
        for (int i = 0; h.size() < PAGE_BYTES; i++) {
            h += "<div class=\"section\" id=\"s" + std::to_string(i) + "\"><h2>Section " + std::to_string(i) + "</h2>";
            h += "<p>Some text &amp; more text with a <a href=\"/page/" + std::to_string(r.next() % 5000) +
                 "?q=" + std::to_string(i) + "\">link</a> and <b>bold</b>&nbsp;words &#x263A; here.</p>";
            h += "<!-- comment " + std::to_string(i) + " -->";
            // Single quotes here, double quotes in the paragraph link and no quotes in the form
            // below put all three attribute styles on the page.
            h += "<ul><li><a href='https://example.test/" + std::to_string(r.next()) + "'>item</a></li><li>two</li></ul>";
            // The three conditions nest: section 4 gets only the table, section 8 the table and
            // the form, section 16 also the script and image.
            if (i % 4 == 0)
                h += "<table><tr><th>k</th><td>" + std::to_string(r.next()) + "</td></tr></table>";
            if (i % 8 == 0)
                h += "<form action=\"/f\"><input name=q><select name=s><option value=1>one</select></form>";
            // The tag inside the script string is script text and not a link, so a scanner has to
            // recognise where scripts begin and end.
            if (i % 16 == 0) h += "<script>var s = '<a href=\"x\">';</script><img src=\"/i.png\">";
            h += "</div>\n";
        }
        return h + "</body></html>";
    }();
    return html;
}

void BM_links_ours(benchmark::State &state) {
    const std::string &h = page();
    for (auto _ : state) {
        // The caller owns the list. Freeing it is timed, as is freeing the document on the libxml2
        // side.
        LIST *l = n_html_extract_links(h.data(), h.size());
        benchmark::DoNotOptimize(l->nb_items);
        n_html_links_free(&l);
    }
}
BENCHMARK(BM_links_ours)->Unit(benchmark::kMillisecond);

void collect_hrefs(xmlNode *n, std::vector<std::string> &out) {
    // Siblings are handled by the loop and children by recursion, so the stack depth follows the
    // nesting of the page and not its length. A null node, from a childless element or a missing
    // root, ends the walk at once.
    for (; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, BAD_CAST "a") == 0) {
            // Returns a copy that must be released with xmlFree, or null when the element has no
            // such attribute; an anchor without href is skipped.
            xmlChar *href = xmlGetProp(n, BAD_CAST "href");
            if (href) {
                out.emplace_back(reinterpret_cast<const char *>(href));
                xmlFree(href);
            }
        }
        collect_hrefs(n->children, out);
    }
}

// Errors and warnings are silenced because printing them would be timed along with the parse. The
// last flag forbids network access.
constexpr int HTML_OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

void BM_links_libxml2(benchmark::State &state) {
    const std::string &h = page();
    for (auto _ : state) {
        htmlDocPtr doc = htmlReadMemory(h.data(), (int)h.size(), NULL, "UTF-8", HTML_OPTIONS);
        std::vector<std::string> hrefs;
        // Has to run before xmlFreeDoc, as it walks the tree. The strings collected are copies and
        // do not depend on the document.
        collect_hrefs(xmlDocGetRootElement(doc), hrefs);
        benchmark::DoNotOptimize(hrefs.size());
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BM_links_libxml2)->Unit(benchmark::kMillisecond);

void BM_text_ours(benchmark::State &state) {
    const std::string &h = page();
    for (auto _ : state) {
        N_STR *t = n_html_to_text(h.data(), h.size());
        benchmark::DoNotOptimize(t->written);
        free_nstr(&t);
    }
}
BENCHMARK(BM_text_ours)->Unit(benchmark::kMillisecond);

void BM_text_libxml2(benchmark::State &state) {
    const std::string &h = page();
    for (auto _ : state) {
        htmlDocPtr doc = htmlReadMemory(h.data(), (int)h.size(), NULL, "UTF-8", HTML_OPTIONS);
        // Joins the text of the whole tree into a new buffer, which is separate from the document
        // and needs its own xmlFree.
        xmlChar *text = xmlNodeGetContent(xmlDocGetRootElement(doc));
        benchmark::DoNotOptimize(text);
        xmlFree(text);
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BM_text_libxml2)->Unit(benchmark::kMillisecond);

/* ---- URLs ---- */

const std::vector<std::string> &urls() {
    static const std::vector<std::string> list = [] {
        static const char *const schemes[] = {"http", "HTTPS", "Http", "https"};
        // Mixed-case schemes and hosts, dot segments and a percent-encoded letter (%41 is 'A')
        // give both sides something to normalise.
        static const char *const hosts[] = {"Shop.TEST", "example.org", "API.Example.Net", "h"};
        static const char *const segs[] = {"a", "..", ".", "items", "Path", "x%41y", "b"};
        Lcg r{5};
        std::vector<std::string> v;
        for (int i = 0; i < URL_COUNT; i++) {
            std::string u = std::string(schemes[r.next() % 4]) + "://" + hosts[r.next() % 4];
            // About a third of the URLs get a port. Port 80 is the default for http but not for
            // https, so it is redundant in only some of them.
            if (r.next() % 3 == 0) u += r.next() % 2 ? ":80" : ":8080";
            // One to six segments, picked independently, so a path may begin with ".." and try to
            // climb above the root.
            int n = 1 + (int)(r.next() % 6);
            for (int k = 0; k < n; k++) u += std::string("/") + segs[r.next() % 7];
            if (r.next() % 2) u += "?id=" + std::to_string(r.next() % 100000) + "&sort=asc";
            v.push_back(u);
        }
        return v;
    }();
    return list;
}

void BM_url_ours(benchmark::State &state) {
    const std::vector<std::string> &v = urls();
    for (auto _ : state) {
        size_t bytes = 0;
        for (const std::string &u : v) {
            N_STR *c = n_url_canonicalize_string(u.c_str());
            // Adding up the lengths makes every result count, so no call can be dropped. The
            // result string is freed inside the timed loop.
            bytes += c->written;
            free_nstr(&c);
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_url_ours)->Unit(benchmark::kMillisecond);

void BM_url_uriparser(benchmark::State &state) {
    const std::vector<std::string> &v = urls();
    for (auto _ : state) {
        size_t bytes = 0;
        for (const std::string &u : v) {
            UriUriA uri;
            const char *err = NULL;
            // The parsed URI points into the text of u, which must stay alive and unchanged until
            // the URI is freed. A URL that does not parse adds nothing to the sum.
            if (uriParseSingleUriA(&uri, u.c_str(), &err) != URI_SUCCESS) continue;
            uriNormalizeSyntaxA(&uri);
            int chars = 0;
            // The count leaves out the terminator, so a 20-character result needs a buffer of 21,
            // and the same 21 is passed to uriToStringA as the limit.
            uriToStringCharsRequiredA(&uri, &chars);
            std::string out((size_t)chars + 1, '\0');
            uriToStringA(&out[0], &uri, chars + 1, NULL);
            bytes += (size_t)chars;
            uriFreeUriMembersA(&uri);
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_url_uriparser)->Unit(benchmark::kMillisecond);

/* ---- bodies ---- */

/* Text that compresses about as well as a page, and its gzip form. */
const std::string &plain_body() {
    static const std::string s = [] {
        Lcg r{3};
        std::string t;
        while (t.size() < BODY_BYTES) t += "{\"id\": " + std::to_string(r.next() % 100000) + ", \"name\": \"item\"},\n";
        // Cuts the text to exactly BODY_BYTES, possibly in the middle of a line; BM_inflate_zlib
        // sizes its buffer from this constant.
        t.resize(BODY_BYTES);
        return t;
    }();
    return s;
}

const std::string &gzip_body() {
    static const std::string gz = [] {
        const std::string &t = plain_body();
        z_stream zs;
        // Zeroed allocator fields make zlib use its default memory functions.
        memset(&zs, 0, sizeof zs);
        // 31 is 15 + 16: the largest window, 32 KiB, plus a request for gzip framing in place of
        // zlib's own.
        deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // The bound is asked for after deflateInit2, so that it reflects the chosen settings. With
        // that much room, the single deflate call with Z_FINISH can complete the stream.
        std::string out(deflateBound(&zs, t.size()), '\0');
        zs.next_in = (Bytef *)t.data();
        zs.avail_in = (uInt)t.size();
        zs.next_out = (Bytef *)&out[0];
        zs.avail_out = (uInt)out.size();
        deflate(&zs, Z_FINISH);
        // Trims the buffer from the worst-case bound to the bytes actually produced.
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }();
    return gz;
}

void BM_inflate_ours(benchmark::State &state) {
    const std::string &gz = gzip_body();
    // The compressed input is prepared once, outside the timed loop, and used again in each
    // iteration.
    N_STR *in = new_nstr(gz.size() + 1);
    memcpy(in->data, gz.data(), gz.size());
    // The length is set by hand, since compressed data may contain zero bytes and cannot be
    // measured as a string.
    in->written = gz.size();
    for (auto _ : state) {
        N_STR *out = NULL;
        if (n_http_decompress_body(in, "gzip", &out) != 0) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out->written);
        free_nstr(&out);
    }
    free_nstr(&in);
}
BENCHMARK(BM_inflate_ours)->Unit(benchmark::kMillisecond);

void BM_inflate_zlib(benchmark::State &state) {
    const std::string &gz = gzip_body();
    for (auto _ : state) {
        // Allocated inside the loop so that getting and zero-filling the output memory is part of
        // the time.
        std::vector<char> out(BODY_BYTES + 1);
        z_stream zs;
        memset(&zs, 0, sizeof zs);
        inflateInit2(&zs, 31);
        zs.next_in = (Bytef *)gz.data();
        zs.avail_in = (uInt)gz.size();
        zs.next_out = (Bytef *)out.data();
        zs.avail_out = (uInt)out.size();
        // The buffer holds the whole body, so one call must reach the end of the stream; any other
        // result marks the benchmark as failed.
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(zs.total_out);
        inflateEnd(&zs);
    }
}
BENCHMARK(BM_inflate_zlib)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    bench::RatioReporter reporter;
    // Must come before the table below, which reads the measured times by benchmark name.
    if (!bench::run_selected(&argc, argv, &reporter)) return 1;
    printf("\nHTML scanner, URLs and bodies / alternative (ours over theirs):\n");
    const int w = 58;
    bench::print_ratio("n_html_extract_links / libxml2 parse + a@href (1 MiB)", reporter.seconds("BM_links_ours"),
                       reporter.seconds("BM_links_libxml2"), bench::MS, w);
    bench::print_ratio("n_html_to_text / libxml2 parse + text content (1 MiB)", reporter.seconds("BM_text_ours"),
                       reporter.seconds("BM_text_libxml2"), bench::MS, w);
    bench::print_ratio("n_url_canonicalize_string / uriparser (100,000 URLs)", reporter.seconds("BM_url_ours"),
                       reporter.seconds("BM_url_uriparser"), bench::MS, w);
    bench::print_ratio("n_http_decompress_body / sized zlib inflate (1 MiB gzip)", reporter.seconds("BM_inflate_ours"),
                       reporter.seconds("BM_inflate_zlib"), bench::MS, w);
    benchmark::Shutdown();
    return 0;
}
