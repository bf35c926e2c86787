/* A command line made from fuzz input: the program name, then one argument
 * per NUL-separated piece of the bytes (a trailing piece counts even when
 * empty input gives none). The strings live as long as the record. */
#ifndef VASKORO_FUZZ_ARGV_H
#define VASKORO_FUZZ_ARGV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzArgv {
    std::vector<std::string> pieces;
    std::vector<const char *> argv;

    FuzzArgv(const uint8_t *data, size_t size, const char *program) : pieces(1, program) {
        std::string cur;
        for (size_t i = 0; i < size; i++) {
            if (data[i] == 0) {
                pieces.push_back(cur);
                cur.clear();
            } else {
                cur.push_back((char)data[i]);
            }
        }
        if (size > 0) pieces.push_back(cur);
        for (const std::string &p : pieces) argv.push_back(p.c_str());
    }
};

#endif
