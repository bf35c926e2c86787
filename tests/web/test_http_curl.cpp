/* A real producer: the request heads and bodies Debian's curl sends,
 * captured on a loopback listener that answers 204, go through the head
 * parser and, for an upload, the multipart decoder. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "net_fixtures.h"
#include "temp_workdir.h"
#include "vaskoro/n_http_form.h"
#include "vaskoro/n_http_request.h"

extern char **environ;

namespace {

/* Far above what one loopback request takes on a loaded machine. */
const int CAPTURE_DEADLINE_MS = 30000;
const n_http_req_limits LIMITS = {N_HTTP_METHOD_BIT_GET | N_HTTP_METHOD_BIT_POST | N_HTTP_METHOD_BIT_HEAD,
                                  N_HTTP_REQ_BODY_LIMIT, 1};

/* One request as it arrived: the raw bytes, the parsed head over them. */
struct Capture {
    std::string raw;
    n_http_request head{};
    std::string body() const { return raw.substr(head.head_len, (size_t)head.content_length); }
    std::string header(const char *name) const {
        size_t len = 0;
        const char *v = n_http_request_header(&head, raw.data(), name, &len);
        return v ? std::string(v, len) : "<none>";
    }
};

/* Milliseconds left before the deadline, at least 0. */
int left_ms(std::chrono::steady_clock::time_point t0) {
    long long left = CAPTURE_DEADLINE_MS - ms_since(t0);
    return left > 0 ? (int)left : 0;
}

/* Runs curl with `args` against a fresh loopback listener (the URL's
 * "PORT" replaced), reads one request, answers 204 and waits for curl. */
void capture(std::vector<std::string> args, Capture *out) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    struct sockaddr_in addr;
    listen_loopback(l, &addr);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    for (std::string &a : args) {
        size_t at = a.find("PORT");
        if (at != std::string::npos) a.replace(at, 4, port);
    }
    args.insert(args.begin(), {"curl", "--silent", "--output", "/dev/null", "--max-time", "30"});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ), 0) << "curl must be installed";

    auto t0 = std::chrono::steady_clock::now();
    struct pollfd pl = {l, POLLIN, 0};
    ASSERT_EQ(poll(&pl, 1, left_ms(t0)), 1) << "curl never connected";
    int c = accept(l, NULL, NULL);
    close(l);
    ASSERT_GE(c, 0);
    bool continued = false;
    for (;;) {
        n_http_req_status st = n_http_request_parse_ex(out->raw.data(), out->raw.size(), &LIMITS, &out->head);
        ASSERT_NE(st, N_HTTP_REQ_ERROR) << out->raw;
        if (st == N_HTTP_REQ_OK) {
            if (out->raw.size() >= out->head.head_len + (size_t)out->head.content_length) break;
            if (!continued && out->header("Expect") == "100-continue") {
                const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                ASSERT_EQ(send(c, go, sizeof go - 1, MSG_NOSIGNAL), (ssize_t)sizeof go - 1);
                continued = true;
            }
        }
        struct pollfd pc = {c, POLLIN, 0};
        ASSERT_EQ(poll(&pc, 1, left_ms(t0)), 1) << "the request stopped arriving";
        char buf[4096];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "curl closed before its request was whole";
        out->raw.append(buf, (size_t)n);
    }
    const char reply[] = "HTTP/1.1 204 No Content\r\n\r\n";
    EXPECT_EQ(send(c, reply, sizeof reply - 1, MSG_NOSIGNAL), (ssize_t)sizeof reply - 1);
    close(c);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "curl status " << status;
}

}  // namespace

TEST(HttpCurlPeer, GetHeadAndPostHeadsParse) {
    Capture get, head, post;
    capture({"http://127.0.0.1:PORT/get/it?q=1&r=%41"}, &get);
    EXPECT_EQ(get.head.method, N_HTTP_REQ_GET);
    EXPECT_STREQ(get.head.path, "/get/it?q=1&r=%41");
    EXPECT_EQ(get.head.version_minor, 1);
    EXPECT_EQ(get.head.content_length, 0);
    EXPECT_EQ(get.head.head_len, get.raw.size());
    EXPECT_EQ(get.header("host").rfind("127.0.0.1:", 0), 0u) << get.header("host");

    capture({"-I", "http://127.0.0.1:PORT/probe"}, &head);
    EXPECT_EQ(head.head.method, N_HTTP_REQ_HEAD);
    EXPECT_STREQ(head.head.path, "/probe");

    const std::string data = "a=1&b=%41+c";
    capture({"--data-binary", data, "http://127.0.0.1:PORT/form"}, &post);
    EXPECT_EQ(post.head.method, N_HTTP_REQ_POST);
    EXPECT_STREQ(post.head.path, "/form");
    EXPECT_EQ(post.head.content_length, (int64_t)data.size());
    EXPECT_EQ(post.body(), data);
    N_HTTP_FORM *form = n_http_form_parse(post.body().data(), post.body().size(), 8, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(n_http_form_get(form, "b", NULL), "A c");
    n_http_form_free(&form);
}

TEST(HttpCurlPeer, MultipartUploadParsesBackToItsBytes) {
    TempWorkdir dir;
    static const char raw[] = "bin\0\r\n--not a boundary\r\n\xff\xfe end";
    const std::string file_bytes(raw, sizeof raw - 1);
    TempWorkdir::write("up load.bin", file_bytes);
    Capture up;
    capture({"-F", "title=hello world", "-F", "upload=@" + (dir.path() / "up load.bin").string(),
             "http://127.0.0.1:PORT/upload"},
            &up);
    EXPECT_EQ(up.head.method, N_HTTP_REQ_POST);
    EXPECT_STREQ(up.head.path, "/upload");
    EXPECT_EQ(up.body().size(), (size_t)up.head.content_length);

    const std::string ct = up.header("Content-Type");
    char boundary[N_HTTP_BOUNDARY_MAX + 1];
    ASSERT_TRUE(n_http_form_multipart_boundary(ct.data(), ct.size(), boundary)) << ct;
    const std::string body = up.body();
    N_HTTP_FORM_MULTIPART *mp = n_http_form_multipart_parse(body.data(), body.size(), boundary, 8);
    ASSERT_NE(mp, nullptr) << body;
    ASSERT_EQ(mp->nb_parts, 2u);
    const N_HTTP_FORM_PART *title = n_http_form_multipart_get(mp, "title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(body.substr(title->body_off, title->body_len), "hello world");
    EXPECT_FALSE(title->has_filename);
    const N_HTTP_FORM_PART *file = n_http_form_multipart_get(mp, "upload");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->has_filename);
    EXPECT_STREQ(file->filename, "up load.bin");
    EXPECT_STREQ(file->content_type, "application/octet-stream");
    EXPECT_EQ(body.substr(file->body_off, file->body_len), file_bytes);
    n_http_form_multipart_free(&mp);
}
