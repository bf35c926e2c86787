// Request head parsing against Debian's libhttp-parser on the same three
// heads (a bare GET, a browser GET with 12 headers, a POST with a length),
// its callbacks only recording offsets as ours does; and router matching
// over a 50-route table (a hit, a 405 and a miss), in ns per call.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaskoro/n_http_request.h"
#include "vaskoro/n_http_router.h"

namespace {

// One request head to parse; the name ends the benchmark's name, and main builds the same name
// again to find its result.
struct Head {
    const char *name;
    std::string text;
};

const std::vector<Head> &heads() {
    // Built once on the first call and not changed afterwards: main hands pointers to these
    // elements to the registered benchmarks, which use them later.
    static const std::vector<Head> h = {
        {"get27", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"browser600",
         "GET /assets/world/valdor/chunk_12_7.json?rev=42 HTTP/1.1\r\n"
         "Host: game.example.test:8080\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
         "Accept-Language: en-GB,en;q=0.7,fr;q=0.3\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Referer: http://game.example.test:8080/play\r\n"
         "Connection: keep-alive\r\n"
         "Cookie: session=8c1f0a9e7b2d4c6f; theme=dark\r\n"
         "Upgrade-Insecure-Requests: 1\r\n"
         "Sec-Fetch-Dest: document\r\n"
         "Sec-Fetch-Mode: navigate\r\n"
         "If-None-Match: \"5e8a-1c2b3d\"\r\n\r\n"},
        {"post", "POST /api/v1/trade/offer HTTP/1.1\r\nHost: game.example.test\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 27\r\n\r\n"},
    };
    return h;
}

const n_http_req_limits LIMITS = {N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD,
                                  N_HTTP_REQ_BODY_LIMIT, 1};

void BM_ours(benchmark::State &state, const Head *head) {
    // One request object serves all iterations, so declaring it stays outside the timed loop.
    n_http_request req;
    for (auto _ : state) {
        n_http_req_status st = n_http_request_parse_ex(head->text.data(), head->text.size(), &LIMITS, &req);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(req.nb_headers);
    }
}

/* What the other parser's callbacks record: the same offsets ours keeps. */
struct Offsets {
    // Start of the head's text. The callbacks get pointers into that text and subtract this to get
    // an offset: in "GET / HTTP/1.1" the URL gives url_off 4 and url_len 1.
    const char *base;
    size_t url_off, url_len;
    size_t fields[64][2];
    size_t values[64][2];
    // Index of the header being recorded, from 0 to 64; at 64 the arrays are full.
    int nb;
    bool done;
};

int on_url(http_parser *p, const char *at, size_t len) {
    Offsets *o = static_cast<Offsets *>(p->data);
    o->url_off = (size_t)(at - o->base);
    o->url_len = len;
    // Zero tells the parser to go on; another value from this callback would stop it with an
    // error.
    return 0;
}
int on_field(http_parser *p, const char *at, size_t len) {
    Offsets *o = static_cast<Offsets *>(p->data);
    // Headers past the 64th are not recorded, but the parse still goes on.
    if (o->nb < 64) {
        o->fields[o->nb][0] = (size_t)(at - o->base);
        o->fields[o->nb][1] = len;
    }
    return 0;
}
int on_value(http_parser *p, const char *at, size_t len) {
    Offsets *o = static_cast<Offsets *>(p->data);
    if (o->nb < 64) {
        o->values[o->nb][0] = (size_t)(at - o->base);
        o->values[o->nb][1] = len;
        // Only the value moves the index on, so a name and its value share one slot. This relies
        // on one call per name and per value, which holds because the whole head goes in with a
        // single execute call.
        o->nb++;
    }
    return 0;
}
int on_headers_complete(http_parser *p) {
    // Set at the end of the headers, not of the message: the post head announces 27 body bytes
    // that are not in its text, so its message does not complete.
    static_cast<Offsets *>(p->data)->done = true;
    return 0;
}

void BM_http_parser(benchmark::State &state, const Head *head) {
    http_parser_settings settings;
    // Clears all callbacks, so the events not set below are skipped.
    http_parser_settings_init(&settings);
    settings.on_url = on_url;
    settings.on_header_field = on_field;
    settings.on_header_value = on_value;
    settings.on_headers_complete = on_headers_complete;
    http_parser parser;
    Offsets o;
    for (auto _ : state) {
        o.base = head->text.data();
        o.nb = 0;
        o.done = false;
        // The parser keeps its state between execute calls; without a fresh start, the second pass
        // over the post head would be read as its body. This setup is part of the time measured.
        http_parser_init(&parser, HTTP_REQUEST);
        parser.data = &o;
        size_t n = http_parser_execute(&parser, &settings, head->text.data(), head->text.size());
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(o.nb);
    }
    // Judges the last iteration, since done is cleared at the start of each.
    if (!o.done) state.SkipWithError("libhttp-parser did not finish the head");
}

int nop(void *, N_ROUTE_MATCH *) { return 0; }

/* 50 routes of the shapes a game's web side has: literals, ids, slugs and
 * a catch-all for static files. The texts live as long as the program. */
N_ROUTER *fifty_routes() {
    static std::vector<std::string> patterns;
    static std::vector<N_ROUTE> routes;
    const char *areas[] = {"accounts", "characters", "guilds", "items", "maps", "quests", "shops", "stats",
                           "trades", "worlds"};
    // Ten areas with five patterns each give the 50 routes. The order within an area matters: the
    // fifth, the edit page, is the one that gets POST below.
    for (const char *a : areas) {
        patterns.push_back(std::string("/api/v1/") + a);
        patterns.push_back(std::string("/api/v1/") + a + "/{id:int9}");
        patterns.push_back(std::string("/api/v1/") + a + "/{id:int9}/history");
        patterns.push_back(std::string("/api/v1/") + a + "/by-name/{name:slug}");
        patterns.push_back(std::string("/admin/") + a + "/{id:d6}/edit");
    }
    // A separate loop, because routes keep c_str() pointers: growing patterns moves its strings,
    // and a short string's text can move with it.
    for (size_t i = 0; i < patterns.size(); i++)
        routes.push_back({(i % 5 == 4) ? N_HTTP_METHOD_BIT_POST : N_HTTP_METHOD_BIT_GET, patterns[i].c_str(), nop, NULL});
    // Replaces the last pattern, index 49, so the table stays at 50 routes.
    routes.back().pattern = "/static/{path:rest}";
    N_ROUTER *r = n_router_new();
    if (!r || !n_router_add(r, routes.data(), routes.size())) std::abort();
    return r;
}

struct Probe {
    const char *name;
    int method;
    const char *path;
    N_ROUTER_RESULT expected;
};
// The hit is pattern 42 (area 8, third shape). The 405 path fits pattern 29 (area 5, fifth shape),
// and 29 % 5 is 4, so it takes POST only. The miss starts like none of the patterns.
const Probe PROBES[] = {
    {"hit", N_HTTP_REQ_GET, "/api/v1/trades/123456/history", N_ROUTER_FOUND},
    {"405", N_HTTP_REQ_GET, "/admin/quests/000042/edit", N_ROUTER_METHOD_NOT_ALLOWED},
    {"miss", N_HTTP_REQ_GET, "/api/v2/nothing/here", N_ROUTER_NOT_FOUND},
};

void BM_router(benchmark::State &state, const Probe *probe) {
    // Built on the first call, before the timed loop, and shared by the three probes.
    static N_ROUTER *r = fifty_routes();
    N_ROUTE_MATCH m;
    unsigned allowed = 0;
    size_t len = strlen(probe->path);
    // No probe expects this value, so a loop that never ran is reported as an error too.
    N_ROUTER_RESULT res = N_ROUTER_BAD_REQUEST;
    for (auto _ : state) {
        res = n_router_match(r, probe->method, probe->path, len, &m, &allowed);
        benchmark::DoNotOptimize(res);
    }
    if (res != probe->expected) state.SkipWithError("unexpected router result");
}

}  // namespace

