/* A small sha256sum made of n_sha256_file, for the timed comparison in
 * bench/sha256_file.sh: prints "<digest>  <path>" for each file named and
 * exits 1 when any could not be hashed. Links only the core library. */
#include <cstdio>

#include "vaskoro/n_sha256.h"

int main(int argc, char **argv) {
    int status = 0;
    for (int i = 1; i < argc; i++) {
        unsigned char digest[N_SHA256_DIGEST_LEN];
        char hex[N_SHA256_HEX_SIZE];
        if (n_sha256_file(argv[i], digest) != 0) {
            std::fprintf(stderr, "sha256_file_tool: %s: cannot hash\n", argv[i]);
            status = 1;
            continue;
        }
        n_sha256_hex(digest, hex);
        std::printf("%s  %s\n", hex, argv[i]);
    }
    return status;
}
