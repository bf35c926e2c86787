/* Compressed strings: N_STR in, N_STR out, with a 4-byte big-endian size
 * header that bounds what the receiver accepts (it is never reserved ahead:
 * the output grows with what decodes). zlib streams and raw LZ4 blocks,
 * one-shot in both directions, no shared state (safe from any thread). */
#include "vaskoro/n_zlib.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <lz4.h>
#include <zlib.h>

#include "vaskoro/n_byteorder.h"
#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

namespace {

constexpr size_t N_ZIP_HEADER = 4;
/* The first size of an inflated string's buffer (or four times the
 * compressed bytes, when more), doubled as inflating fills it. */
constexpr size_t N_ZIP_FIRST_STEP = 65536;
/* An LZ4 block's largest expansion: a match of n bytes costs at least one
 * byte per 255 of its length, so no block decodes to more than 255 times
 * its size (the literals of the last sequence expand by less). */
constexpr size_t N_LZ4_MAX_RATIO = 255;

/* The argument checks CompressData and UncompressData share: zlib counts in
 * uInt, so nothing larger may be handed to one call. */
int block_args_ok(const unsigned char *abSrc, size_t nLenSrc, const unsigned char *abDst,
                  size_t nLenDst) {
    __n_assert(abSrc, return FALSE);
    __n_assert(abDst, return FALSE);
    if (nLenSrc == 0) {
        n_log(LOG_ERR, "nLenSrc == 0");
        return FALSE;
    }
    if (nLenDst == 0) {
        n_log(LOG_ERR, "nLenDst == 0");
        return FALSE;
    }
    if (nLenSrc > UINT_MAX) {
        n_log(LOG_ERR, "nLenSrc is bigger than UINT_MAX");
        return FALSE;
    }
    if (nLenDst > UINT_MAX) {
        n_log(LOG_ERR, "nLenDst is bigger than UINT_MAX");
        return FALSE;
    }
    return TRUE;
}

/* A whole buffer through zlib in one call, deflating or inflating. Returns
 * the bytes written, 0 on any failure (logged). One call with all the room
 * there is: anything short of the stream's end (no room left, input cut off,
 * corrupt data) is a failure, so a caller never mistakes a truncated payload
 * for the whole one. */
size_t zlib_one_shot(unsigned char *abSrc, size_t nLenSrc, unsigned char *abDst, size_t nLenDst,
                     bool deflating) {
    if (!block_args_ok(abSrc, nLenSrc, abDst, nLenDst)) return 0;

    z_stream zInfo{};
    zInfo.next_in = abSrc;
    zInfo.avail_in = static_cast<uInt>(nLenSrc);
    zInfo.next_out = abDst;
    zInfo.avail_out = static_cast<uInt>(nLenDst);
    auto log_failure = [&](int rc) {
        n_log(LOG_ERR, "%s on string %p size %zu", zError(rc), static_cast<void *>(abSrc), nLenSrc);
    };

    int rc = deflating ? deflateInit(&zInfo, Z_DEFAULT_COMPRESSION) : inflateInit(&zInfo);
    if (rc != Z_OK) {
        log_failure(rc);
        return 0;
    }
    rc = deflating ? deflate(&zInfo, Z_FINISH) : inflate(&zInfo, Z_FINISH);
    size_t result = 0;
    if (rc == Z_STREAM_END) {
        result = zInfo.total_out;
    } else {
        log_failure(rc);
    }
    if (deflating)
        deflateEnd(&zInfo);
    else
        inflateEnd(&zInfo);
    return result;
}

/* The checks zip_nstr, unzip_nstr and zip4_nstr open with: a string that
 * exists and holds something. */
int filled_src_ok(const N_STR *src) {
    __n_assert(src, return FALSE);
    __n_assert(src->data, return FALSE);
    if (src->length == 0) {
        n_log(LOG_ERR, "length of src == 0");
        return FALSE;
    }
    if (src->written == 0) {
        n_log(LOG_ERR, "written of src == 0");
        return FALSE;
    }
    return TRUE;
}

/* A fresh N_STR of the given capacity, through the library's null guards. */
N_STR *new_result(size_t capacity, const char *what) {
    N_STR *result = new_nstr(capacity);
    if (!result) {
        n_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", what, __LINE__, __FILE__);
        return NULL;
    }
    if (!result->data) {
        n_log(LOG_DEBUG, "if( !(%s->data) ) assert at line %d of %s", what, __LINE__, __FILE__);
        free_nstr(&result);
        return NULL;
    }
    return result;
}

}  // namespace

