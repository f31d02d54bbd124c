/*
 * Turns a list of entries into the bytes of a ZIP archive held in one string. zip_file and
 * zip_folder fill a ZipEntry with honest defaults, and a test then overrides the fields it wants
 * to falsify. build_zip writes what the entry says without checking it, and puts the same values
 * in the local header and the central directory.
 */
#pragma once
// A raw ZIP writer for tests: every field a package can lie about is under
// the test's control (declared sizes, CRC, method, flags, attributes, names).

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovu::test {

struct ZipEntry {
    std::string name;
    std::string data;              // the uncompressed bytes
    // Only 8 changes the bytes. With 12, for instance, both headers say 12 while the data stays
    // uncompressed.
    std::uint16_t method = 0;      // 0 stored, 8 deflated (other values store the bytes as they are)
    std::optional<std::uint32_t> declared_size;  // the uncompressed size written, else the real one
    std::optional<std::uint32_t> crc;            // else the real CRC-32
    std::uint32_t unix_mode = 0100644;           // upper 16 bits of the external attributes
    std::uint16_t flags = 0x0800;                // bit 0 encrypted, bit 11 UTF-8 name
};

inline ZipEntry zip_file(std::string name, std::string data, std::uint16_t method = 0) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

// The name must already end in a slash, as none is added here. The mode 040755 carries the Unix
// directory bit.
inline ZipEntry zip_folder(std::string name) {
    ZipEntry e;
    e.name = std::move(name);
    e.unix_mode = 040755;
    return e;
}

inline std::string raw_deflate(std::string_view data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without the zlib header and checksum, which
    // is the form ZIP holds.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // The bound is the worst case for this stream's settings, so one deflate call with Z_FINISH
    // has room to end. The string is cut to total_out afterwards.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

namespace zip_detail {
// Writes the low 16 bits, low byte first: 0x0314 becomes 14 03. Higher bits are dropped.
inline void u16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void u32(std::string& out, std::uint32_t v) {
    u16(out, v & 0xFFFF);
    u16(out, v >> 16);
}
}  // namespace zip_detail

inline std::string build_zip(const std::vector<ZipEntry>& entries) {
    using namespace zip_detail;
    std::string out;
    std::string central;
    for (const ZipEntry& e : entries) {
        const std::string stored = e.method == 8 ? raw_deflate(e.data) : e.data;
        const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        // Taken before the local header is written, because the central record must point at that
        // header's first byte.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());

        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, e.flags);
        u16(out, e.method);
        u16(out, 0);
        u16(out, 0x21);  // 1980-01-01
        u32(out, crc);
        u32(out, static_cast<std::uint32_t>(stored.size()));
        u32(out, size);
        u16(out, static_cast<std::uint32_t>(e.name.size()));
        u16(out, 0);
        out += e.name;
        out += stored;

        u32(central, 0x02014b50);
        u16(central, 0x0314);  // made by Unix, version 2.0
        u16(central, 20);
        u16(central, e.flags);
        u16(central, e.method);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, static_cast<std::uint32_t>(stored.size()));
        u32(central, size);
        u16(central, static_cast<std::uint32_t>(e.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        // The mode sits in the upper half: 0100644 is 0x81A4, written as 0x81A40000.
        u32(central, e.unix_mode << 16);
        u32(central, offset);
        central += e.name;
    }
    const std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, central_offset);
    u16(out, 0);
    return out;
}

}  // namespace dovu::test
