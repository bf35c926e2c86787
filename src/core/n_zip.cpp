/* ZIP reader: the end record is looked for in the archive's last 64 KiB, the
 * central directory read whole (it lies inside the file, so its size is
 * bounded by bytes present), and a member streamed through fixed buffers
 * into a file or a growing memory buffer, with its size and CRC-32 checked
 * as the bytes come out. */
#include "vaskoro/n_zip.h"

#include <sys/types.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "vaskoro/n_common.h"
#include "vaskoro/n_log.h"

/* End of central directory record: fixed part, and the longest comment. */
static const size_t ZIP_EOCD_SIZE = 22;
static const size_t ZIP_MAX_COMMENT = 65535;
/* Central directory header and local file header, fixed parts. */
static const size_t ZIP_CDH_SIZE = 46;
static const size_t ZIP_LFH_SIZE = 30;
static const uint32_t ZIP_EOCD_SIG = 0x06054B50u;
static const uint32_t ZIP_CDH_SIG = 0x02014B50u;
static const uint32_t ZIP_LFH_SIG = 0x04034B50u;
/* A 32-bit field holding this means "see the ZIP64 records". */
static const uint32_t ZIP_FIELD_ZIP64 = 0xFFFFFFFFu;
/* Offsets at or past 2 GiB are not followed. */
static const uint64_t ZIP_OFFSET_LIMIT = (uint64_t)1 << 31;
/* Size of each of the two working buffers of an extraction. */
static const size_t ZIP_CHUNK = 262144;
/* Room n_zip_read starts with; it doubles as data comes out, up to the size. */
static const size_t ZIP_READ_FIRST_ROOM = 262144;

static uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
static uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

/* n bytes at offset off; false on a seek failure or a short read. */
static bool read_at(FILE *f, uint64_t off, void *buf, size_t n) {
    if (fseeko(f, static_cast<off_t>(off), SEEK_SET) != 0) return false;
    return n == 0 || fread(buf, 1, n, f) == n;
}

static const char *label_of(const char *path) { return path ? path : "(archive)"; }

/* Where an extraction's output goes: a file, or a buffer that grows with the
 * data up to `limit` bytes (plus one for the terminator). */
typedef struct ZIP_SINK {
    FILE *file;
    const char *file_name;
    unsigned char *buffer;
    size_t used;
    size_t room;  /* bytes allocated for buffer */
    size_t limit; /* most data bytes the buffer may hold */
} ZIP_SINK;

static bool sink_write(ZIP_SINK *sink, const unsigned char *data, size_t n) {
    if (n == 0) return true;
    if (sink->file) {
        if (fwrite(data, 1, n, sink->file) == n) return true;
        int err = errno;
        n_log(LOG_ERR, "zip: cannot write %s: %s", sink->file_name, N_ERRTEXT(err).str);
        return false;
    }
    if (n > sink->limit - sink->used) return false;
    if (sink->used + n + 1 > sink->room) {
        size_t room = sink->room > (SIZE_MAX - 1) / 2 ? SIZE_MAX - 1 : sink->room * 2;
        if (room < sink->used + n + 1) room = sink->used + n + 1;
        if (room > sink->limit + 1) room = sink->limit + 1;
        int ok = FALSE;
        Realloc(sink->buffer, unsigned char, room, ok);
        if (!ok) return false;
        sink->room = room;
    }
    memcpy(sink->buffer + sink->used, data, n);
    sink->used += n;
    return true;
}

