// Our HTTP/1.x server against Debian's nginx under Debian's wrk, all on
// 127.0.0.1: wrk -t2 -c64 -d10s against each server answering every request
// with the same 1 KiB text body, in three runs: keep-alive, "Connection:
// close", and TLS with the same certificate (made with openssl req at start).
// Ours runs in this process with 64 workers; nginx runs as a child with two
// worker processes and its own generated configuration and prefix in a
// scratch directory (daemon off; the packaged service's configuration and
// port 80 are never touched). Both servers are pinned to the same two CPUs
// and wrk to two others (bench::cpu_split). Per run it prints requests/s
// and p99 latency of both and the ours/nginx ratios.
// A timed tool run, not a Google Benchmark: it never passes or fails on time.
// A missing program is reported and its rows skipped. Run names given as
// arguments limit it to those runs; BENCH_VERBOSE=1 prints wrk's reports.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "http_server_host.h"
#include "client_run.h"
#include "server_peers.h"
#include "vaskoro/n_http_server.h"

namespace {

namespace fs = std::filesystem;

const char kWrkThreads[] = "2";
const char kWrkConns[] = "64";
const char kWrkDuration[] = "10s";
// How long a wrk run may take before it is given up: its duration and a margin.
const double kWrkLimitSeconds = 40.0;
const size_t kWorkers = 64;
// nginx's worker processes: one per CPU the servers are pinned to.
const int kNginxWorkers = 2;
const size_t kBodySize = 1024;
// How long a server may take to start listening.
const double kStartSeconds = 10.0;

const std::string &body() {
    static const std::string b = [] {
        std::string s;
        while (s.size() < kBodySize) s += "vaskoro-http-bench-";
        s.resize(kBodySize);
        return s;
    }();
    return b;
}

N_HTTP_RESP *handler(N_HTTP_SERVER_REQUEST *, void *) {
    N_HTTP_RESP *r = n_http_response_new(200);
    if (!r) return NULL;
    n_http_response_add_header(r, "Content-Type", "text/plain");
    n_http_response_append(r, body().data(), body().size());
    return r;
}

std::vector<std::string> env() {
    const char *path = getenv("PATH");
    return {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "HOME=/tmp"};
}

// A latency of wrk's ("812.00us", "1.23ms", "2.01s") in microseconds.
double to_us(const std::string &v) {
    double x = atof(v.c_str());
    if (v.find("us") != std::string::npos) return x;
    if (v.find("ms") != std::string::npos) return x * 1e3;
    if (v.find('m') != std::string::npos) return x * 60e6;
    if (v.find('s') != std::string::npos) return x * 1e6;
    return x;
}

struct WrkResult {
    bool ok = false;
    double rps = 0;
    double p99_us = 0;
    long errors = 0; // socket errors and non-2xx answers
    std::string why;
};

WrkResult run_wrk(const std::string &wrk, const fs::path &dir, const std::string &url, bool close_each,
                  const std::string &cpus) {
    WrkResult r;
    std::vector<std::string> argv = {wrk, "-t", kWrkThreads, "-c", kWrkConns, "-d", kWrkDuration, "--latency"};
    if (close_each) {
        argv.push_back("-H");
        argv.push_back("Connection: close");
    }
    argv.push_back(url);
    argv = bench::pinned(cpus, argv);
    fs::path out = dir / "wrk.out";
    pid_t pid = bench::spawn(argv, env(), dir, out.string());
    int st = bench::wait_child(pid, kWrkLimitSeconds);
    if (st < 0) bench::stop_child(pid);
    std::string text = bench::read_file(out);
    // BENCH_VERBOSE=1: wrk's own report too (its latency distribution)
    if (getenv("BENCH_VERBOSE")) std::printf("%s: %s", url.c_str(), text.c_str());
    if (st != 0) {
        r.why = "wrk ended with " + std::to_string(st);
        return r;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "Requests/sec:") words >> r.rps;
        if (first == "99%") {
            std::string v;
            words >> v;
            r.p99_us = to_us(v);
        }
        if (first == "Socket") {
            // "Socket errors: connect 0, read 0, write 0, timeout 0"
            std::string w;
            while (words >> w)
                if (isdigit((unsigned char)w[0])) r.errors += atol(w.c_str());
        }
        if (first == "Non-2xx") {
            std::string w;
            while (words >> w)
                if (isdigit((unsigned char)w[0])) r.errors += atol(w.c_str());
        }
    }
    r.ok = r.rps > 0;
    if (!r.ok) r.why = "no figures in wrk's output";
    return r;
}

