/* A real producer: the request heads and bodies Debian's curl sends,
 * captured on a loopback listener that answers 204, go through the head
 * parser and, for an upload, the multipart decoder. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curl_peer.h"
#include "temp_workdir.h"
#include "vaskoro/n_http_form.h"
#include "vaskoro/n_http_request.h"

namespace {

/* Runs curl with `args` (its output thrown away) against a fresh loopback
 * listener, reads one request and answers 204. */
void capture(std::vector<std::string> args, CurlExchange *out) {
    curl_exchange({"--silent", "--output", "/dev/null"}, std::move(args),
                  [](const std::string &) { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); }, out);
    EXPECT_EQ(out->status, 0) << "curl status " << out->status;
}

}  // namespace

TEST(HttpCurlPeer, GetHeadAndPostHeadsParse) {
    CurlExchange get, head, post;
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
    CurlExchange up;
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