size_t GetMaxCompressedLen(size_t nLenSrc) {
    /* deflate falls back to stored blocks of at most 16 KiB, 5 bytes of
     * overhead each, plus the 2-byte zlib header and 4-byte checksum. */
    return nLenSrc + ((nLenSrc + 16383) >> 14) * 5 + 6;
}

size_t CompressData(unsigned char *abSrc, size_t nLenSrc, unsigned char *abDst, size_t nLenDst) {
    return zlib_one_shot(abSrc, nLenSrc, abDst, nLenDst, true);
}

size_t UncompressData(unsigned char *abSrc, size_t nLenSrc, unsigned char *abDst, size_t nLenDst) {
    return zlib_one_shot(abSrc, nLenSrc, abDst, nLenDst, false);
}

N_STR *zip_nstr(N_STR *src) {
    if (!filled_src_ok(src)) return NULL;
    if (src->length > UINT_MAX) {
        n_log(LOG_ERR, "length of src > UINT_MAX");
        return NULL;
    }
    if (src->written > UINT_MAX) {
        n_log(LOG_ERR, "written of src > UINT_MAX");
        return NULL;
    }

    const size_t room = GetMaxCompressedLen(src->length);
    N_STR *zipped = new_result(room + N_ZIP_HEADER, "zipped");
    if (!zipped) return NULL;

    n_put_be32(zipped->data, static_cast<uint32_t>(src->length));
    const size_t compressed =
        CompressData(reinterpret_cast<unsigned char *>(src->data), src->written,
                     reinterpret_cast<unsigned char *>(zipped->data) + N_ZIP_HEADER, room);
    if (compressed == 0) {
        free_nstr(&zipped);
        n_log(LOG_ERR, "unable to zip string %p  %zu/%zu bytes", static_cast<void *>(src->data),
              src->written, src->length);
        return NULL;
    }
    zipped->written = compressed + N_ZIP_HEADER;
    n_log(LOG_DEBUG, "zip :%zu original: %zu", zipped->written, src->length);
    return zipped;
}

N_STR *unzip_nstr(N_STR *src) {
    if (!filled_src_ok(src)) return NULL;
    if (src->written < N_ZIP_HEADER) {
        n_log(LOG_ERR, "compressed data too short");
        return NULL;
    }
    const uint32_t original = n_get_be32(src->data);
    if (original == 0) {
        n_log(LOG_ERR, "original_size == 0");
        return NULL;
    }
    if (original > N_ZIP_MAX_ORIGINAL_SIZE) {
        n_log(LOG_ERR, "decompressed size too large: %u", original);
        return NULL;
    }
    const size_t compressed = src->written - N_ZIP_HEADER;
    if (compressed == 0) {
        n_log(LOG_ERR, "nLenSrc == 0");
        return NULL;
    }
    if (compressed > UINT_MAX) {
        n_log(LOG_ERR, "nLenSrc is bigger than UINT_MAX");
        return NULL;
    }

    /* The header is the sender's word (its buffer's size, often more than it
     * filled): the output grows with what really inflates, up to that size,
     * instead of reserving it before a byte was inflated. */
    size_t cap = std::min<size_t>(original, std::max<size_t>(N_ZIP_FIRST_STEP, compressed * 4));
    N_STR *unzipped = new_result(cap, "unzipped");
    if (!unzipped) return NULL;

    z_stream zInfo{};
    zInfo.next_in = reinterpret_cast<unsigned char *>(src->data) + N_ZIP_HEADER;
    zInfo.avail_in = static_cast<uInt>(compressed);
    int rc = inflateInit(&zInfo);
    bool done = false;
    if (rc == Z_OK) {
        for (;;) {
            zInfo.next_out = reinterpret_cast<unsigned char *>(unzipped->data) + zInfo.total_out;
            zInfo.avail_out = static_cast<uInt>(cap - zInfo.total_out);
            rc = inflate(&zInfo, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                done = true;
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) break;
            if (zInfo.avail_out != 0) {
                /* room left, yet no end: the input stopped short */
                if (zInfo.avail_in == 0) {
                    rc = Z_BUF_ERROR;
                    break;
                }
                continue;
            }
            if (cap == original) {
                /* more than the header allowed: as a one-shot inflate into
                 * `original` bytes would, a failure */
                rc = Z_BUF_ERROR;
                break;
            }
            const size_t grown = std::min<size_t>((size_t)original, cap * 2);
            /* the terminator's byte comes with the capacity, as new_nstr makes it */
            char *more = static_cast<char *>(realloc(unzipped->data, grown + 1));
            if (!more) {
                n_log(LOG_ERR, "could not grow the unzipped string to %zu bytes", grown);
                rc = Z_MEM_ERROR;
                break;
            }
            unzipped->data = more;
            unzipped->length = cap = grown;
        }
        inflateEnd(&zInfo);
    }
    if (!done) {
        n_log(LOG_ERR, "%s on string %p size %zu", zError(rc), static_cast<void *>(src->data), compressed);
        n_log(LOG_ERR, "unable to unzip string %p  %zu/%zu bytes", static_cast<void *>(unzipped->data),
              (size_t)zInfo.total_out, unzipped->length);
        free_nstr(&unzipped);
        return NULL;
    }
    unzipped->written = zInfo.total_out;
    /* inflate stops at the stream's end, but the terminator is this
     * function's promise, not the allocation's: set it here. */
    unzipped->data[unzipped->written] = '\0';
    n_log(LOG_DEBUG, "Size: zip: %zu => unzip :%zu original:%u", src->written, unzipped->written,
          original);
    return unzipped;
}

