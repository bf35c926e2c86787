/* The client cookie jar: the fields a Set-Cookie value stores, replacement
 * by identity, domain and path matching by table (a Domain attribute only
 * for the request's own domain or a parent with an inner dot, suffixes only
 * after a dot), Max-Age at and below zero, values that store nothing, and
 * four threads adding and building at once. */
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_cookiejar.h"

namespace {

/* A jar freed with the object. */
struct Jar {
    Jar() : j(n_cookiejar_new()) {}
    ~Jar() { n_cookiejar_free(&j); }
    /* The Cookie value for the request, "<none>" for NULL. */
    std::string header(const char *domain, const char *path = "/", int secure = 1) {
        N_STR *h = n_cookiejar_build_header(j, domain, path, secure);
        std::string s = h ? std::string(h->data, h->written) : "<none>";
        free_nstr(&h);
        return s;
    }
    N_COOKIE *first() { return j->cookies->start ? (N_COOKIE *)j->cookies->start->ptr : nullptr; }
    N_COOKIE_JAR *j;
};

TEST(CookieJar, SetCookieStoresItsFieldsAndReplacesByIdentity) {
    Jar jar;
    ASSERT_NE(nullptr, jar.j);
    time_t before = time(NULL);
    n_cookiejar_add_from_header(jar.j, "sid=abc; Path=/app; Secure; HttpOnly; Max-Age=60", "shop.test");
    time_t after = time(NULL);
    ASSERT_EQ(1u, n_cookiejar_count(jar.j));
    N_COOKIE *c = jar.first();
    EXPECT_STREQ("sid", c->name);
    EXPECT_STREQ("abc", c->value);
    EXPECT_STREQ("shop.test", c->domain);
    EXPECT_STREQ("/app", c->path);
    EXPECT_EQ(1, c->secure);
    EXPECT_EQ(1, c->http_only);
    EXPECT_GE(c->expires, before + 60);
    EXPECT_LE(c->expires, after + 60);
    n_cookiejar_add_from_header(jar.j, "sid=def", "SHOP.test");
    EXPECT_EQ(1u, n_cookiejar_count(jar.j));
    EXPECT_STREQ("def", jar.first()->value);
    EXPECT_STREQ("/", jar.first()->path);
    EXPECT_EQ(0, jar.first()->secure);
    EXPECT_EQ(0, jar.first()->expires);
    /* another name keeps the insertion order */
    n_cookiejar_add_from_header(jar.j, "  lang=en", "shop.test");
    EXPECT_EQ("sid=def; lang=en", jar.header("shop.test"));
    EXPECT_EQ(1u, n_cookiejar_remove(jar.j, "sid", "SHOP.TEST", nullptr));
    EXPECT_EQ(0u, n_cookiejar_remove(jar.j, "lang", nullptr, "/other"));
    EXPECT_EQ("lang=en", jar.header("shop.test"));
    n_cookiejar_clear(jar.j);
    EXPECT_EQ(0u, n_cookiejar_count(jar.j));
    EXPECT_EQ("<none>", jar.header("shop.test"));
}

TEST(CookieJar, DomainAndPathMatchingByTable) {
    struct Case {
        const char *set_cookie, *from, *domain, *path;
        int secure;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"a=1; Domain=.shop.test", "shop.test", "shop.test", "/", 1, true},
        {"a=1; Domain=.shop.test", "shop.test", "a.shop.test", "/", 1, true},
        {"a=1; Domain=.shop.test", "shop.test", "evilshop.test", "/", 1, false},
        {"a=1; Domain=shop.test", "a.shop.test", "b.shop.test", "/", 1, true},
        {"a=1", "shop.test", "a.shop.test", "/", 1, false},
        {"a=1", "shop.test", "SHOP.TEST", "/", 1, true},
        {"a=1; Path=/app", "shop.test", "shop.test", "/app/x", 1, true},
        {"a=1; Path=/app", "shop.test", "shop.test", "/apple", 1, true},
        {"a=1; Path=/app", "shop.test", "shop.test", "/ap", 1, false},
        {"a=1; Path=/app", "shop.test", "shop.test", nullptr, 1, true},
        {"a=1; Secure", "shop.test", "shop.test", "/", 0, false},
        {"a=1; Secure", "shop.test", "shop.test", "/", 1, true},
        {"a=1; Max-Age=0", "shop.test", "shop.test", "/", 1, false},
        {"a=1; Max-Age=-1", "shop.test", "shop.test", "/", 1, false},
        {"a=1; Max-Age=-99999999999999999999999", "shop.test", "shop.test", "/", 1, false},
        {"a=1; Max-Age=99999999999999999999999", "shop.test", "shop.test", "/", 1, true},
        {"a=1; Max-Age=soon", "shop.test", "shop.test", "/", 1, true},
        {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "shop.test", "shop.test", "/", 1, true},
        /* an address has no parent domains: its cookies are its own */
        {"a=1", "127.0.0.1", "127.0.0.1", "/", 1, true},
        {"a=1; Domain=127.0.0.1", "127.0.0.1", "127.0.0.1", "/", 1, true},
        {"a=1; Domain=127.0.0.1", "127.0.0.1", "x.127.0.0.1", "/", 1, false},
        {"a=1; Domain=::1", "::1", "::1", "/", 1, true},
        {"a=1; Domain=::1", "[::1]", "[::1]", "/", 1, true},
        /* a name ending in address-like labels may set them, but no address
         * takes that cookie */
        {"a=1; Domain=0.0.1", "x.0.0.1", "y.0.0.1", "/", 1, true},
        {"a=1; Domain=0.0.1", "x.0.0.1", "10.0.0.1", "/", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.set_cookie) + " from " + c.from + " for " + c.domain + (c.path ? c.path : "(any)"));
        Jar jar;
        n_cookiejar_add_from_header(jar.j, c.set_cookie, c.from);
        ASSERT_EQ(1u, n_cookiejar_count(jar.j)); /* expired ones still count */
        EXPECT_EQ(c.sent ? "a=1" : "<none>", jar.header(c.domain, c.path, c.secure));
    }
    Jar jar;
    n_cookiejar_add_from_header(jar.j, "a=1; Max-Age=0", "h.test");
    EXPECT_EQ(1, jar.first()->expires);
}

