// HTTP/2 serving under load on 127.0.0.1: h2load (-n 200000 -c 8 -m 16, one
// client thread) against the library's server (the tests' harness: the
// accept pool, one N_H2_SERVER per connection) and against Debian's nginx
// (its own config and prefix in a scratch directory, daemon off), both
// answering GET /body with the same 1 KiB body: once in cleartext with
// prior knowledge and once over TLS with ALPN h2 and the same certificate
// (made with openssl req at start). Prints requests/s of each and the
// ratio per run. Both servers are pinned to the same two CPUs (nginx with
// two worker processes) and h2load to two others (bench::cpu_split). A
// timed tool run with its own main, not a Google
// Benchmark: it never passes or fails on time; a missing program is
// reported and its rows skipped.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "client_run.h"
#include "h2_harness.h"
#include "server_peers.h"

namespace {

namespace fs = std::filesystem;

const char *const kRequests = "200000";
const char *const kConnections = "8";
const char *const kStreams = "16";
const size_t kBodySize = 1024;
// Far above one run's time on a loaded machine; a run past it is stopped.
const double kRunTimeoutS = 300.0;
const double kStartTimeoutS = 10.0;

struct LoadResult {
    double rps = 0;
    std::string summary; // h2load's "requests:" line
};

// One h2load run against url; requests/s, or 0 when it failed.
LoadResult h2load(const std::string &tool, const std::string &url, const fs::path &scratch, const char *tag) {
    LoadResult r;
    fs::path out = scratch / (std::string("h2load_") + tag + ".txt");
    std::vector<std::string> argv =
        bench::pinned(bench::cpu_split().client, {tool, "-n", kRequests, "-c", kConnections, "-m", kStreams, url});
    pid_t pid = bench::spawn(argv, bench::child_env("", scratch), scratch, out.string());
    int st = bench::wait_child(pid, kRunTimeoutS);
    if (st < 0) bench::stop_child(pid);
    std::string text = bench::read_file(out);
    size_t at = text.find("finished in ");
    size_t rq = text.find("requests: ");
    if (rq != std::string::npos) r.summary = text.substr(rq, text.find('\n', rq) - rq);
    if (st != 0 || at == std::string::npos || r.summary.find(" 0 failed, 0 errored") == std::string::npos) {
        std::printf("  h2load %s: failed (status %d)\n%s\n", tag, st, text.c_str());
        return r;
    }
    size_t comma = text.find(", ", at);
    if (comma != std::string::npos) r.rps = std::atof(text.c_str() + comma + 2);
    return r;
}

bool make_cert(const fs::path &dir) {
    std::string openssl = bench::which("openssl");
    if (openssl.empty()) return false;
    std::vector<std::string> argv = {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                     (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()};
    pid_t pid = bench::spawn(argv, bench::child_env("", dir), dir, (dir / "openssl.txt").string());
    return bench::wait_child(pid, 60.0) == 0;
}

// nginx's configuration: cleartext h2 (prior knowledge) on one port, TLS
// with ALPN h2 on the other (tls 0: none), the body served as a static file.
std::string nginx_conf(const fs::path &dir, int plain, int tls) {
    std::string d = dir.string();
    std::string c;
    c += "daemon off;\nworker_processes 2;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log warn;\n";
    c += "events { worker_connections 1024; }\n";
    c += "http {\n  access_log off;\n  client_body_temp_path " + d + "/tmp;\n  proxy_temp_path " + d + "/tmp;\n";
    c += "  fastcgi_temp_path " + d + "/tmp;\n  uwsgi_temp_path " + d + "/tmp;\n  scgi_temp_path " + d + "/tmp;\n";
    /* nginx closes a connection after 1000 requests by default; h2load's 8
     * connections carry 25,000 each */
    c += "  keepalive_requests 1000000;\n  default_type text/plain;\n  root " + d + "/www;\n";
    c += "  server { listen 127.0.0.1:" + std::to_string(plain) + " http2; }\n";
    if (tls > 0)
        c += "  server { listen 127.0.0.1:" + std::to_string(tls) + " ssl http2;\n    ssl_certificate " + d +
             "/cert.pem;\n    ssl_certificate_key " + d + "/key.pem;\n  }\n";
    c += "}\n";
    return c;
}

void print_row(const char *label, const LoadResult &ours, const LoadResult &theirs) {
    std::printf("  %-10s ours %9.0f req/s   nginx %9.0f req/s   ours/nginx %5.2fx\n", label, ours.rps, theirs.rps,
                theirs.rps > 0 ? ours.rps / theirs.rps : 0.0);
    if (!ours.summary.empty()) std::printf("             ours:  %s\n", ours.summary.c_str());
    if (!theirs.summary.empty()) std::printf("             nginx: %s\n", theirs.summary.c_str());
}

} // namespace

int main() {
    std::printf("HTTP/2 server load: h2load -n %s -c %s -m %s, GET of a %zu-byte body on 127.0.0.1\n", kRequests,
                kConnections, kStreams, kBodySize);
    const bench::CpuSplit cpus = bench::cpu_split();
    if (bench::pin_self(cpus.server))
        std::printf("  both servers on CPUs %s, h2load on CPUs %s\n", cpus.server.c_str(), cpus.client.c_str());
    std::string tool = bench::which("h2load");
    if (tool.empty()) {
        std::printf("  h2load not found (nghttp2-client): every row skipped\n");
        return 0;
    }
    char tmpl[] = "/tmp/vaskoro_h2bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl;
    chmod(dir.c_str(), 0755); // nginx's workers may run as another user
    fs::create_directories(dir / "www");
    fs::create_directories(dir / "tmp");
    std::string body(kBodySize, 'x');
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)('a' + i % 26);
    std::ofstream(dir / "www" / "body", std::ios::binary) << body;
    bool have_cert = make_cert(dir);
    if (!have_cert) std::printf("  openssl could not make a certificate: the TLS rows are skipped\n");