int _n_zip_find_in(FILE *f, const char *path, const char *name, const char *ending, char *found,
                   size_t found_len, N_ZIP_MEMBER *member) {
    const char *label = label_of(path);
    if (!f || (!name && !ending)) return -1;
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(f);
    if (end < 0) return -1;
    const uint64_t size = static_cast<uint64_t>(end);
    if (size < ZIP_EOCD_SIZE) {
        n_log(LOG_DEBUG, "zip: %s is too short to be an archive", label);
        return -1;
    }

    unsigned char *tail = NULL, *dir = NULL;
    int rc = -1;
    const size_t tail_len =
        size < ZIP_EOCD_SIZE + ZIP_MAX_COMMENT ? static_cast<size_t>(size) : ZIP_EOCD_SIZE + ZIP_MAX_COMMENT;
    Malloc(tail, unsigned char, tail_len);
    if (!tail) return -1;
    do {
        if (!read_at(f, size - tail_len, tail, tail_len)) break;
        const unsigned char *eocd = NULL;
        for (size_t pos = tail_len - ZIP_EOCD_SIZE + 1; pos-- > 0;)
            if (le32(tail + pos) == ZIP_EOCD_SIG) {
                eocd = tail + pos;
                break;
            }
        if (!eocd) {
            n_log(LOG_DEBUG, "zip: %s has no end of central directory, not an archive", label);
            break;
        }
        const unsigned entries = le16(eocd + 10);
        const uint32_t dir_size = le32(eocd + 12), dir_off = le32(eocd + 16);
        if (dir_off == ZIP_FIELD_ZIP64 || dir_size == ZIP_FIELD_ZIP64 ||
            static_cast<uint64_t>(dir_off) + dir_size > size) {
            n_log(LOG_ERR, "zip: %s is ZIP64 or damaged, not read", label);
            break;
        }
        if (dir_off >= ZIP_OFFSET_LIMIT) break;
        /* dir_off + dir_size lies inside the file: the directory is made of
         * bytes present, never of a size the archive merely declares. */
        Malloc(dir, unsigned char, dir_size ? dir_size : 1);
        if (!dir) break;
        if (!read_at(f, dir_off, dir, dir_size)) break;

        const size_t want = name ? strlen(name) : strlen(ending);
        size_t pos = 0;
        for (unsigned e = 0; e < entries; e++) {
            const unsigned char *rec = dir + pos;
            if (dir_size - pos < ZIP_CDH_SIZE || le32(rec) != ZIP_CDH_SIG) {
                n_log(LOG_ERR, "zip: %s has a damaged central directory (entry %u), not read", label, e);
                break;
            }
            const size_t nlen = le16(rec + 28), elen = le16(rec + 30), clen = le16(rec + 32);
            if (dir_size - pos - ZIP_CDH_SIZE < nlen + elen + clen) {
                n_log(LOG_ERR, "zip: %s has a damaged central directory (entry %u), not read", label, e);
                break;
            }
            const char *rec_name = reinterpret_cast<const char *>(rec + ZIP_CDH_SIZE);
            const bool match = name ? (nlen == want && memcmp(rec_name, name, want) == 0)
                                    : (nlen >= want && memcmp(rec_name + nlen - want, ending, want) == 0);
            if (!match) {
                pos += ZIP_CDH_SIZE + nlen + elen + clen;
                continue;
            }
            if (found && found_len > 0) {
                const size_t n = nlen < found_len - 1 ? nlen : found_len - 1;
                memcpy(found, rec_name, n);
                found[n] = '\0';
            }
            N_ZIP_MEMBER m;
            m.method = le16(rec + 10);
            m.crc = le32(rec + 16);
            m.compressed = le32(rec + 20);
            m.size = le32(rec + 24);
            m.offset = le32(rec + 42);
            if (member) *member = m;
            rc = (m.compressed == ZIP_FIELD_ZIP64 || m.size == ZIP_FIELD_ZIP64) ? -1 : 0;
            break;
        }
    } while (0);
    free(dir);
    free(tail);
    return rc;
}

/* Streams member m of the archive into sink, checking what comes out against
 * its recorded size and CRC. 0 or -1; every failure is logged here. */
static int zip_extract(FILE *f, const char *label, const char *name, const N_ZIP_MEMBER *m, ZIP_SINK *sink) {
    if (m->method != N_ZIP_STORED && m->method != N_ZIP_DEFLATED) {
        n_log(LOG_ERR, "zip: %s in %s is compressed by method %u, not read", name, label, m->method);
        return -1;
    }
    unsigned char lfh[ZIP_LFH_SIZE];
    if (m->offset >= ZIP_OFFSET_LIMIT || !read_at(f, m->offset, lfh, sizeof lfh) || le32(lfh) != ZIP_LFH_SIG) {
        n_log(LOG_ERR, "zip: %s in %s has no valid local header, not read", name, label);
        return -1;
    }
    const uint64_t data_off = m->offset + ZIP_LFH_SIZE + le16(lfh + 26) + le16(lfh + 28);
    if (data_off >= ZIP_OFFSET_LIMIT || fseeko(f, static_cast<off_t>(data_off), SEEK_SET) != 0) {
        n_log(LOG_ERR, "zip: %s in %s has its data out of reach, not read", name, label);
        return -1;
    }

    unsigned char *in = NULL, *out = NULL;
    Malloc(in, unsigned char, ZIP_CHUNK);
    Malloc(out, unsigned char, ZIP_CHUNK);
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    bool inflating = false;
    int rc = -1;
    uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool overflow = false, failed = false, ended = false;
    uint64_t remaining = m->compressed;

    /* Counts and checks n bytes before they reach the sink: output past the
     * recorded size is never written (a small member that inflates without
     * bound would otherwise fill the disk). */
    auto emit = [&](const unsigned char *p, size_t n) -> bool {
        produced += n;
        crc = crc32(crc, p, static_cast<uInt>(n));
        if (produced > m->size) {
            overflow = true;
            return false;
        }
        if (!sink_write(sink, p, n)) {
            failed = true;
            return false;
        }
        return true;
    };

    if (!in || !out) goto done;
    if (m->method == N_ZIP_DEFLATED) {
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
            n_log(LOG_ERR, "zip: cannot start inflating %s in %s", name, label);
            goto done;
        }
        inflating = true;
    }
    while (remaining > 0 && !ended) {
        const size_t chunk = remaining < ZIP_CHUNK ? static_cast<size_t>(remaining) : ZIP_CHUNK;
        if (fread(in, 1, chunk, f) != chunk) {
            n_log(LOG_ERR, "zip: %s in %s is cut short, not read", name, label);
            goto done;
        }
        remaining -= chunk;
        if (m->method == N_ZIP_STORED) {
            if (!emit(in, chunk)) break;
            continue;
        }
        zs.next_in = in;
        zs.avail_in = static_cast<uInt>(chunk);
        do {
            zs.next_out = out;
            zs.avail_out = static_cast<uInt>(ZIP_CHUNK);
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
                n_log(LOG_ERR, "zip: %s in %s does not inflate (%s), not read", name, label,
                      zs.msg ? zs.msg : "zlib error");
                goto done;
            }
            if (!emit(out, ZIP_CHUNK - zs.avail_out)) break;
            if (ret == Z_STREAM_END) ended = true;
        } while (!ended && zs.avail_out == 0);
        if (overflow || failed) break;
    }
    if (failed) goto done;
    if (overflow || produced != m->size || crc != m->crc) {
        n_log(LOG_ERR, "zip: %s in %s came out %llu bytes, crc %08lx; %llu, %08x expected", name, label,
              static_cast<unsigned long long>(produced), static_cast<unsigned long>(crc),
              static_cast<unsigned long long>(m->size), static_cast<unsigned>(m->crc));
        goto done;
    }
    rc = 0;
