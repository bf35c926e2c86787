/* ZIP archives written byte by byte for the reader's tests and benchmark:
 * members raw-deflated or stored with zlib, every recorded field (CRC,
 * sizes, directory offset) true by default and open to bending. Header-only. */
#ifndef VASKORO_TEST_ZIP_BUILDER_H
#define VASKORO_TEST_ZIP_BUILDER_H

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_workdir.h"

namespace zip_test {

/* v as little-endian bytes at the end of s. */
inline void put16(std::string &s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

/* data as raw deflate (no zlib header), level 6, as ZIP members hold it. */
inline std::string raw_deflate(const std::string &data) {
    z_stream zs = {};
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline uint32_t crc_of(const std::string &data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

/* One member as it is to be written; the recorded fields default to the
 * truth and can be bent. */
struct Member {
    std::string name;
    std::string data;
    unsigned method = 8;
    int64_t crc = -1;      /* recorded CRC; -1: the data's */
    int64_t size = -1;     /* recorded uncompressed size; -1: the data's */
    std::string payload;   /* bytes written as the member's data; empty: stored or deflated data */
};

/* An archive: its members' local headers and data, the central directory
 * and its end record (no ZIP64, no data descriptors). */
struct Archive {
    std::vector<Member> members;
    std::string comment;
    int64_t dir_offset = -1; /* recorded directory offset; -1: the true one */

    std::string bytes() const {
        std::string out, dir;
        for (const Member &m : members) {
            std::string body = !m.payload.empty() ? m.payload : m.method == 8 ? raw_deflate(m.data) : m.data;
            uint32_t crc = m.crc >= 0 ? static_cast<uint32_t>(m.crc) : crc_of(m.data);
            uint32_t size = m.size >= 0 ? static_cast<uint32_t>(m.size) : static_cast<uint32_t>(m.data.size());
            uint32_t offset = static_cast<uint32_t>(out.size());
            put32(out, 0x04034B50);
            put16(out, 20);
            put16(out, 0);
            put16(out, m.method);
            put32(out, 0);
            put32(out, crc);
            put32(out, static_cast<uint32_t>(body.size()));
            put32(out, size);
            put16(out, static_cast<unsigned>(m.name.size()));
            put16(out, 0);
            out += m.name + body;

            put32(dir, 0x02014B50);
            put16(dir, 20);
            put16(dir, 20);
            put16(dir, 0);
            put16(dir, m.method);
            put32(dir, 0);
            put32(dir, crc);
            put32(dir, static_cast<uint32_t>(body.size()));
            put32(dir, size);
            put16(dir, static_cast<unsigned>(m.name.size()));
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put32(dir, 0);
            put32(dir, offset);
            dir += m.name;
        }
        uint32_t dir_at = static_cast<uint32_t>(out.size());
        out += dir;
        put32(out, 0x06054B50);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<unsigned>(members.size()));
        put16(out, static_cast<unsigned>(members.size()));
        put32(out, static_cast<uint32_t>(dir.size()));
        put32(out, dir_offset >= 0 ? static_cast<uint32_t>(dir_offset) : dir_at);
        put16(out, static_cast<unsigned>(comment.size()));
        out += comment;
        return out;
    }
    /* Writes the archive to path (relative to the working directory),
     * creating parents. */
    void write(const std::string &path) const { TempWorkdir::write(path, bytes()); }
};

}  // namespace zip_test

#endif