    auto handler = [&body](N_H2_SERVER *s, const N_H2_REQUEST *r) {
        static const char len[] = "1024";
        N_H2_HEADER h[] = {{(char *)":status", (char *)"200"},
                           {(char *)"content-type", (char *)"text/plain"},
                           {(char *)"content-length", (char *)len}};
        n_http2_server_respond(s, r->stream_id, h, 3, body.data(), body.size());
    };

    LoadResult ours_plain, ours_tls, nginx_plain, nginx_tls;
    {
        H2Harness plain(handler);
        if (plain.start()) ours_plain = h2load(tool, plain.url("/body"), dir, "ours_plain");
    }
    if (have_cert) {
        H2Harness tls(handler, bench::read_file(dir / "cert.pem"), bench::read_file(dir / "key.pem"));
        if (tls.start()) ours_tls = h2load(tool, tls.url("/body"), dir, "ours_tls");
    }

    std::string nginx = bench::which("nginx");
    if (nginx.empty()) {
        std::printf("  nginx not found (scripts/install-deps --bench): its rows are skipped\n");
    } else {
        int plain_port = bench::free_port(), tls_port = bench::free_port();
        std::ofstream(dir / "nginx.conf") << nginx_conf(dir, plain_port, have_cert ? tls_port : 0);
        pid_t pid = bench::spawn({nginx, "-p", dir.string(), "-e", (dir / "error.log").string(), "-c",
                                  (dir / "nginx.conf").string()},
                                 bench::child_env("", dir), dir, (dir / "nginx_out.txt").string());
        if (bench::wait_listening(plain_port, kStartTimeoutS)) {
            nginx_plain = h2load(tool, "http://127.0.0.1:" + std::to_string(plain_port) + "/body", dir, "nginx_plain");
            if (have_cert)
                nginx_tls = h2load(tool, "https://127.0.0.1:" + std::to_string(tls_port) + "/body", dir, "nginx_tls");
        } else {
            std::printf("  nginx did not start:\n%s\n", bench::read_file(dir / "error.log").c_str());
        }
        bench::stop_child(pid);
    }

    std::printf("\nrequests/s (above 1 = ours faster):\n");
    print_row("cleartext", ours_plain, nginx_plain);
    if (have_cert) print_row("TLS", ours_tls, nginx_tls);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