N_STR *zip4_nstr(N_STR *src) {
    if (!filled_src_ok(src)) return NULL;
    if (src->written > INT_MAX) {
        n_log(LOG_ERR, "written of src > INT_MAX");
        return NULL;
    }

    const int written = static_cast<int>(src->written);
    const int bound = LZ4_compressBound(written);
    if (bound <= 0) {
        n_log(LOG_ERR, "LZ4_compressBound(%d) failed", written);
        return NULL;
    }
    N_STR *zipped = new_result(static_cast<size_t>(bound) + N_ZIP_HEADER, "zipped");
    if (!zipped) return NULL;

    n_put_be32(zipped->data, static_cast<uint32_t>(src->written));
    const int block = LZ4_compress_default(src->data, zipped->data + N_ZIP_HEADER, written, bound);
    if (block <= 0) {
        n_log(LOG_ERR, "LZ4_compress_default failed (src=%d bytes)", written);
        free_nstr(&zipped);
        return NULL;
    }
    zipped->written = static_cast<size_t>(block) + N_ZIP_HEADER;
    n_log(LOG_DEBUG, "lz4 zip: %d -> %zu (header incl.)", written, zipped->written);
    return zipped;
}

N_STR *unzip4_nstr(N_STR *src) {
    __n_assert(src, return NULL);
    __n_assert(src->data, return NULL);
    if (src->written < N_ZIP_HEADER) {
        n_log(LOG_ERR, "compressed data too short (%zu bytes)", src->written);
        return NULL;
    }
    const uint32_t original = n_get_be32(src->data);
    if (original == 0) {
        n_log(LOG_ERR, "lz4 frame declares original_size == 0");
        return NULL;
    }
    if (original > N_ZIP_MAX_ORIGINAL_SIZE) {
        n_log(LOG_ERR, "lz4 frame declares absurd original_size %u", original);
        return NULL;
    }

    const size_t payload = src->written - N_ZIP_HEADER;
    if (payload > INT_MAX) {
        n_log(LOG_ERR, "compressed payload > INT_MAX");
        return NULL;
    }
    /* A block cannot decode to more than N_LZ4_MAX_RATIO times its size: a
     * header claiming more is only the sender's word, and reserving it would
     * let a few bytes hold hundreds of megabytes. */
    const size_t room = std::min<size_t>(original, payload * N_LZ4_MAX_RATIO);
    if (room == 0) {
        n_log(LOG_ERR, "LZ4_decompress_safe failed (compressed=%zu, original=%u)", payload, original);
        return NULL;
    }
    N_STR *unzipped = new_result(room, "unzipped");
    if (!unzipped) return NULL;
    /* The safe decoder never writes past `room` bytes nor reads past the
     * payload, whatever the block claims. */
    const int rc = LZ4_decompress_safe(src->data + N_ZIP_HEADER, unzipped->data,
                                       static_cast<int>(payload), static_cast<int>(room));
    if (rc < 0) {
        n_log(LOG_ERR, "LZ4_decompress_safe failed (compressed=%zu, original=%u)", payload,
              original);
        free_nstr(&unzipped);
        return NULL;
    }
    unzipped->written = static_cast<size_t>(rc);
    /* The decoder copies in wide strides and may leave bytes of its last copy
     * after the count it returns (never past `original`): a block that decodes
     * short of the header would otherwise read on into that debris. */
    unzipped->data[unzipped->written] = '\0';
    n_log(LOG_DEBUG, "lz4 unzip: %zu -> %zu (original=%u)", payload, unzipped->written, original);
    return unzipped;
}