int main(int argc, char **argv) {
    for (const Head &h : heads()) {
        benchmark::RegisterBenchmark((std::string("ours/") + h.name).c_str(), BM_ours, &h)->MinTime(0.2);
        benchmark::RegisterBenchmark((std::string("http_parser/") + h.name).c_str(), BM_http_parser, &h)->MinTime(0.2);
    }
    for (const Probe &p : PROBES)
        benchmark::RegisterBenchmark((std::string("router50/") + p.name).c_str(), BM_router, &p)->MinTime(0.2);
    benchmark::Initialize(&argc, argv);
    // Keeps the measured times by benchmark name; the lookups below must spell the names exactly
    // as they were registered.
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nrequest head parse, n_http_request_parse_ex / libhttp-parser (above 1 = ours slower):\n");
    for (const Head &h : heads())
        bench::print_ratio(h.name, reporter.seconds(std::string("ours/") + h.name),
                           reporter.seconds(std::string("http_parser/") + h.name), bench::NS, 12);
    std::printf("\nn_router_match over 50 routes, ns per match:\n");
    for (const Probe &p : PROBES)
        std::printf("  %-6s %8.0f ns\n", p.name, reporter.seconds(std::string("router50/") + p.name) * 1e9);
    benchmark::Shutdown();
    return 0;
}