// Our server with the benchmark's workers, on its own thread until the
// object goes.
N_HTTP_SERVER_CONFIG our_config() {
    N_HTTP_SERVER_CONFIG cfg;
    n_http_server_config_defaults(&cfg);
    cfg.port = "0";
    cfg.workers = kWorkers;
    cfg.handler = handler;
    return cfg;
}

// nginx with a configuration of our own in dir: plain on one port, TLS on
// another, both answering the same body.
class Nginx {
  public:
    Nginx(const std::string &exe, const fs::path &dir, const std::string &key, const std::string &cert)
        : plain_(bench::free_port()), tls_(bench::free_port()) {
        fs::create_directories(dir / "nginx" / "tmp");
        fs::path conf = dir / "nginx" / "nginx.conf";
        std::ofstream c(conf);
        std::string t = (dir / "nginx" / "tmp").string();
        c << "daemon off;\nworker_processes " << kNginxWorkers << ";\npid " << (dir / "nginx" / "nginx.pid").string() << ";\n"
          << "error_log " << (dir / "nginx" / "error.log").string() << " error;\n"
          << "events { worker_connections 4096; }\n"
          << "http {\n  access_log off;\n"
          << "  client_body_temp_path " << t << "/body;\n  proxy_temp_path " << t << "/proxy;\n"
          << "  fastcgi_temp_path " << t << "/fastcgi;\n  uwsgi_temp_path " << t << "/uwsgi;\n"
          << "  scgi_temp_path " << t << "/scgi;\n"
          << "  server {\n    listen 127.0.0.1:" << plain_ << ";\n    listen 127.0.0.1:" << tls_ << " ssl;\n"
          << "    ssl_certificate " << cert << ";\n    ssl_certificate_key " << key << ";\n"
          << "    location / { default_type text/plain; return 200 \"" << body() << "\"; }\n  }\n}\n";
        c.close();
        pid_ = bench::spawn({exe, "-p", (dir / "nginx").string(), "-c", conf.string(), "-e",
                             (dir / "nginx" / "error.log").string()},
                            env(), dir, (dir / "nginx" / "stdout.log").string());
        ok_ = pid_ > 0 && bench::wait_listening(plain_, kStartSeconds) && bench::wait_listening(tls_, kStartSeconds);
        if (!ok_) why_ = bench::read_file(dir / "nginx" / "error.log") + bench::read_file(dir / "nginx" / "stdout.log");
    }
    ~Nginx() { bench::stop_child(pid_); }
    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    int plain() const { return plain_; }
    int tls() const { return tls_; }

  private:
    int plain_, tls_;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string why_;
};

void print_side(const WrkResult &r) {
    if (r.ok)
        printf(" %12.0f %10.0f %7ld", r.rps, r.p99_us, r.errors);
    else
        printf(" %12s %10s %7s", "-", "-", "-");
}

} // namespace

