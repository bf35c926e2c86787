/* The DNS query reader and A answer: questions read from exact bytes, the
 * answer's every byte, the refusals, and dig asking a responder made of the
 * two functions on a loopback UDP socket. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tool_run.h"
#include "vaskoro/n_dns.h"

namespace {

using Bytes = std::vector<unsigned char>;

/* A query with one question: header (ID, flags, QDCOUNT qd), the labels of
 * name, QTYPE, QCLASS IN. */
Bytes query(uint16_t id, uint16_t flags, const std::string &name, uint16_t qtype, uint16_t qd = 1) {
    Bytes q = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), static_cast<unsigned char>(flags >> 8),
               static_cast<unsigned char>(flags), static_cast<unsigned char>(qd >> 8), static_cast<unsigned char>(qd),
               0, 0, 0, 0, 0, 0};
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        q.push_back(static_cast<unsigned char>(dot - start));
        q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    q.push_back(0);
    q.insert(q.end(), {static_cast<unsigned char>(qtype >> 8), static_cast<unsigned char>(qtype), 0, 1});
    return q;
}

const unsigned char ADDR[4] = {192, 0, 2, 7};

/* Answers one query on a UDP socket bound to 127.0.0.1 with the two
 * functions, then ends; the test joins it. */
class OneShotResponder {
  public:
    OneShotResponder() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t al = sizeof(a);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &al) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotResponder() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    uint16_t port() const { return port_; }
    void join() { thread_.join(); }
    /* What the responder read (valid once joined). */
    std::string qname;
    uint16_t qtype = 0;
    int answered = -1;

  private:
    void serve() {
        if (!port_) return;
        pollfd p{fd_, POLLIN, 0};
        /* far above the time dig needs; the test fails rather than hangs */
        if (poll(&p, 1, 60000) != 1) return;
        unsigned char in[1500], out[1500];
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        ssize_t n = recvfrom(fd_, in, sizeof(in), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n <= 0) return;
        char name[256];
        if (n_dns_parse_query(in, static_cast<size_t>(n), nullptr, name, sizeof(name), &qtype) != 0) return;
        qname = name;
        answered = n_dns_build_a_response(in, static_cast<size_t>(n), ADDR, 300, out, sizeof(out));
        if (answered > 0) sendto(fd_, out, static_cast<size_t>(answered), 0, reinterpret_cast<sockaddr *>(&from), fl);
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST(DnsQuery, ReadsTheFirstQuestion) {
    Bytes q = query(0xBEEF, 0x0100, "Api.Shop.Test", 1);
    ASSERT_EQ(q.size(), 31u);
    uint16_t id = 0, qtype = 0;
    char name[64];
    ASSERT_EQ(n_dns_parse_query(q.data(), q.size(), &id, name, sizeof(name), &qtype), 0);
    EXPECT_EQ(id, 0xBEEF);
    EXPECT_STREQ(name, "api.shop.test");
    EXPECT_EQ(qtype, 1);
    /* every output is optional */
    EXPECT_EQ(n_dns_parse_query(q.data(), q.size(), nullptr, nullptr, 0, nullptr), 0);
    /* the root name is the empty text */
    Bytes root = query(1, 0, "", 2);
    ASSERT_EQ(n_dns_parse_query(root.data(), root.size(), nullptr, name, sizeof(name), &qtype), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(qtype, 2);
    /* a name that just fits with its NUL */
    EXPECT_EQ(n_dns_parse_query(q.data(), q.size(), nullptr, name, 14, nullptr), 0);
}

TEST(DnsQuery, MalformedQueriesAreRefused) {
    Bytes good = query(7, 0x0100, "Api.Shop.Test", 1);
    char name[64] = "untouched";
    struct Case {
        const char *what;
        Bytes msg;
        size_t qname_sz;
    };
    Bytes pointer = good;
    pointer.resize(12);
    pointer.insert(pointer.end(), {3, 'a', 'p', 'i', 0xC0, 0x0C, 0, 1, 0, 1});
    Bytes qd0 = query(7, 0x0100, "a.test", 1, 0);
    Bytes cut_qtype = good;
    cut_qtype.resize(good.size() - 3);
    Bytes cut_qclass = good;
    cut_qclass.resize(good.size() - 1);
    Bytes label64 = query(7, 0, std::string(64, 'x'), 1);
    Bytes label_past_end = good;
    label_past_end.resize(14);
    Bytes no_zero = good;
    no_zero.resize(good.size() - 5);
    Bytes short_header(good.begin(), good.begin() + 11);
    const Case cases[] = {
        {"compression pointer", pointer, sizeof(name)},
        {"QDCOUNT 0", qd0, sizeof(name)},
        {"cut inside QTYPE", cut_qtype, sizeof(name)},
        {"cut inside QCLASS", cut_qclass, sizeof(name)},
        {"label of 64", label64, sizeof(name)},
        {"label past the end", label_past_end, sizeof(name)},
        {"no zero byte", no_zero, sizeof(name)},
        {"shorter than the header", short_header, sizeof(name)},
        {"qname_sz equal to the name's length", good, 13},
        {"qname_sz 0", good, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(n_dns_parse_query(c.msg.data(), c.msg.size(), nullptr, name, c.qname_sz, nullptr), -1) << c.what;
        EXPECT_STREQ(name, "untouched") << c.what;
    }
    Bytes label63 = query(7, 0, std::string(63, 'x'), 1);
    EXPECT_EQ(n_dns_parse_query(label63.data(), label63.size(), nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(n_dns_parse_query(nullptr, 31, nullptr, nullptr, 0, nullptr), -1);
}

TEST(DnsAnswer, EveryByteOfTheAnswer) {
    Bytes q = query(0x1234, 0x0100, "example.com", 1);
    ASSERT_EQ(q.size(), 29u);
    q.insert(q.end(), {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0}); /* an EDNS record after the question */
    q[11] = 1;                                                /* ARCOUNT 1 */
    unsigned char out[64];
    ASSERT_EQ(n_dns_build_a_response(q.data(), q.size(), ADDR, 0x01020304, out, sizeof(out)), 45);
    const Bytes want = {0x12, 0x34, 0x85, 0x80, 0, 1, 0, 1, 0, 0, 0, 0,
                        7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1,
                        0xC0, 0x0C, 0, 1, 0, 1, 1, 2, 3, 4, 0, 4, 192, 0, 2, 7};
    EXPECT_EQ(Bytes(out, out + 45), want);
}

TEST(DnsAnswer, FlagsAndTypes) {
    unsigned char out[64];
    /* Opcode 2 is kept; TC cleared; RD clear stays clear */
    Bytes status = query(1, 0x1200, "a.test", 1);
    ASSERT_GT(n_dns_build_a_response(status.data(), status.size(), ADDR, 60, out, sizeof(out)), 0);
    EXPECT_EQ(out[2], 0x94);
    EXPECT_EQ(out[3], 0x80);
    /* a query's RCODE and Z bits do not leak into the answer */
    Bytes odd = query(1, 0x017F, "a.test", 1);
    ASSERT_GT(n_dns_build_a_response(odd.data(), odd.size(), ADDR, 60, out, sizeof(out)), 0);
    EXPECT_EQ(out[2], 0x85);
    EXPECT_EQ(out[3], 0x80);
    /* an AAAA question still gets an A record, its question kept */
    Bytes aaaa = query(9, 0x0100, "a.test", 28);
    int n = n_dns_build_a_response(aaaa.data(), aaaa.size(), ADDR, 60, out, sizeof(out));
    ASSERT_EQ(n, static_cast<int>(aaaa.size()) + 16);
    EXPECT_EQ(out[aaaa.size() - 3], 28);
    EXPECT_EQ(out[aaaa.size() + 3], 1);
}

TEST(DnsAnswer, ShortBuffersAndBadQueriesWriteNothing) {
    Bytes q = query(0x1234, 0x0100, "example.com", 1);
    unsigned char out[64];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(n_dns_build_a_response(q.data(), q.size(), ADDR, 300, out, 44), -1);
    for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
    Bytes header_only(q.begin(), q.begin() + 12);
    Bytes cut = q;
    cut.resize(q.size() - 1);
    Bytes pointer(q.begin(), q.begin() + 12);
    pointer.insert(pointer.end(), {0xC0, 0x0C, 0, 1, 0, 1});
    for (const Bytes &bad : {header_only, cut, pointer}) {
        EXPECT_EQ(n_dns_build_a_response(bad.data(), bad.size(), ADDR, 300, out, sizeof(out)), -1);
        for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
    }
}

/* What the reader refuses is never answered: a label holding "." or NUL
 * (joined with dots it would read as another name, or end it early), an
 * answer fed back in, a second question, a name over 255 bytes on the wire.
 * The name at 255 bytes is still taken by both. */
TEST(DnsAnswer, OnlyWhatTheReaderTakesIsAnswered) {
    auto with_label = [](const std::string &label) {
        Bytes q = query(5, 0x0100, "", 1);
        q.resize(12);
        q.push_back(static_cast<unsigned char>(label.size()));
        q.insert(q.end(), label.begin(), label.end());
        q.insert(q.end(), {4, 't', 'e', 's', 't', 0, 0, 1, 0, 1});
        return q;
    };
    /* 4 labels of 63 and one of 1: 4 * 64 + 2 + the root's zero = 259 */
    std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
    std::string at_cap = long_name + std::string(61, 'd');    /* 3 * 64 + 62 + 1 = 255 on the wire */
    std::string past_cap = long_name + std::string(62, 'd');  /* 256 */
    struct Case {
        const char *what;
        Bytes msg;
        int taken;
    };
    const Case cases[] = {
        {"plain", query(5, 0x0100, "a.test", 1), 1},
        {"label holding a dot", with_label("evil.example"), 0},
        {"label holding NUL", with_label(std::string("a\0b", 3)), 0},
        {"an answer (QR set)", query(5, 0x8100, "a.test", 1), 0},
        {"two questions", query(5, 0x0100, "a.test", 1, 2), 0},
        {"name of 255 bytes", query(5, 0x0100, at_cap, 1), 1},
        {"name of 256 bytes", query(5, 0x0100, past_cap, 1), 0},
    };
    for (const Case &c : cases) {
        char name[512];
        unsigned char out[512];
        memset(out, 0xEE, sizeof(out));
        int parsed = n_dns_parse_query(c.msg.data(), c.msg.size(), nullptr, name, sizeof(name), nullptr);
        int n = n_dns_build_a_response(c.msg.data(), c.msg.size(), ADDR, 60, out, sizeof(out));
        EXPECT_EQ(parsed, c.taken ? 0 : -1) << c.what;
        if (c.taken) {
            EXPECT_EQ(n, static_cast<int>(c.msg.size()) + 16) << c.what;
        } else {
            EXPECT_EQ(n, -1) << c.what;
            for (unsigned char b : out) ASSERT_EQ(b, 0xEE) << c.what;
        }
    }
}

TEST(DnsAnswer, DigGetsTheAnswer) {
    OneShotResponder responder;
    ASSERT_NE(responder.port(), 0);
    ToolResult r = run_tool({"dig", "@127.0.0.1", "-p", std::to_string(responder.port()), "Api.Shop.Test", "A",
                             "+tries=1", "+time=60"});
    responder.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(responder.qname, "api.shop.test");
    EXPECT_EQ(responder.qtype, 1);
    EXPECT_NE(r.out.find("status: NOERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("flags: qr aa rd ra;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ANSWER: 1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ADDITIONAL: 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Api.Shop.Test.\t\t300\tIN\tA\t192.0.2.7"), std::string::npos) << r.out;
}
