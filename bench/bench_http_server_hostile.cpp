// Our HTTP/1.x server (library defaults: 32 workers) and our HTTP/2 host
// (the tests' harness on the accept pool) beside Debian's nginx, under the
// hostile clients of bench/http_hostile.py, all on 127.0.0.1: silent
// connections flooding kept-alive clients, one-byte heads, refused heads
// that flood, slow uploads, and silent peers against the HTTP/2 host. Each
// scenario is bounded in connections and time; each prints what the real
// clients beside the hostile ones got (answered, 503, lost, failed, timed
// out). Also: readers that never read a 4 MiB answer, and clients whose
// head comes late beside a flood of silent connects (our room cut to 256);
// and, on an idle server, honest readers and uploaders that pause or go
// slowly (a 64 MiB download paused at its middle, taken through a small
// receive window or at 400 kB/s; a 1 MiB upload paused at its middle).
// A timed tool run: it never passes or fails on its figures.
// Arguments: scenario names to run (evict, evict-tls, onebyte, keptbyte,
// keptbyte-tls, flood, upload, unread, unread-tls, late, unread256,
// unread-stream, unread-pipe, pause,
// busy, busy30, busy-tls, stall48, stall256, trickleup, parkmem,
// pause-tls, window, window-tls, rate, rate-tls, uppause, uppause-tls,
// h2-tls, h2-plain, h2-tls-16, h2-tls-64); all by default. `--serve PORT [tls KEY CERT]
// [SECONDS]` only serves (for a driver run by hand), at most SECONDS
// (default 120).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/h2_harness.h"
#include "bench_util.h"
#include "http_server_host.h"
#include "client_run.h"
#include "server_peers.h"
#include "vaskoro/n_http_server.h"

