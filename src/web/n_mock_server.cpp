/* The mock HTTP/1.1 server for tests: one connection at a time, one
 * receive as the whole request, split into method, path, query, header
 * lines and body; a callback fills the response, which goes out with
 * "Connection: close". Waits are bounded (accept and read), so the stop
 * flag is seen even while a client stays silent. */
#include "vaskoro/n_sse.h"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "vaskoro/n_http_toolkit.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_network_open.h"

namespace {

int stop_requested(N_MOCK_SERVER *s) { return __atomic_load_n(&s->stop_flag, __ATOMIC_ACQUIRE); }

/* Copies at most cap - 1 of the len bytes at s into dst, NUL-terminated. */
void copy_cut(char *dst, size_t cap, const char *s, size_t len) {
    size_t n = len < cap - 1 ? len : cap - 1;
    memcpy(dst, s, n);
    dst[n] = '\0';
}

/* The line starting at p within end: its length without CR LF or LF in
 * *line_len, and the start of the next line; NULL when the line has no
 * end. */
const char *line_end(const char *p, const char *end, size_t *line_len) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    if (!lf) return NULL;
    const char *e = lf;
    if (e > p && e[-1] == '\r') e--;
    *line_len = (size_t)(e - p);
    return lf + 1;
}

void free_line(void *ptr) { free(ptr); }

int local_port(SOCKET s) {
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (getsockname(s, (struct sockaddr *)&ss, &len) != 0) return -1;
    if (ss.ss_family == AF_INET) return ntohs(((struct sockaddr_in *)&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(((struct sockaddr_in6 *)&ss)->sin6_port);
    return -1;
}

void serve_one(N_MOCK_SERVER *server, NETWORK *client) {
    /* a client that connects and says nothing cannot hold the loop */
    netw_setsockopt(client, SO_RCVTIMEO, N_MOCK_READ_MSEC);
    char buf[N_MOCK_REQUEST_MAX + 1];
    ssize_t got = client->recv_data_once(client, buf, N_MOCK_REQUEST_MAX);
    if (got <= 0) return;
    N_HTTP_REQUEST req;
    if (!_n_mock_parse_request(buf, (size_t)got, &req)) {
        _n_mock_request_clean(&req);
        return;
    }
    N_HTTP_RESPONSE resp;
    memset(&resp, 0, sizeof(resp));
    resp.status_code = 404;
    snprintf(resp.content_type, sizeof(resp.content_type), "text/plain");
    server->on_request(&req, &resp, server->user_data);
    resp.content_type[sizeof(resp.content_type) - 1] = '\0';
    size_t body_len = resp.body ? resp.body->written : 0;
    char head[512];
    int n = snprintf(head, sizeof(head),
                     "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                     resp.status_code, netw_get_http_status_message(resp.status_code), resp.content_type,
                     body_len);
    if (n > 0 && (size_t)n < sizeof(head)) {
        client->send_data(client, head, (uint32_t)n);
        if (body_len) client->send_data(client, resp.body->data, (uint32_t)body_len);
    }
    if (resp.body) free_nstr(&resp.body);
    _n_mock_request_clean(&req);
}

}  // namespace

int _n_mock_parse_request(const char *buf, size_t len, N_HTTP_REQUEST *req) {
    __n_assert(req, return FALSE);
    memset(req, 0, sizeof(*req));
    req->headers = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!req->headers) return FALSE;
    __n_assert(buf || len == 0, return FALSE);
    const char *p = buf, *end = buf + len;
    /* the request line: to the first CR LF, else the first LF, else all */
    size_t rl_len = 0;
    const char *next = line_end(p, end, &rl_len);
    if (!next) {
        rl_len = len;
        next = end;
    }
    if (rl_len > N_MOCK_REQUEST_LINE_MAX) rl_len = N_MOCK_REQUEST_LINE_MAX;
    const char *sp = (const char *)memchr(p, ' ', rl_len);
    if (sp) {
        copy_cut(req->method, sizeof(req->method), p, (size_t)(sp - p));
        const char *t = sp + 1, *rl_end = p + rl_len;
        const char *t_end = (const char *)memchr(t, ' ', (size_t)(rl_end - t));
        if (!t_end) t_end = rl_end;
        const char *q = (const char *)memchr(t, '?', (size_t)(t_end - t));
        if (q) copy_cut(req->query, sizeof(req->query), q + 1, (size_t)(t_end - q - 1));
        copy_cut(req->path, sizeof(req->path), t, (size_t)((q ? q : t_end) - t));
    }
    p = next;
    while (p < end) {
        size_t l = 0;
        const char *after = line_end(p, end, &l);
        if (!after) break; /* a line without its end is not a header */
        if (l == 0) {
            if (after < end) {
                req->body = new_nstr((size_t)(end - after) + 1);
                if (!req->body) return FALSE;
                memcpy(req->body->data, after, (size_t)(end - after));
                req->body->written = (size_t)(end - after);
                req->body->data[req->body->written] = '\0';
            }
            break;
        }
        char *h = (char *)malloc(l + 1);
        if (!h) {
            n_log(LOG_ERR, "_n_mock_parse_request: no memory for a header line");
            return FALSE;
        }
        memcpy(h, p, l);
        h[l] = '\0';
        if (!list_push(req->headers, h, free_line)) {
            free(h);
            return FALSE;
        }
        p = after;
    }
    return TRUE;
}

void _n_mock_request_clean(N_HTTP_REQUEST *req) {
    if (!req) return;
    if (req->headers) list_destroy(&req->headers);
    if (req->body) free_nstr(&req->body);
}

N_MOCK_SERVER *n_mock_server_start(int port, n_mock_request_cb on_request, void *user_data) {
    __n_assert(on_request, return NULL);
    N_MOCK_SERVER *server = NULL;
    Malloc(server, N_MOCK_SERVER, 1);
    if (!server) return NULL;
    server->on_request = on_request;
    server->user_data = user_data;
    char port_text[16];
    snprintf(port_text, sizeof(port_text), "%d", port);
    if (port < 0 || port > 65535 ||
        !netw_make_listening(&server->listener, NULL, port_text, 5, NETW_IP_ANY)) {
        n_log(LOG_ERR, "n_mock_server_start: failed to listen on port %d", port);
        free(server);
        return NULL;
    }
    server->port = port ? port : local_port(server->listener->link.sock);
    n_log(LOG_INFO, "mock server listening on port %d", server->port);
    return server;
}

void n_mock_server_run(N_MOCK_SERVER *server) {
    __n_assert(server, return);
    __n_assert(server->listener, return);
    while (!stop_requested(server)) {
        /* poll-based and bounded: the flag is looked at every
         * N_MOCK_ACCEPT_MSEC, and descriptors above 1023 work */
        NETWORK *client = netw_accept_nonblock_from(server->listener, N_MOCK_ACCEPT_MSEC);
        if (!client) continue;
        serve_one(server, client);
        netw_close(&client);
    }
    n_log(LOG_INFO, "mock server stopped");
}

void n_mock_server_stop(N_MOCK_SERVER *server) {
    __n_assert(server, return);
    __atomic_store_n(&server->stop_flag, 1, __ATOMIC_RELEASE);
}

void n_mock_server_free(N_MOCK_SERVER **server) {
    __n_assert(server && *server, return);
    if ((*server)->listener) netw_close(&(*server)->listener);
    free(*server);
    *server = NULL;
}
