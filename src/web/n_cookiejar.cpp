/* The client cookie jar: Set-Cookie values read into cookies kept in
 * insertion order, and the Cookie header built from those that match a
 * request's domain, path and transport; one read-write lock guards the
 * list for the whole of each walk. */
#include "vaskoro/n_cookiejar.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

namespace {

/* Lock and unlock with the error reported and the operation going on. */
void report_lock(int e, const char *what, const char *func, int line) {
    if (e)
        n_log(LOG_ERR, "Error %s while %s %s at %s:%s:%d", N_ERRTEXT(e).str, what, "jar->lock", __FILE__, func,
              line);
}
#define JAR_WRLOCK(j) report_lock(pthread_rwlock_wrlock(&(j)->lock), "write locking", __func__, __LINE__)
#define JAR_RDLOCK(j) report_lock(pthread_rwlock_rdlock(&(j)->lock), "read locking", __func__, __LINE__)
#define JAR_UNLOCK(j)                                                                                 \
    do {                                                                                              \
        int __e = pthread_rwlock_unlock(&(j)->lock);                                                  \
        if (__e)                                                                                      \
            n_log(LOG_ERR, "Error %s while unlocking %s at %s:%s:%d", N_ERRTEXT(__e).str, "jar->lock", \
                  __FILE__, __func__, __LINE__);                                                      \
    } while (0)

void cookie_free(void *ptr) {
    N_COOKIE *c = (N_COOKIE *)ptr;
    if (!c) return;
    free(c->name);
    free(c->value);
    free(c->domain);
    free(c->path);
    free(c);
}

/* A control byte (tab excepted) in a name or value would end the Cookie
 * header it is later written into. */
bool has_ctl(const std::string &s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

bool starts_ci(const std::string &s, const char *prefix) {
    size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

/* host domain-matches dom (both lower case, dom without leading dot): equal,
 * or host ends with "." + dom. */
bool domain_match(const std::string &host, const std::string &dom) {
    if (host == dom) return true;
    return host.size() > dom.size() && host.compare(host.size() - dom.size(), dom.size(), dom) == 0 &&
           host[host.size() - dom.size() - 1] == '.';
}

/* host (lower case) is an IPv4 or IPv6 address, the latter bare or in
 * brackets. An address has no parent domains: "0.0.1" is no domain of
 * "127.0.0.1" but the tail of every address ending in it. */
bool is_ip_literal(const std::string &host) {
    std::string h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    unsigned char ip[16];
    return inet_pton(AF_INET, h.c_str(), ip) == 1 || inet_pton(AF_INET6, h.c_str(), ip) == 1;
}

/* The address without brackets, for comparing the forms "[::1]" and "::1". */
std::string bare_ip(const std::string &host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

/* now + max_age, saturated; 1 (long past) for max_age <= 0. */
time_t expiry(long long max_age, time_t now) {
    if (max_age <= 0) return 1;
    const long long top = (long long)(sizeof(time_t) == 8 ? INT64_MAX : INT32_MAX);
    if (max_age > top - (long long)now) return (time_t)top;
    return (time_t)((long long)now + max_age);
}

/* Max-Age's value: an optional "-" and digits; false for anything else
 * (the attribute is then ignored). Saturates past the range of long long. */
bool read_max_age(const std::string &v, long long *out) {
    size_t i = 0;
    bool neg = !v.empty() && v[0] == '-';
    if (neg) i = 1;
    if (i >= v.size()) return false;
    long long r = 0;
    for (; i < v.size(); i++) {
        if (v[i] < '0' || v[i] > '9') return false;
        if (r > (LLONG_MAX - 9) / 10)
            r = LLONG_MAX;
        else
            r = r * 10 + (v[i] - '0');
    }
    *out = neg ? -r : r;
    return true;
}

std::string ltrim(const std::string &s) {
    size_t i = s.find_first_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(i);
}

char *dup(const std::string &s) {
    char *d = (char *)malloc(s.size() + 1);
    if (d) memcpy(d, s.c_str(), s.size() + 1);
    return d;
}

}  // namespace

N_COOKIE_JAR *n_cookiejar_new(void) {
    N_COOKIE_JAR *jar = NULL;
    Malloc(jar, N_COOKIE_JAR, 1);
    if (!jar) return NULL;
    jar->cookies = new_generic_list(UNLIMITED_LIST_ITEMS);
    if (!jar->cookies) {
        free(jar);
        return NULL;
    }
    int e = pthread_rwlock_init(&jar->lock, NULL);
    if (e) {
        n_log(LOG_ERR, "n_cookiejar_new: rwlock init failed: %s", N_ERRTEXT(e).str);
        list_destroy(&jar->cookies);
        free(jar);
        return NULL;
    }
    return jar;
}

void n_cookiejar_free(N_COOKIE_JAR **jar) {
    if (!jar || !*jar) return;
    list_destroy(&(*jar)->cookies);
    pthread_rwlock_destroy(&(*jar)->lock);
    free(*jar);
    *jar = NULL;
}

void n_cookiejar_add_from_header(N_COOKIE_JAR *jar, const char *set_cookie_value, const char *request_domain) {
    __n_assert(jar, return);
    __n_assert(set_cookie_value, return);
    __n_assert(request_domain, return);
    std::string all(set_cookie_value);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t semi = all.find(';', start);
        pieces.push_back(all.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    size_t eq = pieces[0].find('=');
    if (eq == std::string::npos) return;
    std::string name = ltrim(pieces[0].substr(0, eq));
    std::string value = pieces[0].substr(eq + 1);
    if (has_ctl(name) || has_ctl(value)) {
        n_log(LOG_DEBUG, "n_cookiejar: cookie with a control byte in its name or value dropped");
        return;
    }
    std::string domain = request_domain, path = "/";
    int secure = 0, http_only = 0;
    time_t expires = 0;
    for (size_t i = 1; i < pieces.size(); i++) {
        std::string a = ltrim(pieces[i]);
        if (starts_ci(a, "domain=")) {
            std::string d = lower(a.substr(7));
            while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
            if (!d.empty() && d[0] == '.') d.erase(0, 1);
            std::string host = lower(request_domain);
            if (is_ip_literal(host)) {
                /* an address sets a cookie for itself alone */
                if (bare_ip(d) != bare_ip(host)) {
                    n_log(LOG_DEBUG, "n_cookiejar: Domain=%s not allowed from %s, cookie dropped", d.c_str(),
                          request_domain);
                    return;
                }
                domain = request_domain;
                continue;
            }
            /* a Domain the request's host does not match, or a bare top
             * label ("test"), would plant the cookie on other sites */
            if (d.empty() || !domain_match(host, d) || (d.find('.') == std::string::npos && d != host)) {
                n_log(LOG_DEBUG, "n_cookiejar: Domain=%s not allowed from %s, cookie dropped", d.c_str(),
                      request_domain);
                return;
            }
            domain = "." + d;
        } else if (starts_ci(a, "path=")) {
            path = a.substr(5);
        } else if (starts_ci(a, "secure")) {
            secure = 1;
        } else if (starts_ci(a, "httponly")) {
            http_only = 1;
        } else if (starts_ci(a, "max-age=")) {
            long long age = 0;
            if (read_max_age(a.substr(8), &age)) expires = expiry(age, time(NULL));
        }
    }
    if (has_ctl(domain) || has_ctl(path)) return;
    N_COOKIE *c = NULL;
    Malloc(c, N_COOKIE, 1);
    if (!c) return;
    c->name = dup(name);
    c->value = dup(value);
    c->domain = dup(domain);
    c->path = dup(path);
    c->secure = secure;
    c->http_only = http_only;
    c->expires = expires;
    if (!c->name || !c->value || !c->domain || !c->path) {
        n_log(LOG_ERR, "n_cookiejar_add_from_header: no memory");
        cookie_free(c);
        return;
    }
    JAR_WRLOCK(jar);
    N_COOKIE *same = NULL;
    list_foreach(node, jar->cookies) {
        N_COOKIE *o = (N_COOKIE *)node->ptr;
        if (strcmp(o->name, c->name) == 0 && strcasecmp(o->domain, c->domain) == 0) {
            same = o;
            break;
        }
    }
    if (same) {
        std::swap(same->value, c->value);
        std::swap(same->path, c->path);
        same->secure = c->secure;
        same->http_only = c->http_only;
        same->expires = c->expires;
        cookie_free(c);
    } else if (!list_push(jar->cookies, c, cookie_free)) {
        cookie_free(c);
    }
    JAR_UNLOCK(jar);
}

N_STR *n_cookiejar_build_header(N_COOKIE_JAR *jar, const char *domain, const char *path, int is_secure) {
    __n_assert(jar, return NULL);
    __n_assert(domain, return NULL);
    std::string host = lower(domain);
    const bool ip_host = is_ip_literal(host);
    time_t now = time(NULL);
    std::string out;
    JAR_RDLOCK(jar);
    list_foreach(node, jar->cookies) {
        const N_COOKIE *c = (const N_COOKIE *)node->ptr;
        if (!c->name[0] || !c->value) continue;
        if (c->expires > 0 && c->expires < now) continue;
        bool dom_ok;
        if (c->domain[0] == '.')
            /* after a dot only: ".shop.test" is not "evilshop.test"; and an
             * address only when it is the domain itself (".0.0.1" set by a
             * name "a.0.0.1" is not for "10.0.0.1") */
            dom_ok = ip_host ? bare_ip(host) == lower(c->domain + 1) : domain_match(host, lower(c->domain + 1));
        else
            dom_ok = strcasecmp(c->domain, domain) == 0;
        if (!dom_ok) continue;
        if (path && c->path[0] && strncmp(path, c->path, strlen(c->path)) != 0) continue;
        if (c->secure && !is_secure) continue;
        if (!out.empty()) out += "; ";
        out += c->name;
        out += "=";
        out += c->value;
    }
    JAR_UNLOCK(jar);
    if (out.empty()) return NULL;
    N_STR *s = new_nstr(out.size() + 1);
    if (!s) return NULL;
    memcpy(s->data, out.c_str(), out.size() + 1);
    s->written = out.size();
    return s;
}

size_t n_cookiejar_count(N_COOKIE_JAR *jar) {
    if (!jar) return 0;
    JAR_RDLOCK(jar);
    size_t n = jar->cookies->nb_items;
    JAR_UNLOCK(jar);
    return n;
}

size_t n_cookiejar_remove(N_COOKIE_JAR *jar, const char *name, const char *domain, const char *path) {
    if (!jar || !name) return 0;
    size_t removed = 0;
    JAR_WRLOCK(jar);
    LIST_NODE *node = jar->cookies->start;
    while (node) {
        LIST_NODE *next = node->next;
        N_COOKIE *c = (N_COOKIE *)node->ptr;
        if (strcmp(c->name, name) == 0 && (!domain || strcasecmp(c->domain, domain) == 0) &&
            (!path || strcmp(c->path, path) == 0)) {
            N_COOKIE *gone = remove_list_node(jar->cookies, node, N_COOKIE);
            cookie_free(gone);
            removed++;
        }
        node = next;
    }
    JAR_UNLOCK(jar);
    return removed;
}

void n_cookiejar_clear(N_COOKIE_JAR *jar) {
    __n_assert(jar, return);
    JAR_WRLOCK(jar);
    list_empty(jar->cookies);
    JAR_UNLOCK(jar);
}
