// import — choosing the reader for a file and checking what it read.
#include "host/io/import.h"

#include <orcus/orcus_csv.hpp>
#include <orcus/orcus_ods.hpp>
#include <orcus/orcus_xlsx.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>

#include "host/io/orcusbook.h"
#include "host/io/xlsxpkg.h"
#include "host/io/xmlscan.h"
#include "host/io/zippkg.h"

namespace {

// Far above any workbook within the sheet limits; keeps a hostile file from
// being read whole into memory.
constexpr size_t MAX_FILE_BYTES = 256u << 20;
// Shared by two checks: one on the scanned package before liborcus runs, one on what liborcus
// delivered. The number equals 16384 rows times 256 columns.
const char *const TOO_MANY_CELLS = "it is too large: the book holds more than 4194304 cells";

std::string base_name(const std::string &path)
{
    // Both separators are cut at, so a Windows path also gives a bare file name. A path ending in
    // a separator gives an empty name.
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool has_extension(const std::string &name, const char *ext)
{
    size_t n = std::strlen(ext);
    // The name must be longer than the extension, so a file called just ".csv" does not match.
    // Case is ignored.
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// A file's stem as a sheet name: at most 31 characters, none of : \ / ? * [ ].
std::string sheet_name_from(const std::string &file)
{
    std::string stem = base_name(file);
    size_t dot = stem.rfind('.');
    // Only the last extension goes: "sales.north.csv" gives "sales.north". A dot in first place is
    // kept, or the stem would be empty.
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    std::string out;
    for (char c : stem)
        if (!std::strchr(":\\/?*[]", c)) out += c;
    // The length is counted in bytes, so the cut can fall inside a UTF-8 character.
    if (out.size() > 31) {
        out.resize(31);
        while (!out.empty() && ((unsigned char)out.back() & 0xC0) == 0x80) out.pop_back();   // whole UTF-8 characters
        // With its continuation bytes removed above, a lead byte left at the end would be half a
        // character.
        if (!out.empty() && (unsigned char)out.back() >= 0xC0) out.pop_back();
    }
    return out.empty() ? "Sheet1" : out;
}

// Places the values liborcus did not deliver, and checks that nothing was lost.
bool apply_facts(KvBookData &book, const KvPackageFacts &facts, std::string &why)
{
    // The two lists are matched by position from here on, so a different length would put facts on
    // the wrong sheets.
    if (facts.sheets.size() != book.sheets.size()) {
        why = "the file is damaged: its list of sheets does not match the sheets it holds";
        return false;
    }
    for (size_t i = 0; i < book.sheets.size(); i++) {
        KvSheetData &sheet = book.sheets[i];
        const KvSheetFacts &f = facts.sheets[i];
        if (f.macro) sheet.kind = KV_SHEET_MACRO;
        for (const KvCellPatch &p : f.patches) {
            // Creates the cell if liborcus gave none. Only kind, text and number are replaced; a
            // formula or number format already there stays. Patches go first so that the steps
            // below see the patched cells.
            KvCellData &cell = sheet.cells[KvCellKey(p.row, p.col)];
            cell.kind = p.kind;
            cell.text = p.text;
            cell.number = p.number;
        }
        for (const auto &[key, code] : f.formats) {
            auto it = sheet.cells.find(key);
            // Fills gaps only: a format that liborcus delivered wins, and no cell is created just
            // to hold a format.
            if (it != sheet.cells.end() && it->second.number_format.empty()) it->second.number_format = code;
        }
        // An array range must lie on the sheet around a formula; anything else stays a plain formula.
        for (const KvArrayFact &a : f.arrays) {
            // Written as a subtraction so that a huge row or column count from the file cannot
            // overflow, as a.row + a.rows could.
            if (a.rows < 1 || a.cols < 1 || a.rows > KV_BOOK_MAX_ROWS - a.row || a.cols > KV_BOOK_MAX_COLS - a.col) continue;
            auto it = sheet.cells.find(KvCellKey(a.row, a.col));
            if (it == sheet.cells.end() || it->second.formula.empty()) continue;
            it->second.array_rows = a.rows;
            it->second.array_cols = a.cols;
        }
        bool lost = false;
        for (const KvCellKey &key : f.filled) {
            auto it = sheet.cells.find(key);
            // A cell the file fills must by now have a value or a formula. One that has neither
            // fails the whole import, so that a book with missing data is not opened as if
            // complete.
            if (it == sheet.cells.end() || (it->second.kind == KV_CELL_BLANK && it->second.formula.empty())) lost = true;
        }
        if (lost) {
            why = "the cells of sheet \"" + sheet.name + "\" could not be read";
            return false;
        }
    }
    // Chart sheets hold no cells; names that belong to them go with them.
    for (size_t i = book.sheets.size(); i-- > 0;) {
        // Going from the last sheet to the first keeps the index valid for both lists:
        // facts.sheets is not shortened, and only later entries of book.sheets have been erased so
        // far.
        if (!facts.sheets[i].chart) continue;
        book.sheets.erase(book.sheets.begin() + (long)i);
        std::vector<KvNameData> kept;
        for (KvNameData &n : book.names) {
            if (n.scope == (int32_t)i) continue;
            // Scopes are sheet indexes and must follow the sheets. If sheet 1 is removed, a name
            // with scope 2 moves to 1, and one with scope 0 stays.
            if (n.scope > (int32_t)i) n.scope--;
            kept.push_back(std::move(n));
        }
        book.names = std::move(kept);
    }
    return true;
}

enum class Kind { xlsx, ods, csv, none };

bool read_with_orcus(Kind kind, const std::string &stream, KvBookData &book, std::string &why)
{
    KvFileSyntax syntax = kind == Kind::xlsx ? KvFileSyntax::xlsx : kind == Kind::ods ? KvFileSyntax::ods : KvFileSyntax::csv;
    // Every path below must reach kv_orcus_book_free, so failures set ok and do not return. The
    // filters live inside the try block and are gone before the book they write to is freed.
    KvOrcusBook *ob = kv_orcus_book_new(book, syntax);
    bool ok = true;
    try {
        if (kind == Kind::xlsx) {
            orcus::orcus_xlsx filter(kv_orcus_book_factory(*ob));
            filter.read_stream(stream);
        } else if (kind == Kind::ods) {
            orcus::orcus_ods filter(kv_orcus_book_factory(*ob));
            filter.read_stream(stream);
        } else {
            orcus::orcus_csv filter(kv_orcus_book_factory(*ob));
            filter.read_stream(stream);
        }
    } catch (const std::exception &e) {
        why = std::string("the file is damaged: ") + e.what();
        ok = false;
    } catch (...) {
        why = "the file is damaged";
        ok = false;
    }
    // The limits are checked only after a clean read, so a damaged file is reported as damaged and
    // not as too large.
    if (ok && kv_orcus_book_beyond_limits(*ob)) {
        why = "it is too large: a sheet holds cells beyond 16384 rows and 256 columns";
        ok = false;
    }
    if (ok && kv_orcus_book_too_many(*ob)) {
        why = TOO_MANY_CELLS;
        ok = false;
    }
    kv_orcus_book_free(ob);
    return ok;
}

// Unpacks the archive, decides its kind, normalises and scans the parts, checks limits and XML,
// packs the parts again for liborcus, and last adds the facts from the scan to the book. The facts
// must come from the same parts that liborcus reads, or the checks in apply_facts would compare
// different things.
bool import_package(const std::string &bytes, KvBookData &book, std::string &why)
{
    KvZipPackage pkg;
    std::string detail;
    if (!kv_zip_read(bytes, kv_package_keep_part, pkg, detail)) {
        why = "the file is damaged: " + detail;
        return false;
    }
    Kind kind = Kind::none;
    if (pkg.parts.count("[Content_Types].xml") && pkg.parts.count("_rels/.rels")) kind = Kind::xlsx;
    else if (pkg.parts.count("content.xml")) kind = Kind::ods;
    if (kind == Kind::none) {
        why = "it is not a spreadsheet (a zip archive of something else)";
        return false;
    }
    if (kind == Kind::ods) {
        // Other OpenDocument files hold a content.xml too, so the mimetype part tells them apart.
        // A package without that part is still accepted.
        auto mt = pkg.parts.find("mimetype");
        if (mt != pkg.parts.end() && mt->second.find("spreadsheet") == std::string::npos) {
            why = "it is not a spreadsheet (an OpenDocument file of another kind)";
            return false;
        }
    }

    KvPackageFacts facts;
    // Must run before kv_ods_scan, which works on the changed parts. For xlsx a single call does
    // both jobs.
    if (kind == Kind::ods) kv_ods_normalise(pkg);
    bool ok = kind == Kind::xlsx ? kv_xlsx_normalise(pkg, facts, detail) : kv_ods_scan(pkg, facts, detail);
    if (!ok) {
        why = detail;
        return false;
    }
    // Checked before liborcus runs, so an oversized book is turned away without being built in
    // memory.
    if (facts.beyond_limits) {
        why = "it is too large: a sheet holds cells beyond 16384 rows and 256 columns";
        return false;
    }
    if (facts.too_many) {
        why = TOO_MANY_CELLS;
        return false;
    }
    for (const auto &[name, xml] : pkg.parts) {
        // The mimetype part is plain text. Each other part is checked as XML, so if
        // kv_package_keep_part lets in another kind of part, it must be skipped here too.
        if (name == "mimetype") continue;
        if (!kv_xml_well_formed(xml, detail)) {
            why = "the file is damaged: " + name + " is not well-formed XML (" + detail + ")";
            return false;
        }
    }
    // liborcus gets the repacked parts, not the original bytes; otherwise the normalising would
    // have no effect.
    if (!read_with_orcus(kind, kv_zip_write(pkg), book, why)) return false;
    return apply_facts(book, facts, why);
}

bool import_csv(const std::string &name, const std::string &bytes, KvBookData &book, std::string &why)
{
    std::string text = bytes;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);   // UTF-8 byte order mark
    // Binary data and UTF-16 text usually hold zero bytes, which a CSV file in UTF-8 or another
    // byte encoding does not.
    if (text.find('\0') != std::string::npos) {
        why = "it is not a text file of comma-separated values";
        return false;
    }
    if (!read_with_orcus(Kind::csv, text, book, why)) return false;
    if (book.sheets.empty()) {
        why = "the file holds no values";
        return false;
    }
    book.sheets[0].name = sheet_name_from(name);
    return true;
}

}  // namespace

bool kv_import_bytes(const std::string &name, const std::string &bytes, KvBookData &out, std::string &error)
{
    out = KvBookData();
    std::string display = base_name(name), why;
    bool ok;
    if (bytes.empty()) {
        why = "the file is empty";
        ok = false;
    } else if (bytes.size() > MAX_FILE_BYTES) {
        why = "the file is too large to open";
        ok = false;
    } else if (kv_zip_signature(bytes)) {
        // The content is tested before the name, so a zip package named "data.csv" is still read
        // as a package. Only CSV, which has no signature, depends on the extension.
        ok = import_package(bytes, out, why);
    } else if (bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") == 0) {
        why = "it is an Excel 97-2003 workbook (.xls), which cannot be read; save it as .xlsx";
        ok = false;
    } else if (has_extension(display, ".csv")) {
        ok = import_csv(display, bytes, out, why);
    } else {
        why = "it is not a spreadsheet";
        ok = false;
    }
    // Also catches a workbook made up of chart sheets alone, as apply_facts has removed them by
    // now.
    if (ok && out.sheets.empty()) {
        why = "the file holds no sheets";
        ok = false;
    }
    if (!ok) {
        // A reader may have filled part of the book before it failed; the caller gets an empty one
        // instead.
        out = KvBookData();
        error = display + ": " + why;
    }
    return ok;
}

bool kv_import_file(const std::string &host_path, KvBookData &out, std::string &error)
{
    out = KvBookData();
    std::string path = host_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    // Directories, pipes and devices are refused before opening, since opening a pipe could wait
    // forever. When stat itself fails, the open below reports the reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = base_name(path) + ": it is not a file";
        return false;
    }
    std::ifstream in(host_path, std::ios::binary);
    if (!in) {
        error = base_name(host_path) + ": the file cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) {
        error = base_name(host_path) + ": the file cannot be read";
        return false;
    }
    // Checked before the buffer is allocated, so its size stays bounded.
    if ((size_t)size > MAX_FILE_BYTES) {
        error = base_name(host_path) + ": the file is too large to open";
        return false;
    }
    std::string bytes((size_t)size, '\0');
    in.seekg(0);
    // An empty file skips the read and goes on to kv_import_bytes, which reports it as empty.
    if (size && !in.read(bytes.data(), size)) {
        error = base_name(host_path) + ": the file cannot be read";
        return false;
    }
    return kv_import_bytes(host_path, bytes, out, error);
}
