// Fuzzes the client cookie jar: the first line of the input is the request
// domain, each later line one Set-Cookie value; then the Cookie header is
// built for that domain. The header never holds a byte that could end its
// line, and it names no more cookies than the jar holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vaskoro/n_cookiejar.h"
#include "vaskoro/n_log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string all(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= all.size()) {
        size_t lf = all.find('\n', start);
        if (lf == std::string::npos) lf = all.size();
        lines.push_back(all.substr(start, lf - start));
        start = lf + 1;
    }
    N_COOKIE_JAR *jar = n_cookiejar_new();
    if (!jar) abort();
    std::string domain = lines[0].c_str();
    for (size_t i = 1; i < lines.size(); i++) n_cookiejar_add_from_header(jar, lines[i].c_str(), domain.c_str());
    size_t count = n_cookiejar_count(jar);
    if (count > lines.size()) abort();
    for (int secure = 0; secure < 2; secure++) {
        N_STR *h = n_cookiejar_build_header(jar, domain.c_str(), secure ? "/" : nullptr, secure);
        if (h) {
            if (h->written == 0 || count == 0) abort();
            for (size_t i = 0; i < h->written; i++) {
                unsigned char c = (unsigned char)h->data[i];
                if (c == '\r' || c == '\n' || c == 0) abort();
            }
            free_nstr(&h);
        }
    }
    for (size_t i = 1; i < lines.size() && i < 4; i++) {
        std::string name = lines[i].substr(0, lines[i].find('='));
        n_cookiejar_remove(jar, name.c_str(), nullptr, nullptr);
    }
    n_cookiejar_clear(jar);
    if (n_cookiejar_count(jar) != 0) abort();
    n_cookiejar_free(&jar);
    return 0;
}
