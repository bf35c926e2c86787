/* ICC profile extraction: one walk per image format over a buffer (JPEG
 * markers, PNG and WebP chunks, the TIFF directory), each length checked
 * against the bytes left before it is followed; a file is read by seeking
 * (TIFF) or through a head that grows while the walk runs out of data. */
#include "vaskoro/n_icc.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_tiff.h"

/* Inflate room of a PNG profile at first; it doubles up to N_ICC_MAX_SIZE. */
static const size_t ICC_INFLATE_FIRST = 64u << 10;
/* Most input handed to zlib at once (its counters are 32-bit). */
static const size_t ICC_INFLATE_SLICE = 1u << 30;
/* Head of a file read at first, and the most it grows to (fourfold steps). */
static const size_t ICC_HEAD_FIRST = 256u << 10;
static const size_t ICC_HEAD_MAX = 17u << 20;
static const int ICC_HEAD_GROWTH = 4;
/* JPEG: "ICC_PROFILE" and its NUL, then sequence number and chunk count. */
static const char ICC_JPEG_MARK[] = "ICC_PROFILE";
static const size_t ICC_JPEG_MARK_SIZE = 12;
static const size_t ICC_JPEG_HEAD = 16; /* length word + mark + sequence + count */
static const int ICC_JPEG_MAX_CHUNKS = 255;
/* PNG: signature, then chunks of length, type, data and CRC. */
static const unsigned char ICC_PNG_SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
static const size_t ICC_PNG_MIN = 20;
static const size_t ICC_PNG_NAME_MAX = 79;
/* WebP: "RIFF", size, "WEBP", then chunks of code, size and even-padded data. */
static const size_t ICC_WEBP_MIN = 20;

static const int NEED_MORE = N_ICC_NEED_MORE;