namespace {

namespace fs = std::filesystem;

const double kStartSeconds = 10.0;
// What one scenario may take, its own time and a margin.
const double kScenarioLimitSeconds = 150.0;
// The largest upload body the host reads (the driver declares 1 MiB).
const int64_t kMaxUpload = INT64_C(1) << 21;
// The answer to /big, which the unread scenario's peers never read.
const size_t kBigAnswer = (size_t)4 << 20;

const std::string &big_answer() {
    static const std::string b(kBigAnswer, 'b');
    return b;
}

// The answer to /huge, which the pause and window scenarios' readers take
// slowly or with a pause: larger than what the sockets buffer between us.
const size_t kHugeAnswer = (size_t)64 << 20;

const std::string &huge_answer() {
    static const std::string h(kHugeAnswer, 'h');
    return h;
}

// The answers of the parked-memory scenario: 8 MB, of a string (each
// answer its own copy, as a handler that makes it holds it) or of a file.
const size_t kEight = (size_t)8 << 20;
std::string g_file8;

// This process's resident memory, KiB.
long resident_kib() {
    std::ifstream f("/proc/self/statm");
    long size = 0, rss = 0;
    f >> size >> rss;
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

N_HTTP_RESP *text(int status, const char *body) {
    N_HTTP_RESP *r = n_http_response_new(status);
    if (!r) return NULL;
    n_http_response_add_header(r, "Content-Type", "text/plain");
    n_http_response_append(r, body, strlen(body));
    return r;
}

// /stream: 8 MiB in chunked pieces of 64 KiB, ended early when a piece
// cannot be written.
int stream_8_mib(void *, N_HTTP_STREAM *s) {
    for (size_t at = 0; at < big_answer().size() * 2; at += (size_t)64 << 10)
        if (!n_http_stream_write(s, big_answer().data(), (size_t)64 << 10)) return 0;
    return 1;
}

N_HTTP_RESP *handler(N_HTTP_SERVER_REQUEST *req, void *) {
    if (strcmp(req->path, "/up") == 0) {
        N_STR *got = NULL;
        int ok = n_http_server_read_body(req, kMaxUpload, &got);
        free_nstr(&got);
        return ok ? text(200, "whole\n") : text(req->body_status, "refused\n");
    }
    if (strcmp(req->path, "/stream") == 0) {
        N_HTTP_RESP *r = n_http_response_new(200);
        if (r) n_http_response_stream(r, stream_8_mib, NULL, NULL);
        return r;
    }
    if (strcmp(req->path, "/slow30") == 0) {
        /* a handler that takes its time: the workers are busy */
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return text(200, "hello\n");
    }
    if (strcmp(req->path, "/file8") == 0) {
        /* 8 MB of a file: what a parked file answer holds is its descriptor */
        N_HTTP_RESP *r = n_http_response_new(200);
        int fd = open(g_file8.c_str(), O_RDONLY | O_CLOEXEC);
        if (r && fd >= 0) n_http_response_file(r, fd, 0, (int64_t)kEight);
        return r;
    }
    if (strcmp(req->path, "/big8") == 0) {
        N_HTTP_RESP *r = n_http_response_new(200);
        if (r) n_http_response_append(r, huge_answer().data(), kEight);
        return r;
    }
    if (strcmp(req->path, "/big") == 0 || strcmp(req->path, "/huge") == 0) {
        const std::string &a = req->path[1] == 'b' ? big_answer() : huge_answer();
        N_HTTP_RESP *r = n_http_response_new(200);
        if (r) n_http_response_append(r, a.data(), a.size());
        return r;
    }
    return text(200, "hello\n");
}

std::vector<std::string> env(int port = 0) {
    const char *path = getenv("PATH");
    std::vector<std::string> e = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "HOME=/tmp"};
    if (port) e.push_back("PORT=" + std::to_string(port));
    return e;
}

// Our HTTP/1.x server with the library's defaults (max_waiting, when not
// 0, cut to that), on its own thread until the object goes.
N_HTTP_SERVER_CONFIG our_config(size_t max_waiting) {
    N_HTTP_SERVER_CONFIG cfg;
    n_http_server_config_defaults(&cfg);
    cfg.port = "0";
    cfg.handler = handler;
    // HOSTILE_BODY_MIN_RATE: a floor of the host's own
    if (getenv("HOSTILE_BODY_MIN_RATE")) cfg.body_min_rate = (size_t)atol(getenv("HOSTILE_BODY_MIN_RATE"));
    // HOSTILE_MAX_WAITING: a smaller room, to see what it closes when full
    if (getenv("HOSTILE_MAX_WAITING")) cfg.max_waiting = (size_t)atol(getenv("HOSTILE_MAX_WAITING"));
    if (max_waiting) cfg.max_waiting = max_waiting;
    return cfg;
}

// nginx with its packaged defaults that matter here (worker_connections
// 768, four workers), plain, TLS, and HTTP/2 over TLS and in cleartext.
class Nginx {
  public:
    Nginx(const std::string &exe, const fs::path &dir, const std::string &key, const std::string &cert)
        : plain_(bench::free_port()), tls_(bench::free_port()), h2_(bench::free_port()), h2c_(bench::free_port()) {
        fs::path d = dir / "nginx";
        fs::create_directories(d / "tmp");
        fs::path conf = d / "nginx.conf";
        std::ofstream c(conf);
        std::string t = (d / "tmp").string();
        c << "daemon off;\nworker_processes 4;\npid " << (d / "nginx.pid").string() << ";\n"
          << "error_log " << (d / "error.log").string() << " error;\n"
          << "events { worker_connections 768; }\n"
          << "http {\n  access_log off;\n"
          << "  client_body_temp_path " << t << "/body;\n  proxy_temp_path " << t << "/proxy;\n"
          << "  fastcgi_temp_path " << t << "/fastcgi;\n  uwsgi_temp_path " << t << "/uwsgi;\n"
          << "  scgi_temp_path " << t << "/scgi;\n"
          << "  ssl_certificate " << cert << ";\n  ssl_certificate_key " << key << ";\n"
          << "  server {\n    listen 127.0.0.1:" << plain_ << ";\n    listen 127.0.0.1:" << tls_ << " ssl;\n"
          << "    listen 127.0.0.1:" << h2_ << " ssl http2;\n    listen 127.0.0.1:" << h2c_ << " http2;\n"
          << "    location / { default_type text/plain; return 200 \"hello\\n\"; }\n"
          << "    location = /big { default_type text/plain; alias " << (d / "big.txt").string() << "; }\n"
          << "    location = /huge { default_type text/plain; alias " << (d / "huge.txt").string() << "; }\n"
          << "    location /dav/ { root " << d.string() << "; dav_methods PUT; client_max_body_size 4m; }\n"
          << "  }\n}\n";
        c.close();
        std::ofstream(d / "big.txt") << big_answer();
        std::ofstream(d / "huge.txt") << huge_answer();
        fs::create_directories(d / "dav");
        // its workers run as another user: they enter our directory, and
        // write their uploads and their bodies' files
        fs::permissions(dir, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        for (const char *w : {"dav", "tmp"}) fs::permissions(d / w, fs::perms::all, fs::perm_options::add);
        pid_ = bench::spawn({exe, "-p", d.string(), "-c", conf.string(), "-e", (d / "error.log").string()}, env(),
                            dir, (d / "stdout.log").string());
        ok_ = pid_ > 0 && bench::wait_listening(plain_, kStartSeconds) && bench::wait_listening(h2c_, kStartSeconds);
    }
    ~Nginx() { bench::stop_child(pid_); }
    bool ok() const { return ok_; }
    int plain() const { return plain_; }
    int tls() const { return tls_; }
    int h2() const { return h2_; }
    int h2c() const { return h2c_; }

  private:
    int plain_, tls_, h2_, h2c_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

void h2_handler(N_H2_SERVER *s, const N_H2_REQUEST *req) {
    N_H2_HEADER h[] = {{(char *)":status", (char *)"200"}, {(char *)"content-type", (char *)"text/plain"}};
    n_http2_server_respond(s, req->stream_id, h, 2, "hello\n", 6);
}

// Runs the driver against port: its lines, printed under `who`.
void drive(const std::string &python, const std::string &script, const fs::path &dir, const std::string &who,
           int port, std::vector<std::string> args) {
    std::vector<std::string> argv = {python, script};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path out = dir / "driver.out";
    pid_t pid = bench::spawn(argv, env(port), dir, out.string());
    int st = bench::wait_child(pid, kScenarioLimitSeconds);
    if (st < 0) bench::stop_child(pid);
    std::string text = bench::read_file(out);
    std::printf("%-6s %s%s", who.c_str(), text.c_str(), st == 0 ? "" : "  (the driver did not end well)\n");
    std::fflush(stdout);
}

int serve_only(int argc, char **argv) {
    int port = atoi(argv[2]);
    std::string key, cert;
    double seconds = 120;
    int i = 3;
    if (i + 2 < argc + 0 && strcmp(argv[i], "tls") == 0) {
        key = argv[i + 1];
        cert = argv[i + 2];
        i += 3;
    }
    if (i < argc) seconds = atof(argv[i]);
    N_HTTP_SERVER_CONFIG cfg;
    n_http_server_config_defaults(&cfg);
    std::string p = std::to_string(port);
    cfg.port = p.c_str();
    cfg.handler = handler;
    if (!key.empty()) {
        cfg.tls_key_file = key.c_str();
        cfg.tls_cert_file = cert.c_str();
    }
    N_HTTP_SERVER *srv = n_http_server_new(&cfg);
    if (!srv) return 1;
    std::thread t([srv] { n_http_server_run(srv); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    n_http_server_stop(srv);
    t.join();
    n_http_server_free(&srv);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--serve") == 0) return serve_only(argc, argv);
    auto wanted = [&](const char *name) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; i++)
            if (strcmp(argv[i], name) == 0) return true;
        return false;
    };
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    const std::string python = bench::which("python3"), nginx = bench::which("nginx"),
                      openssl = bench::which("openssl"), curl = bench::which("curl");
    // absolute: the driver runs in its temporary directory
    const std::string script = fs::absolute(bench::source_path("bench/http_hostile.py")).string();
    if (python.empty() || openssl.empty() || curl.empty()) {
        printf("http_server_hostile: python3, openssl and curl are needed; skipped\n");
        return 0;
    }
    char tmpl[] = "/tmp/vaskoro_bench_hostile_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    pid_t pid = bench::spawn({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert},
                             env(), dir);
    if (bench::wait_child(pid, 30.0) != 0) {
        printf("http_server_hostile: openssl req failed; skipped\n");
        return 0;
    }
    g_file8 = (dir / "file8.txt").string();
    std::ofstream(g_file8) << huge_answer().substr(0, kEight);
    std::unique_ptr<Nginx> ng;
    if (nginx.empty()) {
        printf("http_server_hostile: nginx not installed (Debian package nginx); its rows skipped\n");
    } else {
        ng = std::make_unique<Nginx>(nginx, dir, key, cert);
        if (!ng->ok()) {
            printf("http_server_hostile: nginx did not start; its rows skipped\n");
            ng.reset();
        }
    }
    struct Scenario {
        const char *name;
        bool tls;
        std::vector<std::string> args;
        size_t max_waiting = 0; /* ours: 0 for the default */
        std::vector<std::string> nginx_args = {}; /* nginx's when they differ (its upload is a PUT) */
    };
    // an upload of ours (POST /up) and of nginx's (a PUT its DAV module keeps)
    auto uppause = [](const char *pause, bool tls) {
        std::vector<std::string> a = {"uppause", pause, "POST", "/up"}, n = {"uppause", pause, "PUT", "/dav/up"};
        if (tls) {
            a.push_back("tls");
            n.push_back("tls");
        }
        return std::make_pair(a, n);
    };
    auto up3 = uppause("3", false), up10 = uppause("10", false), up30 = uppause("30", false),
         up10t = uppause("10", true);
    const std::vector<Scenario> h1 = {
        {"evict", false, {"evict", "100", "20"}},
        {"evict", false, {"evict", "300", "20"}},
        {"evict-tls", true, {"evict", "100", "20", "tls"}},
        {"onebyte", false, {"onebyte", "300", "15"}},
        {"onebyte", false, {"onebyte", "1000", "15"}},
        {"keptbyte", false, {"keptbyte", "5000", "30"}},
        {"keptbyte-tls", true, {"keptbyte", "5000", "30", "tls"}},
        {"flood", false, {"flood", "1000", "15"}},
        {"upload", false, {"upload", "40", "400", "20"}},
        {"unread", false, {"unread", "64", "40"}},
        {"unread-tls", true, {"unread", "64", "40", "tls"}},
        {"late", false, {"late", "2000", "2000", "21"}, 256},
        {"unread256", false, {"unread", "256", "40"}},
        // a stream (nginx: its 4 MiB file) and four answers pipelined
        {"unread-stream", false, {"unread", "64", "40", "plain", "/stream"}, 0, {"unread", "64", "40", "plain", "/big"}},
        {"unread-pipe", false, {"unread", "64", "40", "plain", "/big", "4"}},
        {"pause", false, {"pause", "/huge", "1"}},
        {"pause", false, {"pause", "/huge", "6"}},
        {"pause", false, {"pause", "/huge", "30"}},
        {"pause-tls", true, {"pause", "/huge", "6", "tls"}},
        {"pause-tls", true, {"pause", "/huge", "30", "tls"}},
        {"window", false, {"window", "/huge", "4096", "300", "30"}},
        {"window", false, {"window", "/huge", "4096", "2048", "30"}},
        {"window", false, {"window", "/huge", "16384", "8192", "30"}},
        {"window-tls", true, {"window", "/huge", "4096", "2048", "30", "tls"}},
        {"rate", false, {"window", "/huge", "0", "400000", "75"}},
        {"rate-tls", true, {"window", "/huge", "0", "400000", "75", "tls"}},
        {"uppause", false, up3.first, 0, up3.second},
        {"uppause", false, up10.first, 0, up10.second},
        {"uppause", false, up30.first, 0, up30.second},
        {"uppause-tls", true, up10t.first, 0, up10t.second},
        // a busy server: 64 kept-alive clients at full speed (our handler
        // plain, or taking 30 ms; nginx has no such handler: its plain
        // row again) beside honest readers and uploads that pause or go
        // slowly
        {"busy", false, {"busy", "64", "/", "30", "POST", "/up"}, 0, {"busy", "64", "/", "30", "PUT", "/dav/up"}},
        {"busy30", false, {"busy", "64", "/slow30", "30", "POST", "/up"}, 0,
         {"busy", "64", "/", "30", "PUT", "/dav/up"}},
        {"busy-tls", true, {"busy", "64", "/", "30", "POST", "/up", "tls"}, 0,
         {"busy", "64", "/", "30", "PUT", "/dav/up", "tls"}},
        // peers that ask, stall and ask again, newcomers every 0.25 s
        {"stall48", false, {"unread", "48", "40", "plain", "/big", "1", "0.25"}},
        {"stall256", false, {"unread", "256", "40", "plain", "/big", "1", "0.25"}},
        // uploads of a byte every 50 s: small bodies (gathered) and 1 MiB
        {"trickleup", false, {"trickleup", "31", "50", "60", "POST", "/up", "1024"}, 0,
         {"trickleup", "31", "50", "60", "PUT", "/dav/up", "1024"}},
        {"trickleup", false, {"trickleup", "31", "50", "60", "POST", "/up", "1048576"}, 0,
         {"trickleup", "31", "50", "60", "PUT", "/dav/up", "1048576"}},
    };
    for (const Scenario &s : h1) {
        if (!wanted(s.name)) continue;
        printf("== %s\n", [&] {
            std::string a;
            for (const std::string &w : s.args) a += w + " ";
            return a;
        }().c_str());
        {
            bench::OurHttpServer ours(our_config(s.max_waiting), s.tls ? key : "", s.tls ? cert : "");
            drive(python, script, dir, "ours", ours.port(), s.args);
        }
        if (ng && std::string(s.name) != "upload")
            drive(python, script, dir, "nginx", s.tls ? ng->tls() : ng->plain(),
                  s.nginx_args.empty() ? s.args : s.nginx_args);
    }
    // the memory 2,000 parked answers of 8 MB hold (peers that never read),
    // a string's (each answer its own copy) and a file's: the process's
    // resident memory at its highest while they wait, less before
    for (const char *path : {"/big8", "/file8"}) {
        if (!wanted("parkmem")) break;
        printf("== park 2000 %s 10\n", path);
        bench::OurHttpServer ours(our_config(0), "", "");
        long base = resident_kib();
        std::atomic<bool> done{false};
        std::atomic<long> peak{base};
        std::thread sampler([&] {
            while (!done.load()) {
                long now = resident_kib();
                if (now > peak.load()) peak.store(now);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        drive(python, script, dir, "ours", ours.port(), {"park", "2000", path, "10"});
        done.store(true);
        sampler.join();
        N_HTTP_SERVER_STATS st = ours.stats();
        printf("ours   resident %ld MiB before, %ld MiB at most while parked (+%ld MiB); cut %llu\n", base / 1024,
               peak.load() / 1024, (peak.load() - base) / 1024, (unsigned long long)st.timeouts);
    }
    // the HTTP/2 host beside silent reconnecting peers: twice its threads,
    // as many, four times; curl's own limit above the wait they cost
    struct H2Row {
        const char *name;
        bool tls;
        int peers;
    };
    for (const H2Row &row : {H2Row{"h2-tls", true, 32}, H2Row{"h2-plain", false, 32}, H2Row{"h2-tls-16", true, 16},
                             H2Row{"h2-tls-64", true, 64}}) {
        if (!wanted(row.name)) continue;
        const bool tls = row.tls;
        const std::string peers = std::to_string(row.peers);
        printf("== silent %s 40 (HTTP/2 host, 16 threads, %s)\n", peers.c_str(), tls ? "TLS" : "cleartext");
        const std::string cert_pem = tls ? bench::read_file(cert) : "", key_pem = tls ? bench::read_file(key) : "";
        H2Harness h(h2_handler, cert_pem, key_pem);
        if (!h.start()) continue;
        auto curl_to = [&](int port) {
            std::string url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
            return std::vector<std::string>{"silent", peers, "40", curl, "-sk", tls ? "--http2" : "--http2-prior-knowledge",
                                            "--max-time", row.peers > 32 ? "35" : "15", url};
        };
        drive(python, script, dir, "ours", h.port(), curl_to(h.port()));
        if (ng) drive(python, script, dir, "nginx", tls ? ng->h2() : ng->h2c(), curl_to(tls ? ng->h2() : ng->h2c()));
        h.stop();
    }
    ng.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
