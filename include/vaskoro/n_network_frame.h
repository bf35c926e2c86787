/* Vaskoro network engine: the payload side of a frame that the threaded
 * engine and the reactor share: when and how a payload is compressed before
 * framing, and how a received compressed payload is restored. */
#ifndef VASKORO_N_NETWORK_FRAME_H
#define VASKORO_N_NETWORK_FRAME_H

#include <stdint.h>

#include "vaskoro/n_str.h"

/* Compresses *payload for sending under compress_mode (NETW_COMPRESS_ZLIB,
 * NETW_COMPRESS_LZ4) when it has at least NETW_COMPRESS_MIN_SIZE bytes and
 * the result saves at least 10 %: *payload is then replaced (the old one
 * freed) and the codec's state-word flag returned. Otherwise 0 and *payload
 * unchanged. Cannot fail. */
uint32_t netw_frame_compress(int compress_mode, N_STR **payload);

/* Restores a received payload whose state word carries a compression flag
 * (LZ4 checked first): TRUE with *payload replaced, or unchanged when state
 * has no flag. FALSE when it does not decompress: *payload is freed and NULL,
 * *codec ("lz4" / "zlib") names the codec for the caller's log line. */
int netw_frame_decompress(uint32_t state, N_STR **payload, const char **codec);

#endif