int main(int argc, char **argv) {
    // optional: the names of the runs to make ("keep-alive", "close", "tls"); all by default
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

    const std::string wrk = bench::which("wrk"), nginx = bench::which("nginx"), openssl = bench::which("openssl");
    printf("http_server: wrk -t%s -c%s -d%s on 127.0.0.1, a %zu-byte text body; ours: %zu workers in this "
           "process; nginx: worker_processes %d\n",
           kWrkThreads, kWrkConns, kWrkDuration, kBodySize, kWorkers, kNginxWorkers);
    const bench::CpuSplit cpus = bench::cpu_split();
    if (bench::pin_self(cpus.server))
        printf("http_server: both servers on CPUs %s, wrk on CPUs %s\n", cpus.server.c_str(), cpus.client.c_str());
    else
        printf("http_server: nothing pinned (fewer than four CPUs, or the pinning was refused)\n");
    if (wrk.empty()) {
        printf("http_server: wrk not installed (Debian package wrk); skipped\n");
        return 0;
    }
    if (nginx.empty()) printf("http_server: nginx not installed (Debian package nginx); its rows skipped\n");

    char tmpl[] = "/tmp/vaskoro_bench_http_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    std::string key, cert;
    if (openssl.empty()) {
        printf("http_server: openssl not installed; the TLS run skipped\n");
    } else {
        key = (dir / "key.pem").string();
        cert = (dir / "cert.pem").string();
        pid_t pid = bench::spawn({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                  "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                                  "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert},
                                 env(), dir);
        if (bench::wait_child(pid, 30.0) != 0) {
            printf("http_server: openssl req failed; the TLS run skipped\n");
            key.clear();
            cert.clear();
        }
    }

    bench::OurHttpServer plain(our_config(), "", "");
    bench::OurHttpServer tls(our_config(), key, cert);
    std::unique_ptr<Nginx> ng;
    if (!nginx.empty() && !key.empty()) {
        ng = std::make_unique<Nginx>(nginx, dir, key, cert);
        if (!ng->ok()) {
            printf("http_server: nginx did not start; its rows skipped\n%s\n", ng->why().c_str());
            ng.reset();
        }
    }

    printf("%-11s %12s %10s %7s %12s %10s %7s %11s %9s\n", "run", "ours req/s", "p99 us", "errors", "nginx req/s",
           "p99 us", "errors", "ours/nginx", "p99 o/n");
    struct Run {
        const char *name;
        bool tls;
        bool close_each;
    };
    for (Run run : {Run{"keep-alive", false, false}, Run{"close", false, true}, Run{"tls", true, false}}) {
        if ((run.tls && key.empty()) || !wanted(run.name)) continue;
        const char *scheme = run.tls ? "https" : "http";
        int our_port = run.tls ? tls.port() : plain.port();
        WrkResult ours = run_wrk(wrk, dir, std::string(scheme) + "://127.0.0.1:" + std::to_string(our_port) + "/",
                                 run.close_each, cpus.client);
        WrkResult theirs;
        if (ng)
            theirs = run_wrk(wrk, dir,
                             std::string(scheme) + "://127.0.0.1:" + std::to_string(run.tls ? ng->tls() : ng->plain()) +
                                 "/",
                             run.close_each, cpus.client);
        printf("%-11s", run.name);
        print_side(ours);
        print_side(theirs);
        if (ours.ok && theirs.ok)
            printf(" %11.2f %9.2f\n", ours.rps / theirs.rps, theirs.p99_us > 0 ? ours.p99_us / theirs.p99_us : 0.0);
        else
            printf(" %11s%s%s\n", "-", ours.ok ? "" : (" ours: " + ours.why).c_str(),
                   (!ng || theirs.ok) ? "" : (" nginx: " + theirs.why).c_str());
        fflush(stdout);
    }
    N_HTTP_SERVER_STATS a = plain.stats(), b = tls.stats();
    printf("ours: plain accepted %llu, refused %llu, requests %llu, timeouts %llu; tls accepted %llu, requests %llu, "
           "tls failures %llu\n",
           (unsigned long long)a.accepted, (unsigned long long)a.refused, (unsigned long long)a.requests,
           (unsigned long long)a.timeouts, (unsigned long long)b.accepted, (unsigned long long)b.requests,
           (unsigned long long)b.tls_failures);
    ng.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
