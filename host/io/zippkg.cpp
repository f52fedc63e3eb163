// zippkg — bounded zip reading and stored zip writing.
#include "host/io/zippkg.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace {

// Turns a zip archive in memory into a map of named parts and back. kv_zip_read finds the end
// record, walks the central directory it points to, and unpacks each wanted part after checking
// its sizes and offsets, with a CRC check on the result. kv_zip_write builds the local entries and
// the directory side by side and joins them at the end. The get functions test no bounds, so a
// caller must check that the bytes exist before reading them.
uint32_t get16(const std::string &b, size_t at) { return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8; }
// Low byte first, through uint8_t so that a char above 0x7F does not spread its sign. The bytes 50
// 4b 03 04 give 0x4b50 and 0x0403, together 0x04034b50, the SIG_LOCAL below.
uint32_t get32(const std::string &b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

void put16(std::string &b, uint32_t v)
{
    b += (char)(v & 0xff);
    b += (char)(v >> 8 & 0xff);
}
void put32(std::string &b, uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

constexpr uint32_t SIG_LOCAL = 0x04034b50, SIG_CENTRAL = 0x02014b50, SIG_END = 0x06054b50;

// Inflates exactly `want` bytes of raw deflate data; anything else is damage.
bool inflate_exact(const char *src, size_t src_len, size_t want, std::string &out)
{
    // One byte more than declared, so a part that inflates longer shows as damage.
    out.assign(want + 1, '\0');
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate, which is what zip holds: no zlib header and no
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = (Bytef *)src;
    z.avail_in = (uInt)src_len;
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)(want + 1);
    int rc = inflate(&z, Z_FINISH);
    // With want = 10 the buffer has 11 bytes: a stream of 9 bytes ends with the wrong total_out,
    // and one of 11 or more fails on total_out or on Z_STREAM_END.
    bool ok = rc == Z_STREAM_END && z.total_out == want;
    inflateEnd(&z);
    out.resize(want);
    return ok;
}

}  // namespace

bool kv_zip_signature(const std::string &bytes)
{
    return bytes.size() >= 4 && get32(bytes, 0) == SIG_LOCAL;
}

// Parts go into out as they are read, so after false it may hold some of them and is not to be
// used.
bool kv_zip_read(const std::string &b, bool (*keep)(const std::string &name), KvZipPackage &out,
                 std::string &error)
{
    out.parts.clear();
    // The end record lies in the last 22 + 65535 bytes (it may carry a comment).
    if (b.size() < 22) { error = "the zip directory is missing"; return false; }
    size_t end = std::string::npos;
    size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    // The test compares before at is lowered, so the body runs from size - 22 down to lowest
    // itself; for 100 bytes that is 78 down to 0. Going backwards takes the record nearest the
    // end.
    for (size_t at = b.size() - 22 + 1; at-- > lowest;)
        if (get32(b, at) == SIG_END) { end = at; break; }
    if (end == std::string::npos) { error = "the zip directory is missing"; return false; }

    size_t count = get16(b, end + 10);
    size_t dir_size = get32(b, end + 12), dir_at = get32(b, end + 16);
    if (count == 0xffff || dir_at == 0xffffffff) { error = "the package is too large (zip64)"; return false; }
    if (count > KV_ZIP_MAX_ENTRIES) { error = "the package has too many parts"; return false; }
    if (dir_at > end || dir_size > end - dir_at) { error = "the zip directory is damaged"; return false; }

    size_t total = 0;
    size_t at = dir_at;
    for (size_t i = 0; i < count; i++) {
        if (at + 46 > end || get32(b, at) != SIG_CENTRAL) { error = "the zip directory is damaged"; return false; }
        uint32_t flags = get16(b, at + 8), method = get16(b, at + 10), crc = get32(b, at + 16);
        size_t packed = get32(b, at + 20), size = get32(b, at + 24);
        size_t name_len = get16(b, at + 28), extra_len = get16(b, at + 30), note_len = get16(b, at + 32);
        size_t local = get32(b, at + 42);
        if (at + 46 + name_len + extra_len + note_len > end) { error = "the zip directory is damaged"; return false; }
        std::string name = b.substr(at + 46, name_len);
        // Moves on before the skip below, so a part left out still leads to the next entry.
        at += 46 + name_len + extra_len + note_len;

        // Of two entries with one name the first is kept. Entries skipped here are not checked
        // further, so an encrypted part that keep refuses does not stop the read.
        if (name.empty() || name.back() == '/' || !keep(name) || out.parts.count(name)) continue;
        if (flags & 1) { error = "the package is encrypted"; return false; }
        if (method != 0 && method != 8) { error = "the package uses an unknown compression method"; return false; }
        // Tests the declared size before memory is taken for it; inflate_exact then holds the data
        // to that size.
        if (size > KV_ZIP_MAX_PART || total + size > KV_ZIP_MAX_TOTAL) {
            error = "the package is too large to open";
            return false;
        }
        if (local > b.size() || b.size() - local < 30 || get32(b, local) != SIG_LOCAL) {
            error = "a part of the package is damaged";
            return false;
        }
        // The local header has name and extra lengths of its own, and its extra field may differ
        // from the directory's. With local = 0, the name content.xml and no extra field the data
        // start at 41.
        size_t data_at = local + 30 + get16(b, local + 26) + get16(b, local + 28);
        if (data_at > b.size() || packed > b.size() - data_at) { error = "a part of the package is cut short"; return false; }

        std::string data;
        if (method == 0) {
            if (packed != size) { error = "a part of the package is damaged"; return false; }
            data = b.substr(data_at, size);
        } else if (!inflate_exact(b.data() + data_at, packed, size, data)) {
            error = "a part of the package is damaged (" + name + ")";
            return false;
        }
        if (crc32(0L, (const Bytef *)data.data(), (uInt)data.size()) != crc) {
            error = "a part of the package is damaged (" + name + ")";
            return false;
        }
        total += size;
        out.parts.emplace(std::move(name), std::move(data));
    }
    return true;
}

