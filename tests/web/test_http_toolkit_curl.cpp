/* The HTTP toolkit against a real client: Debian's curl sends its requests
 * to a loopback listener, the toolkit reads method, target, Content-Type,
 * length and body out of the raw bytes and answers with a response it
 * built, which curl must print back exactly; a curl upload's multipart body
 * parses back to the file's bytes. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "curl_peer.h"
#include "temp_workdir.h"
#include "vaskoro/n_http_request.h"
#include "vaskoro/n_http_toolkit.h"

using namespace std::string_literals;

namespace {

/* Runs "curl -sS -D -" with args (the head and body it gets back printed),
 * answers with make_reply(request) and waits for curl to end; curl must
 * have nothing to complain about. */
void exchange(std::vector<std::string> args, const std::function<std::string(const std::string &)> &make_reply,
              CurlExchange *out) {
    curl_exchange({"-sS", "-D", "-"}, std::move(args), make_reply, out);
    EXPECT_EQ(out->err, "");
}

}  // namespace

TEST(HttpToolkitCurl, PostReadAndAnswered) {
    const std::string data = "a=1&b=%41+x\r\nline two";
    CurlExchange ex;
    exchange({"--data-binary", data, "-H", "Content-Type: text/plain; charset=utf-8", "http://127.0.0.1:PORT/submit?x=1"},
             [](const std::string &) {
                 N_STR *body = char_to_nstr("pong\n"), *r = NULL;
                 EXPECT_TRUE(netw_build_http_response(&r, 200, "vaskoro-test", "text/plain", "X-Extra: yes\r\n", body));
                 std::string text = r ? std::string(r->data, r->written) : "";
                 free_nstr(&r);
                 free_nstr(&body);
                 return text;
             },
             &ex);
    EXPECT_EQ(ex.status, 0);

    NETWORK_HTTP_INFO info = netw_extract_http_info(ex.raw.c_str());
    EXPECT_STREQ(info.type, "POST");
    EXPECT_STREQ(info.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(info.content_length, data.size());
    ASSERT_NE(info.body, nullptr);
    EXPECT_EQ(std::string(info.body), data);
    netw_info_destroy(info);
    char url[64];
    EXPECT_TRUE(netw_get_url_from_http_request(ex.raw.c_str(), url, sizeof url));
    EXPECT_STREQ(url, "/submit?x=1");

    // curl prints the head as it arrived, then the body: our bytes exactly.
    EXPECT_EQ(ex.printed, ex.reply);
    EXPECT_NE(ex.printed.find("\r\nX-Extra: yes\r\n"), std::string::npos);
    EXPECT_EQ(ex.printed.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(ex.printed.substr(ex.printed.size() - 5), "pong\n");
}

TEST(HttpToolkitCurl, UploadParsesBackToTheFileBytes) {
    TempWorkdir dir;
    const std::string file_bytes = "bin\0\r\n--not a boundary\r\n\xff\xfe end\r\n"s;
    TempWorkdir::write("up load.bin", file_bytes);
    CurlExchange ex;
    exchange({"-F", "title=hello world", "-F", "upload=@" + (dir.path() / "up load.bin").string() + ";type=application/x-thing",
              "http://127.0.0.1:PORT/upload"},
             [](const std::string &) {
                 N_STR *r = NULL;
                 EXPECT_TRUE(netw_build_http_response(&r, 204, "vaskoro-test", "text/plain", "", NULL));
                 std::string text = r ? std::string(r->data, r->written) : "";
                 free_nstr(&r);
                 return text;
             },
             &ex);
    EXPECT_EQ(ex.status, 0);
    EXPECT_EQ(ex.printed, ex.reply);

    const std::string head = ex.raw.substr(0, ex.head.head_len);
    NETWORK_HTTP_INFO info = netw_extract_http_info(head.c_str());
    EXPECT_STREQ(info.type, "POST");
    char boundary[71];
    ASSERT_EQ(n_http_multipart_boundary(info.content_type, boundary, sizeof boundary), 0) << info.content_type;
    EXPECT_EQ(info.content_length, ex.raw.size() - ex.head.head_len);
    netw_info_destroy(info);

    const std::string body = ex.raw.substr(ex.head.head_len);
    N_STR *b = new_nstr(body.size() + 1);
    memcpy(b->data, body.data(), body.size());
    b->written = body.size();
    LIST *parts = n_http_parse_multipart(b, boundary);
    free_nstr(&b);
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->nb_items, 2u);
    const N_HTTP_MULTIPART_PART *title = (const N_HTTP_MULTIPART_PART *)parts->start->ptr;
    EXPECT_STREQ(title->name, "title");
    EXPECT_STREQ(title->filename, "");
    EXPECT_STREQ(title->content_type, "");
    EXPECT_EQ(std::string(title->body->data, title->body->written), "hello world");
    const N_HTTP_MULTIPART_PART *file = (const N_HTTP_MULTIPART_PART *)parts->end->ptr;
    EXPECT_STREQ(file->name, "upload");
    EXPECT_STREQ(file->filename, "up load.bin");
    EXPECT_STREQ(file->content_type, "application/x-thing");
    EXPECT_EQ(std::string(file->body->data, file->body->written), file_bytes);
    n_http_multipart_free(&parts);
}