static uint32_t be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
static uint32_t le32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
static uint32_t tiff32(const unsigned char *p, int be) { return be ? be32(p) : le32(p); }
static uint16_t tiff16(const unsigned char *p, int be) {
    return be ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

int n_icc_is_profile(const unsigned char *data, size_t len) {
    if (!data || len < N_ICC_MIN_SIZE) return 0;
    const uint32_t size = be32(data);
    return size >= N_ICC_MIN_SIZE && size <= len && memcmp(data + 36, "acsp", 4) == 0;
}

/* A copy of len bytes for the caller; -1 (logged by Malloc) when it cannot
 * be made. */
static int icc_copy(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    unsigned char *copy = NULL;
    Malloc(copy, unsigned char, len);
    if (!copy) return -1;
    memcpy(copy, data, len);
    *icc = copy;
    *icc_len = len;
    return 1;
}

/* A profile stored whole in the image (WebP, TIFF). */
static int icc_take_whole(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    if (len > N_ICC_MAX_SIZE || !n_icc_is_profile(data, len)) {
        n_log(LOG_ERR, "icc: an embedded profile of %zu bytes is not a valid profile", len);
        return -1;
    }
    return icc_copy(data, len, icc, icc_len);
}

/* JPEG: the APP2 chunks met before the scan, joined in sequence order. */
static int icc_jpeg(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    const unsigned char *chunk[ICC_JPEG_MAX_CHUNKS + 1] = {};
    size_t chunk_len[ICC_JPEG_MAX_CHUNKS + 1] = {};
    int expected = 0, present = 0;
    bool truncated = false;
    size_t pos = 2;
    for (;;) {
        if (pos >= len) {
            truncated = true;
            break;
        }
        if (data[pos] != 0xFF) break; /* not a marker: the stream is broken here */
        while (pos < len && data[pos] == 0xFF) pos++;
        if (pos >= len) {
            truncated = true;
            break;
        }
        const unsigned marker = data[pos++];
        if (marker == 0xD9 || marker == 0xDA) break;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (len - pos < 2) {
            truncated = true;
            break;
        }
        const size_t seg = static_cast<size_t>((data[pos] << 8) | data[pos + 1]);
        if (seg < 2) break;
        if (seg > len - pos) {
            truncated = true;
            break;
        }
        const unsigned char *body = data + pos + 2;
        if (marker == 0xE2 && seg >= ICC_JPEG_HEAD && memcmp(body, ICC_JPEG_MARK, ICC_JPEG_MARK_SIZE) == 0) {
            const int seq = body[ICC_JPEG_MARK_SIZE], count = body[ICC_JPEG_MARK_SIZE + 1];
            if (seq == 0 || count == 0 || seq > count || (expected && count != expected) || chunk[seq]) {
                n_log(LOG_ERR, "icc: JPEG profile chunks do not agree");
                return -1;
            }
            expected = count;
            chunk[seq] = body + ICC_JPEG_MARK_SIZE + 2;
            chunk_len[seq] = seg - ICC_JPEG_HEAD;
            present++;
        }
        pos += seg;
    }
    if (present == 0) return truncated ? NEED_MORE : 0;
    size_t total = 0;
    for (int s = 1; s <= expected; s++) total += chunk_len[s];
    if (present < expected && truncated) return NEED_MORE;
    if (present < expected || total > N_ICC_MAX_SIZE) {
        n_log(LOG_ERR, "icc: JPEG profile has %d of %d chunks", present, expected);
        return -1;
    }
    unsigned char *joined = NULL;
    Malloc(joined, unsigned char, total ? total : 1);
    if (!joined) return -1;
    size_t at = 0;
    for (int s = 1; s <= expected; s++) {
        memcpy(joined + at, chunk[s], chunk_len[s]);
        at += chunk_len[s];
    }
    if (!n_icc_is_profile(joined, total)) {
        free(joined);
        n_log(LOG_ERR, "icc: the JPEG's profile chunks do not make a profile");
        return -1;
    }
    *icc = joined;
    *icc_len = total;
    return 1;
}

/* Inflates a PNG profile's zlib stream into a buffer that doubles from
 * ICC_INFLATE_FIRST, never past N_ICC_MAX_SIZE. */
static int icc_png_inflate(const unsigned char *z, size_t z_len, unsigned char **icc, size_t *icc_len) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) {
        n_log(LOG_ERR, "icc: zlib cannot start inflating: %s", zs.msg ? zs.msg : "no message");
        return -1;
    }
    unsigned char *out = NULL;
    size_t room = ICC_INFLATE_FIRST;
    Malloc(out, unsigned char, room);
    if (!out) {
        inflateEnd(&zs);
        return -1;
    }
    size_t used = 0, fed = 0;
    int zrc = Z_OK;
    bool failed = false;
    while (zrc != Z_STREAM_END) {
        if (zs.avail_in == 0 && fed < z_len) {
            const size_t slice = z_len - fed < ICC_INFLATE_SLICE ? z_len - fed : ICC_INFLATE_SLICE;
            zs.next_in = const_cast<Bytef *>(z + fed);
            zs.avail_in = static_cast<uInt>(slice);
            fed += slice;
        }
        if (used == room) {
            if (room >= N_ICC_MAX_SIZE) {
                /* full at the most a profile may hold: the stream may still
                 * end here (its checksum needs no room); one byte more is
                 * too much, and nothing more is reserved for it */
                unsigned char extra;
                zs.next_out = &extra;
                zs.avail_out = 1;
                zrc = inflate(&zs, Z_NO_FLUSH);
                if (zrc == Z_STREAM_END && zs.avail_out == 1) break;
                failed = true;
                break;
            }
            const size_t grown = room * 2 < N_ICC_MAX_SIZE ? room * 2 : N_ICC_MAX_SIZE;
            int ok = FALSE;
            Realloc(out, unsigned char, grown, ok);
            if (!ok) {
                free(out);
                inflateEnd(&zs);
                return -1;
            }
            room = grown;
        }
        zs.next_out = out + used;
        zs.avail_out = static_cast<uInt>(room - used);
        const uInt before_in = zs.avail_in, before_out = zs.avail_out;
        zrc = inflate(&zs, Z_NO_FLUSH);
        used = room - zs.avail_out;
        if (zrc == Z_STREAM_END) break;
        if (zrc != Z_OK && zrc != Z_BUF_ERROR) {
            failed = true;
            break;
        }
        /* no progress although input and room were given: the stream is cut short */
        if (zs.avail_in == before_in && zs.avail_out == before_out) {
            failed = true;
            break;
        }
    }
    inflateEnd(&zs);
    if (failed || !n_icc_is_profile(out, used)) {
        free(out);
        n_log(LOG_ERR, "icc: a PNG iCCP chunk that does not inflate to a profile");
        return -1;
    }
    *icc = out;
    *icc_len = used;
    return 1;
}

