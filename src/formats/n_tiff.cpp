/* TIFF directory reader: the 8-byte header, then one directory's 12-byte
 * entries, each kept only when its values lie inside the caller's buffer, so
 * every accessor reads bytes that are there without checking again. */
#include "vaskoro/n_tiff.h"

#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

static const size_t TIFF_HEADER_SIZE = 8;
// Tag at byte 0, type at 2, value count at 4, and at 8 either the values or their offset.
static const size_t TIFF_ENTRY_SIZE = 12;
/* Values of this many bytes or fewer sit in the entry itself. */
static const size_t TIFF_INLINE_BYTES = 4;

// be selects the order: 01 02 is 258 when it is nonzero and 513 when it is 0. The caller must have
// checked that the bytes are there.
static uint16_t tiff_u16(const unsigned char *p, int be) {
    return be ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}
static uint32_t tiff_u32(const unsigned char *p, int be) {
    if (be)
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
static uint64_t tiff_u64(const unsigned char *p, int be) {
    const uint64_t a = tiff_u32(p, be), b = tiff_u32(p + 4, be);
    // Each half is already in the right order; be decides which half is the high one.
    return be ? (a << 32) | b : (b << 32) | a;
}

size_t n_tiff_type_size(uint16_t type) {
    // Indexed by the type number in the file. 0 marks a type with no known size, the same answer
    // as for a number past the table, and the parser drops such entries.
    static const unsigned char sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof sizes ? sizes[type] : 0;
}

// Returns 1 for big-endian, 0 for little-endian and -1 for a refusal, so callers must test for
// below 0 and not for zero.
int n_tiff_byte_order(const unsigned char *data, size_t len) {
    __n_assert(data, return -1);
    if (len < TIFF_HEADER_SIZE) return -1;
    int be;
    if (data[0] == 'I' && data[1] == 'I')
        be = 0;
    else if (data[0] == 'M' && data[1] == 'M')
        be = 1;
    else
        return -1;
    /* A BigTIFF's directory offset and entries are twice as wide: read as a
     * classic one, its header's offset-size word becomes a directory offset
     * and the directory is invented from the bytes that happen to lie there.
     * Every other version word is read as classic TIFF, as files have been. */
    if (tiff_u16(data + 2, be) == N_TIFF_BIGTIFF_VERSION) {
        n_log(LOG_ERR, "tiff: a BigTIFF (version 43) is not read");
        return -1;
    }
    return be;
}

N_TIFF *n_tiff_parse_ifd(const unsigned char *data, size_t len, size_t ifd) {
    __n_assert(data, return NULL);
    const int be = n_tiff_byte_order(data, len);
    if (be < 0) return NULL;
    // len is at least 8 once the byte order was accepted, so len - 2 cannot wrap. The test leaves
    // room for the two-byte entry count.
    if (ifd < TIFF_HEADER_SIZE || ifd > len - 2) return NULL;
    const size_t declared = tiff_u16(data + ifd, be);
    if (declared == 0 || declared > N_TIFF_MAX_ENTRIES) return NULL;
    // The whole table must be present: at offset 8, two entries need 24 bytes after the count, so
    // len must be at least 34.
    if (declared * TIFF_ENTRY_SIZE > len - ifd - 2) return NULL;

    N_TIFF *tiff = NULL;
    Malloc(tiff, N_TIFF, 1);
    if (!tiff) return NULL;
    /* declared entries lie within data, so this is bounded by bytes present */
    Malloc(tiff->entries, N_TIFF_ENTRY, declared);
    if (!tiff->entries) {
        free(tiff);
        return NULL;
    }
    // The buffer is borrowed, not copied. It must outlive the N_TIFF, and n_tiff_free leaves it
    // alone.
    tiff->data = data;
    tiff->len = len;
    tiff->big_endian = be;
    tiff->magic = tiff_u16(data + 2, be);
    for (size_t e = 0; e < declared; e++) {
        const unsigned char *rec = data + ifd + 2 + e * TIFF_ENTRY_SIZE;
        const uint16_t type = tiff_u16(rec + 2, be);
        const uint32_t count = tiff_u32(rec + 4, be);
        const size_t unit = n_tiff_type_size(type);
        // An entry that cannot be used is skipped and the others are still read, so tiff->count
        // may end below declared.
        if (unit == 0 || count == 0) continue;
        // Widened first, because a 32-bit count times a unit of up to 8 bytes can exceed 32 bits.
        const uint64_t bytes = static_cast<uint64_t>(count) * unit;
        if (bytes > len) continue;
        // Position of the entry's last four bytes, used as it is when the values are stored
        // inline.
        size_t at = static_cast<size_t>(rec + 8 - data);
        // Two values of 2 bytes fill the four bytes exactly and are inline; three take 6 bytes, so
        // the field holds an offset instead.
        if (bytes > TIFF_INLINE_BYTES) {
            const uint32_t off = tiff_u32(rec + 8, be);
            // off is compared with len first, since len - off would wrap otherwise.
            if (off > len || bytes > len - off) continue;
            at = off;
        }
        // count moves on just for kept entries, so they sit side by side from index 0 in file
        // order. It relies on Malloc giving zeroed memory for its start.
        N_TIFF_ENTRY *entry = &tiff->entries[tiff->count++];
        entry->tag = tiff_u16(rec, be);
        entry->type = type;
        entry->count = count;
        entry->offset = at;
    }
    return tiff;
}

N_TIFF *n_tiff_parse(const unsigned char *data, size_t len) {
    __n_assert(data, return NULL);
    const int be = n_tiff_byte_order(data, len);
    if (be < 0) return NULL;
    // Header bytes 4 to 7 hold the offset of the first directory. An offset of 0 is refused by the
    // parser, being below the header size.
    return n_tiff_parse_ifd(data, len, tiff_u32(data + 4, be));
}

void n_tiff_free(N_TIFF **tiff) {
    __n_assert(tiff, return);
    // A pointer that is already NULL is accepted, and it is set to NULL below, so a second call
    // does nothing.
    if (!*tiff) return;
    free((*tiff)->entries);
    free(*tiff);
    *tiff = NULL;
}

// With a repeated tag the first kept entry wins. The result points into tiff->entries and is valid
// until n_tiff_free.
const N_TIFF_ENTRY *n_tiff_find(const N_TIFF *tiff, uint16_t tag) {
    __n_assert(tiff, return NULL);
    for (size_t i = 0; i < tiff->count; i++)
        if (tiff->entries[i].tag == tag) return &tiff->entries[i];
    return NULL;
}

size_t n_tiff_count(const N_TIFF *tiff, uint16_t tag) {
    const N_TIFF_ENTRY *entry = n_tiff_find(tiff, tag);
    // Counts values, not bytes. An entry dropped while parsing gives 0, just like an absent tag.
    return entry ? entry->count : 0;
}

/* Value i of entry as a double; the entry's values lie within data. */
static double tiff_value(const N_TIFF *tiff, const N_TIFF_ENTRY *entry, size_t i) {
    const int be = tiff->big_endian;
    // i must be below entry->count; it is not checked here.
    const unsigned char *p = tiff->data + entry->offset + i * n_tiff_type_size(entry->type);
    switch (entry->type) {
        case N_TIFF_BYTE:
            return p[0];
        case N_TIFF_SBYTE:
            // The cast brings back the sign: byte ff is -1, not 255.
            return static_cast<int8_t>(p[0]);
        case N_TIFF_SHORT:
            return tiff_u16(p, be);
        case N_TIFF_SSHORT:
            return static_cast<int16_t>(tiff_u16(p, be));
        case N_TIFF_LONG:
            return tiff_u32(p, be);
        case N_TIFF_SLONG:
            return static_cast<int32_t>(tiff_u32(p, be));
        case N_TIFF_RATIONAL: {
            const uint32_t den = tiff_u32(p + 4, be);
            // Numerator first, denominator four bytes on. A zero denominator gives 0.0 instead of
            // a division by zero.
            return den ? static_cast<double>(tiff_u32(p, be)) / den : 0.0;
        }
        case N_TIFF_SRATIONAL: {
            const int32_t den = static_cast<int32_t>(tiff_u32(p + 4, be));
            return den ? static_cast<double>(static_cast<int32_t>(tiff_u32(p, be))) / den : 0.0;
        }
        case N_TIFF_FLOAT: {
            const uint32_t bits = tiff_u32(p, be);
            float f;
            // Moves the bits over unchanged; a cast would convert the integer's value instead.
            memcpy(&f, &bits, sizeof f);
            return f;
        }
        case N_TIFF_DOUBLE: {
            const uint64_t bits = tiff_u64(p, be);
            double d;
            memcpy(&d, &bits, sizeof d);
            return d;
        }
        default:
            return 0.0;
    }
}

size_t n_tiff_get_doubles(const N_TIFF *tiff, uint16_t tag, double *out, size_t max) {
    __n_assert(tiff, return 0);
    __n_assert(out, return 0);
    const N_TIFF_ENTRY *entry = n_tiff_find(tiff, tag);
    if (!entry || entry->type == N_TIFF_ASCII || entry->type == N_TIFF_UNDEFINED || max == 0) return 0;
    // Returns how many values were written: an entry of 3 with max 2 gives 2, and out beyond that
    // is untouched.
    const size_t n = entry->count < max ? entry->count : max;
    for (size_t i = 0; i < n; i++) out[i] = tiff_value(tiff, entry, i);
    return n;
}

int n_tiff_get_ascii(const N_TIFF *tiff, uint16_t tag, char *out, size_t out_len) {
    __n_assert(out, return -1);
    __n_assert(out_len > 0, return -1);
    // Done before the remaining checks, so out is an empty string when the tag is missing or not
    // ASCII.
    out[0] = '\0';
    __n_assert(tiff, return -1);
    const N_TIFF_ENTRY *entry = n_tiff_find(tiff, tag);
    if (!entry || entry->type != N_TIFF_ASCII) return -1;
    const char *text = reinterpret_cast<const char *>(tiff->data + entry->offset);
    // Stops at the first NUL, at the entry's end or one short of out_len, as the text need not
    // carry its own NUL. Longer text is cut and still returns 0: ABCDE with out_len 4 gives ABC.
    size_t n = 0;
    while (n < entry->count && n < out_len - 1 && text[n] != '\0') n++;
    memcpy(out, text, n);
    out[n] = '\0';
    return 0;
}