// Raw deflate of a whole part; empty on failure (the part is then stored).
static std::string deflate_all(const std::string &data)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, (uLong)data.size()), '\0');
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

std::string kv_zip_write(const KvZipPackage &pkg, bool deflated)
{
    std::string zip, dir;
    for (const auto &[name, data] : pkg.parts) {
        uint32_t crc = crc32(0L, (const Bytef *)data.data(), (uInt)data.size());
        uint32_t offset = (uint32_t)zip.size();
        std::string packed = deflated && !data.empty() ? deflate_all(data) : "";
        // Empty parts and parts that failed to deflate both leave packed empty and are stored.
        uint32_t method = packed.empty() ? 0 : 8;
        const std::string &body = method ? packed : data;
        put32(zip, SIG_LOCAL);
        put16(zip, 20); put16(zip, 0); put16(zip, method);  // version, flags, method
        put16(zip, 0); put16(zip, 0x21);                    // time, date (1980-01-01)
        put32(zip, crc); put32(zip, (uint32_t)body.size()); put32(zip, (uint32_t)data.size());
        put16(zip, (uint32_t)name.size()); put16(zip, 0);
        zip += name;
        zip += body;

        put32(dir, SIG_CENTRAL);
        put16(dir, 20); put16(dir, 20); put16(dir, 0); put16(dir, method);
        put16(dir, 0); put16(dir, 0x21);
        put32(dir, crc); put32(dir, (uint32_t)body.size()); put32(dir, (uint32_t)data.size());
        put16(dir, (uint32_t)name.size()); put16(dir, 0); put16(dir, 0);
        put16(dir, 0); put16(dir, 0); put32(dir, 0);        // disk, internal and external attributes
        put32(dir, offset);
        dir += name;
    }
    uint32_t dir_at = (uint32_t)zip.size();
    zip += dir;
    put32(zip, SIG_END);
    put16(zip, 0); put16(zip, 0);
    put16(zip, (uint32_t)pkg.parts.size()); put16(zip, (uint32_t)pkg.parts.size());
    // kv_zip_read takes these from end + 12 and end + 16, so the size comes before the offset.
    put32(zip, (uint32_t)dir.size()); put32(zip, dir_at);
    put16(zip, 0);
    return zip;
}