/* PNG: the iCCP chunk, when it comes before the image data. */
static int icc_png(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    size_t pos = sizeof ICC_PNG_SIG;
    for (;;) {
        if (len - pos < 8) return NEED_MORE;
        const size_t chunk_len = be32(data + pos);
        const unsigned char *type = data + pos + 4;
        const size_t body = pos + 8;
        if (memcmp(type, "IDAT", 4) == 0 || memcmp(type, "IEND", 4) == 0) return 0;
        if (memcmp(type, "iCCP", 4) == 0) {
            if (chunk_len > len - body) return NEED_MORE;
            const unsigned char *p = data + body;
            size_t name = 0;
            while (name < chunk_len && name <= ICC_PNG_NAME_MAX && p[name] != 0) name++;
            if (name == 0 || name > ICC_PNG_NAME_MAX || name + 2 > chunk_len || p[name + 1] != 0) {
                n_log(LOG_ERR, "icc: a PNG iCCP chunk with a broken header");
                return -1;
            }
            return icc_png_inflate(p + name + 2, chunk_len - name - 2, icc, icc_len);
        }
        /* the chunk's data and its 4-byte CRC must lie inside before the next
         * one is looked at; a length past 2^31 simply lies outside */
        if (chunk_len > len - body || len - body - chunk_len < 4) return NEED_MORE;
        pos = body + chunk_len + 4;
    }
}

/* WebP: an ICCP chunk before the image's first frame. */
static int icc_webp(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    size_t pos = 12;
    for (;;) {
        if (pos > len || len - pos < 8) return NEED_MORE;
        const unsigned char *code = data + pos;
        const size_t size = le32(data + pos + 4);
        const size_t body = pos + 8;
        if (memcmp(code, "VP8 ", 4) == 0 || memcmp(code, "VP8L", 4) == 0 || memcmp(code, "ANIM", 4) == 0) return 0;
        if (size > len - body) return NEED_MORE;
        if (memcmp(code, "ICCP", 4) == 0) return icc_take_whole(data + body, size, icc, icc_len);
        pos = body + size + (size & 1);
    }
}

/* TIFF in memory: tag 34675 of the first directory. */
static int icc_tiff(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    N_TIFF *tiff = n_tiff_parse(data, len);
    if (!tiff) return 0;
    const N_TIFF_ENTRY *entry = n_tiff_find(tiff, N_ICC_TIFF_TAG);
    int rc = 0;
    if (entry && (entry->type == N_TIFF_UNDEFINED || entry->type == N_TIFF_BYTE))
        rc = icc_take_whole(data + entry->offset, entry->count, icc, icc_len);
    n_tiff_free(&tiff);
    return rc;
}

int _n_icc_scan(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    __n_assert(icc, return -1);
    __n_assert(icc_len, return -1);
    *icc = NULL;
    *icc_len = 0;
    __n_assert(data, return -1);
    if (len < 4) return 0;
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return icc_jpeg(data, len, icc, icc_len);
    if (len >= ICC_PNG_MIN && memcmp(data, ICC_PNG_SIG, sizeof ICC_PNG_SIG) == 0)
        return icc_png(data, len, icc, icc_len);
    if (len >= ICC_WEBP_MIN && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0)
        return icc_webp(data, len, icc, icc_len);
    if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))
        return icc_tiff(data, len, icc, icc_len);
    return 0;
}

int n_icc_from_buffer(const unsigned char *data, size_t len, unsigned char **icc, size_t *icc_len) {
    const int rc = _n_icc_scan(data, len, icc, icc_len);
    return rc == NEED_MORE ? 0 : rc;
}

/* n bytes at off of f; false on a seek failure or a short read. */
static bool icc_read_at(FILE *f, uint64_t off, void *buf, size_t n) {
    if (fseeko(f, static_cast<off_t>(off), SEEK_SET) != 0) return false;
    return n == 0 || fread(buf, 1, n, f) == n;
}