done:
    if (inflating) inflateEnd(&zs);
    free(in);
    free(out);
    return rc;
}

int _n_zip_read_in(FILE *f, const char *path, const char *name, size_t max_size, unsigned char **data,
                   size_t *len) {
    if (!data || !len) return -1;
    *data = NULL;
    *len = 0;
    if (!f || !name) return -1;
    const char *label = label_of(path);
    N_ZIP_MEMBER m;
    if (_n_zip_find_in(f, path, name, NULL, NULL, 0, &m) != 0) return -1;
    if (m.size > max_size) {
        n_log(LOG_ERR, "zip: %s in %s is %llu bytes, more than the %zu allowed", name, label,
              static_cast<unsigned long long>(m.size), max_size);
        return -1;
    }
    ZIP_SINK sink = {};
    sink.limit = static_cast<size_t>(m.size);
    sink.room = (sink.limit < ZIP_READ_FIRST_ROOM ? sink.limit : ZIP_READ_FIRST_ROOM) + 1;
    Malloc(sink.buffer, unsigned char, sink.room);
    if (!sink.buffer) return -1;
    if (zip_extract(f, label, name, &m, &sink) != 0) {
        free(sink.buffer);
        return -1;
    }
    sink.buffer[sink.used] = 0;
    *data = sink.buffer;
    *len = sink.used;
    return 0;
}

/* Opens path for reading; NULL (logged) when it cannot be opened. */
static FILE *zip_open(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        int err = errno;
        n_log(LOG_ERR, "zip: cannot open %s: %s", path, N_ERRTEXT(err).str);
    }
    return f;
}

int n_zip_find(const char *path, const char *name, N_ZIP_MEMBER *member) {
    if (!path || !name) return -1;
    FILE *f = zip_open(path);
    if (!f) return -1;
    int rc = _n_zip_find_in(f, path, name, NULL, NULL, 0, member);
    fclose(f);
    return rc;
}

int n_zip_find_ending(const char *path, const char *ending, char *name, size_t name_len) {
    if (!path || !ending || !name || name_len == 0) return -1;
    FILE *f = zip_open(path);
    if (!f) return -1;
    int rc = _n_zip_find_in(f, path, NULL, ending, name, name_len, NULL);
    fclose(f);
    return rc;
}

int n_zip_extract(const char *path, const char *name, const char *out) {
    if (!path || !name || !out) return -1;
    FILE *f = zip_open(path);
    if (!f) return -1;
    N_ZIP_MEMBER m;
    if (_n_zip_find_in(f, path, name, NULL, NULL, 0, &m) != 0) {
        fclose(f);
        return -1;
    }
    ZIP_SINK sink = {};
    sink.file_name = out;
    sink.file = fopen(out, "wb");
    if (!sink.file) {
        int err = errno;
        n_log(LOG_ERR, "zip: cannot create %s: %s", out, N_ERRTEXT(err).str);
        fclose(f);
        return -1;
    }
    int rc = zip_extract(f, path, name, &m, &sink);
    if (fclose(sink.file) != 0 && rc == 0) {
        int err = errno;
        n_log(LOG_ERR, "zip: cannot write %s: %s", out, N_ERRTEXT(err).str);
        rc = -1;
    }
    if (rc != 0) remove(out);
    fclose(f);
    return rc;
}

int n_zip_read(const char *path, const char *name, size_t max_size, unsigned char **data, size_t *len) {
    if (!data || !len) return -1;
    *data = NULL;
    *len = 0;
    if (!path || !name) return -1;
    FILE *f = zip_open(path);
    if (!f) return -1;
    int rc = _n_zip_read_in(f, path, name, max_size, data, len);
    fclose(f);
    return rc;
}
