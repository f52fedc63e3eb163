// zippkg — a bounded reader and a plain writer of zip packages.
//
// xlsx and ods files are zip packages. We unpack them ourselves before any
// parser sees them, so that sizes, offsets and checksums are checked against
// the file and nothing hostile can make us allocate without bound, and so
// that parts can be normalised; the parts are then packed again (stored, not
// compressed) for liborcus.
#pragma once

#include <cstddef>
#include <map>
#include <string>

// Bounds on what a package may unpack to; a spreadsheet within the sheet
// limits fits in far less.
constexpr size_t KV_ZIP_MAX_ENTRIES = 20000;
constexpr size_t KV_ZIP_MAX_PART = 256u << 20;    // one part, unpacked
constexpr size_t KV_ZIP_MAX_TOTAL = 512u << 20;   // every part read, unpacked

struct KvZipPackage {
    std::map<std::string, std::string> parts;   // part name (as stored, no leading "/") -> unpacked bytes
};

// True when bytes begin like a zip archive.
bool kv_zip_signature(const std::string &bytes);

// Unpacks the parts for which keep(name) is true. Returns false with a short
// reason in `error` when the archive is damaged, encrypted, uses a method
// other than stored or deflate, or exceeds the bounds above.
bool kv_zip_read(const std::string &bytes, bool (*keep)(const std::string &name), KvZipPackage &out,
                 std::string &error);

// Packs every part in name order: stored (for liborcus), or deflated (for files we save).
std::string kv_zip_write(const KvZipPackage &pkg, bool deflated = false);