/* A TIFF file: its first directory read entry by entry, and the profile
 * read from its offset once the file is known to hold it. */
static int icc_tiff_file(FILE *f, uint64_t size, const unsigned char *header, unsigned char **icc,
                         size_t *icc_len) {
    const int be = n_tiff_byte_order(header, 8);
    if (be < 0) return 0;
    const uint64_t ifd = tiff32(header + 4, be);
    unsigned char word[2];
    if (!icc_read_at(f, ifd, word, sizeof word)) return 0;
    const unsigned entries = tiff16(word, be);
    if (entries == 0 || entries > N_TIFF_MAX_ENTRIES) return 0;
    for (unsigned e = 0; e < entries; e++) {
        unsigned char rec[12];
        if (!icc_read_at(f, ifd + 2 + 12ull * e, rec, sizeof rec)) return 0;
        if (tiff16(rec, be) != N_ICC_TIFF_TAG) continue;
        const unsigned type = tiff16(rec + 2, be);
        const uint64_t count = tiff32(rec + 4, be), offset = tiff32(rec + 8, be);
        /* the count is only declared: it must lie inside the file before
         * anything is reserved for it */
        if ((type != N_TIFF_UNDEFINED && type != N_TIFF_BYTE) || count < N_ICC_MIN_SIZE ||
            count > N_ICC_MAX_SIZE || offset > size || count > size - offset) {
            n_log(LOG_ERR, "icc: the TIFF's profile tag does not hold a profile");
            return -1;
        }
        unsigned char *profile = NULL;
        Malloc(profile, unsigned char, count);
        if (!profile) return -1;
        if (!icc_read_at(f, offset, profile, count) || !n_icc_is_profile(profile, count)) {
            free(profile);
            n_log(LOG_ERR, "icc: the TIFF's profile tag does not hold a profile");
            return -1;
        }
        *icc = profile;
        *icc_len = count;
        return 1;
    }
    return 0;
}

int n_icc_from_file(const char *path, unsigned char **icc, size_t *icc_len) {
    __n_assert(icc, return -1);
    __n_assert(icc_len, return -1);
    *icc = NULL;
    *icc_len = 0;
    __n_assert(path, return -1);
    FILE *f = fopen(path, "rb");
    if (!f) {
        const int err = errno;
        n_log(LOG_ERR, "icc: cannot open %s: %s", path, N_ERRTEXT(err).str);
        return -1;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) {
        const int err = errno;
        n_log(LOG_ERR, "icc: cannot read %s: %s", path, N_ERRTEXT(err).str);
        fclose(f);
        return -1;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    unsigned char header[8];
    if (size >= sizeof header && icc_read_at(f, 0, header, sizeof header) &&
        ((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M'))) {
        const int rc = icc_tiff_file(f, size, header, icc, icc_len);
        fclose(f);
        return rc;
    }

    /* The head grows only to what the file holds, so a short file never
     * costs the full ICC_HEAD_MAX. */
    unsigned char *head = NULL;
    size_t have = 0, want = ICC_HEAD_FIRST;
    int rc = 0;
    for (;;) {
        if (want > size) want = static_cast<size_t>(size);
        if (want > have || !head) {
            int ok = FALSE;
            Realloc(head, unsigned char, want ? want : 1, ok);
            if (!ok) {
                rc = -1;
                break;
            }
            if (want > have && !icc_read_at(f, have, head + have, want - have)) {
                const int err = errno;
                n_log(LOG_ERR, "icc: cannot read %s: %s", path, N_ERRTEXT(err).str);
                rc = -1;
                break;
            }
            have = want;
        }
        rc = _n_icc_scan(head, have, icc, icc_len);
        if (rc != NEED_MORE) break;
        rc = 0;
        if (have >= size || have >= ICC_HEAD_MAX) break;
        want = have * ICC_HEAD_GROWTH < ICC_HEAD_MAX ? have * ICC_HEAD_GROWTH : ICC_HEAD_MAX;
    }
    free(head);
    fclose(f);
    return rc;
}