TEST(CookieJar, ValuesThatStoreNothing) {
    struct Case {
        const char *set_cookie, *from;
    };
    const std::vector<Case> cases = {
        {"flag", "shop.test"},
        {"a=1; Domain=other.test", "shop.test"},
        {"a=1; Domain=.test", "shop.test"},
        {"a=1; Domain=test", "shop.test"},
        {"a=1; Domain=hop.test", "shop.test"},
        {"a=1; Domain=a.shop.test", "shop.test"},
        {"a=x\ry", "shop.test"},
        {"a\n=1", "shop.test"},
        {"a=1; Domain=0.0.1", "127.0.0.1"},
        {"a=1; Domain=.0.0.1", "127.0.0.1"},
        {"a=1; Domain=0.1", "127.0.0.1"},
        {"a=1; Domain=1", "::1"},
        {"a=1; Domain=127.0.0.2", "127.0.0.1"},
    };
    Jar jar;
    for (const Case &c : cases) n_cookiejar_add_from_header(jar.j, c.set_cookie, c.from);
    n_cookiejar_add_from_header(jar.j, nullptr, "shop.test");
    n_cookiejar_add_from_header(jar.j, "a=1", nullptr);
    EXPECT_EQ(0u, n_cookiejar_count(jar.j));
    /* nothing from 127.0.0.1 reaches another address */
    EXPECT_EQ("<none>", jar.header("10.0.0.1"));
    /* a one-label host may set its own name */
    n_cookiejar_add_from_header(jar.j, "a=1; Domain=localhost", "localhost");
    EXPECT_EQ("a=1", jar.header("localhost"));
    EXPECT_EQ(nullptr, n_cookiejar_build_header(nullptr, "h", "/", 1));
    EXPECT_EQ(0u, n_cookiejar_count(nullptr));
}

TEST(CookieJarThreads, FourThreadsAddAndBuildAtOnce) {
    Jar jar;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&jar, t] {
            for (int i = 0; i < 200; i++) {
                std::string v = "c" + std::to_string(t) + "_" + std::to_string(i % 20) + "=" + std::to_string(i);
                n_cookiejar_add_from_header(jar.j, v.c_str(), "shop.test");
                N_STR *h = n_cookiejar_build_header(jar.j, "shop.test", "/", 0);
                EXPECT_NE(nullptr, h);
                free_nstr(&h);
                if (i % 50 == 49) n_cookiejar_remove(jar.j, ("c" + std::to_string(t) + "_0").c_str(), nullptr, nullptr);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    /* each thread's 20 names, less the one each removed last */
    EXPECT_EQ(4u * 19u, n_cookiejar_count(jar.j));
}

}  // namespace
