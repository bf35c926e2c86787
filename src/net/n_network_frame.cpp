/* The payload side of a frame, shared by the threaded engine and the
 * reactor so both choose compression and restore payloads the same way. */
#include "vaskoro/n_network_frame.h"

#include "vaskoro/n_network.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_zlib.h"

uint32_t netw_frame_compress(int compress_mode, N_STR **payload) {
    N_STR *msg = *payload;
    if (compress_mode == NETW_COMPRESS_NONE || msg->written < NETW_COMPRESS_MIN_SIZE) return 0;
    uint32_t flag;
    N_STR *zipped;
    if (compress_mode == NETW_COMPRESS_LZ4) {
        zipped = zip4_nstr(msg);
        flag = NETW_COMPRESSED_LZ4;
    } else {
        zipped = zip_nstr(msg);
        flag = NETW_COMPRESSED_ZLIB;
    }
    if (zipped && zipped->written != 0 &&
        (unsigned long long)msg->written * 90ULL >= (unsigned long long)zipped->written * 100ULL) {
        free_nstr(payload);
        *payload = zipped;
        return flag;
    }
    if (zipped) free_nstr(&zipped);
    return 0;
}

int netw_frame_decompress(uint32_t state, N_STR **payload, const char **codec) {
    if (!(state & (NETW_COMPRESSED_LZ4 | NETW_COMPRESSED_ZLIB))) return TRUE;
    bool lz4 = (state & NETW_COMPRESSED_LZ4) != 0;
    N_STR *plain = lz4 ? unzip4_nstr(*payload) : unzip_nstr(*payload);
    free_nstr(payload);
    *payload = plain;
    if (plain) return TRUE;
    if (codec) *codec = lz4 ? "lz4" : "zlib";
    return FALSE;
}
