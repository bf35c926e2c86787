// Fuzzes the HTTP toolkit's readers. The whole input, as one NUL-terminated
// text, is a raw request (method, target, Content-Type, Content-Length,
// body) and an urlencoded body; split at its first newline it is a
// Content-Type value and a multipart body, whose parts are built again and
// must read back the same; after its first byte (which picks the
// encoding) it is a gzip or deflate body inflated under a 1 MiB cap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_http_form.h"
#include "vaskoro/n_http_toolkit.h"

/* The cap of the inflate: enough to pass it with a small input. */
static const size_t FUZZ_MAX_OUT = 1u << 20;

static N_STR *nstr_of(const uint8_t *p, size_t n) {
    N_STR *s = new_nstr(n + 1);
    if (!s) abort();
    if (n) memcpy(s->data, p, n);
    s->written = n;
    return s;
}

struct Part {
    std::string name, filename, content_type, body;
};

static std::vector<Part> parts_of(LIST *l) {
    std::vector<Part> out;
    for (LIST_NODE *n = l->start; n; n = n->next) {
        const N_HTTP_MULTIPART_PART *p = static_cast<const N_HTTP_MULTIPART_PART *>(n->ptr);
        if (!p->name || !p->filename || !p->content_type || !p->body || p->disposition_extra) abort();
        out.push_back({p->name, p->filename, p->content_type, std::string(p->body->data, p->body->written)});
    }
    return out;
}

/* A name as the builder writes it, read back by the reader: '"' becomes
 * "%22" (CR and LF never come out of the reader). */
static std::string form_encoded(const std::string &s) {
    std::string out;
    for (char c : s) out += c == '"' ? std::string("%22") : std::string(1, c);
    return out;
}

static void request(const char *req, const uint8_t *data, size_t size) {
    NETWORK_HTTP_INFO info = netw_extract_http_info(req);
    if (strnlen(info.content_type, sizeof info.content_type) == sizeof info.content_type) abort();
    if (info.body && (info.content_length == 0 || strlen(info.body) != info.content_length)) abort();
    if (info.body && info.content_length > strlen(req)) abort();
    netw_info_destroy(info);

    size_t usize = 2 + (size ? data[0] % 64 : 0);
    std::vector<char> url(usize, 'x');
    netw_get_url_from_http_request(req, url.data(), usize);
    if (strnlen(url.data(), usize) == usize) abort();

    HASH_TABLE *t = netw_parse_post_data(req);
    if (!t) abort();
    destroy_ht(&t);
    free(netw_urldecode(req));
    char *enc = netw_urlencode(req, strlen(req));
    if (!enc || strlen(enc) != netw_calculate_urlencoded_size(req, strlen(req))) abort();
    free(enc);
    netw_guess_http_content_type(req);
}

static void multipart(const uint8_t *data, size_t size) {
    const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
    if (!nl) return;
    std::string ct(data, nl);
    char boundary[N_HTTP_BOUNDARY_MAX + 1];
    if (n_http_multipart_boundary(ct.c_str(), boundary, sizeof boundary) != 0) return;
    size_t blen = strlen(boundary);
    if (blen == 0 || blen > N_HTTP_BOUNDARY_MAX) abort();
    char small[4];
    int rc = n_http_multipart_boundary(ct.c_str(), small, sizeof small);
    if ((rc == 0) != (blen < sizeof small)) abort();

    size_t body_len = (size_t)(data + size - nl - 1);
    if (body_len == 0) return;
    N_STR *body = nstr_of(nl + 1, body_len);
    LIST *l = n_http_parse_multipart(body, boundary);
    free_nstr(&body);
    if (!l) abort();
    std::vector<Part> first = parts_of(l);
    N_STR *rebuilt = n_http_build_multipart(l, boundary);
    n_http_multipart_free(&l);
    if (!rebuilt) abort();
    l = n_http_parse_multipart(rebuilt, boundary);
    free_nstr(&rebuilt);
    if (!l) abort();
    std::vector<Part> again = parts_of(l);
    n_http_multipart_free(&l);
    // Parts read back the same, as far as their encoded names still fit the
    // reader's limits.
    for (size_t i = 0; i < first.size(); i++) {
        Part want = first[i];
        want.name = form_encoded(want.name);
        want.filename = form_encoded(want.filename);
        if (want.name.size() > N_HTTP_PART_NAME_MAX || want.filename.size() > N_HTTP_PART_FILENAME_MAX) break;
        if (i >= again.size()) abort();
        const Part &got = again[i];
        if (got.name != want.name || got.filename != want.filename || got.content_type != want.content_type ||
            got.body != want.body)
            abort();
    }
}

static void inflate_body(const uint8_t *data, size_t size) {
    if (size < 1) return;
    static const char *const ENCODINGS[] = {"gzip", "deflate", "identity", "x-gzip, deflate"};
    N_STR *body = nstr_of(data + 1, size - 1);
    N_STR *out = NULL;
    int rc = n_http_decompress_body_ex(body, ENCODINGS[data[0] % 4], &out, FUZZ_MAX_OUT);
    if (rc == 0 ? (!out || out->written > FUZZ_MAX_OUT || out->data[out->written] != '\0') : (rc != -1 || out)) abort();
    free_nstr_nolog(&out);
    free_nstr(&body);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string req(data, data + size); /* a NUL inside ends the text */
    request(req.c_str(), data, size);
    multipart(data, size);
    inflate_body(data, size);
    return 0;
}
