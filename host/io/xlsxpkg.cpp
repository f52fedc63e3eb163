// xlsxpkg — package normalisation and cell facts for xlsx and ods.
#include "host/io/xlsxpkg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/io/formtext.h"
#include "host/io/odsstyle.h"
#include "host/io/xmlscan.h"

// listed_macro_sheets compares property names with this text exactly, so changing it would leave
// the lists in files written with the old name unread.
const char *const KV_MACRO_SHEETS_PROPERTY = "Kestrova macro sheets";

// Counts days in 400-year eras of 146097 days, with years that start in March. For 2024-01-02, y
// becomes 2023, era 5, yoe 23, doy 307 and doe 8707, so days is 19724 and the serial 45293.
double kv_serial_date(int y, int m, int d, int hh, int mm, double sec)
{
    // January and February belong to the year before, which puts the leap day at the end of the
    // counted year, where it shifts no other month.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are first lowered by 399 to land in the
    // era below.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // (153 * month + 2) / 5 gives the days before a month counted from March as 0: 31 for April,
    // 61 for May.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = era * 146097 + doe - 719468;   // days since 1970-01-01
    // 25569 is the serial of 1970-01-01 when day 0 is 1899-12-30.
    return (double)(days + 25569) + (hh * 3600 + mm * 60 + sec) / 86400.0;
}

namespace {

// Fallback for the attribute lookups below. It lives as long as the program, so a reference to it
// kept by a caller cannot dangle.
const std::string NONE;

// "2024-01-02", "2024-01-02T12:30:00.5", "12:30:00" (ISO 8601, as t="d" cells hold them).
bool iso_date(const std::string &v, double &serial)
{
    int y = 1899, mo = 12, d = 30, hh = 0, mi = 0;
    double s = 0;
    const char *p = v.c_str();
    int n = 0;
    // %n is reached only when the whole date matched, so n is then the length to skip before the
    // time. A date without a time leaves p at the end and means midnight.
    if (std::sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3) {
        p += n;
        if (*p == 'T') p++;
    }
    if (*p && std::sscanf(p, "%2d:%2d:%lf%n", &hh, &mi, &s, &n) >= 2) p += n;
    // Hour 24 and a leap second (60.x) pass. The seconds test is written as a negation so that
    // NaN, which %lf can read, fails too.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || hh < 0 || hh > 24 || mi < 0 || mi > 59 || !(s >= 0 && s < 61)) return false;
    serial = kv_serial_date(y, mo, d, hh, mi, s);
    return true;
}
const char *const REL_WORKSHEET = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
const char *const CT_WORKSHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

bool ends_with(const std::string &s, const char *tail)
{
    size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The trailing slash stays ("xl/workbook.xml" gives "xl/") and a part at the root gives "", so
// callers can put a name straight after the result.
std::string dir_of(const std::string &part)
{
    size_t cut = part.rfind('/');
    return cut == std::string::npos ? "" : part.substr(0, cut + 1);
}

// "xl/_rels/workbook.xml.rels" -> "xl/workbook.xml"; "_rels/.rels" -> "".
std::string rels_source(const std::string &rels)
{
    std::string dir = dir_of(rels);
    std::string file = rels.substr(dir.size());
    if (dir.size() < 6 || dir.compare(dir.size() - 6, 6, "_rels/") != 0) return "";
    dir.erase(dir.size() - 6);
    // Cuts the five characters of ".rels"; the caller must have checked that the name ends so.
    return dir + file.substr(0, file.size() - 5);
}

// The inverse of rels_source: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
std::string rels_of(const std::string &part)
{
    std::string dir = dir_of(part);
    return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

// A target relative to base_dir made into a part name, "." and ".." resolved.
std::string resolve_target(const std::string &base_dir, const std::string &target)
{
    // A leading slash means the package root, so base_dir is left out. With base "xl/worksheets/",
    // the target "../media/a.png" becomes "xl/media/a.png".
    std::string path = target[0] == '/' ? target.substr(1) : base_dir + target;
    std::vector<std::string> segs;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string seg = path.substr(at, slash - at);
        if (seg == "..") {
            // A ".." with nothing left to remove is ignored, so the name never climbs above the
            // package root.
            if (!segs.empty()) segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        at = slash + 1;
    }
    std::string out;
    for (size_t i = 0; i < segs.size(); i++) out += (i ? "/" : "") + segs[i];
    return out;
}

// The part name `to` as a target relative to the folder from_dir.
std::string relative_target(const std::string &from_dir, const std::string &to)
{
    std::string up;
    std::string dir = from_dir;
    // Climbs from from_dir until it is a prefix of the part name, adding one "../" per level: from
    // "xl/worksheets/" to "xl/media/a.png" gives "../media/a.png". The empty root folder is a
    // prefix of everything, which ends the loop at the latest.
    while (!dir.empty() && to.compare(0, dir.size(), dir) != 0) {
        // dir_of would return a folder name unchanged because of its trailing slash, so that slash
        // is removed first.
        dir = dir_of(dir.substr(0, dir.size() - 1));
        up += "../";
    }
    return up + to.substr(dir.size());
}

// For a macro sheet the type here is already the worksheet one; only macro_parts still tells the
// two apart.
struct Rel {
    std::string type, target;  // target resolved to a part name
};

// Rewrites absolute targets of one relationships part to relative ones, and
// macro sheet relationships to worksheet ones; returns the relationships by id.
std::map<std::string, Rel> normalise_rels(const std::string &rels_name, std::string &xml,
                                          std::vector<std::string> &macro_parts)
{
    std::map<std::string, Rel> rels;
    // Targets are relative to the folder of the part that owns the relationships, not to the _rels
    // folder.
    std::string base = dir_of(rels_source(rels_name));
    std::string out;
    KvXmlScan scan{xml};
    KvXmlTag tag;
    // Marks how far xml has been carried over to out. Only changed tags are written anew; the text
    // between them is copied verbatim, and 0 at the end means nothing changed. The other rewriting
    // functions below work the same way.
    size_t copied = 0;
    while (kv_xml_next(scan, tag)) {
        if (tag.closing || kv_xml_local(tag.name) != "Relationship") continue;
        std::string id = kv_xml_attr(tag, "Id", NONE), type = kv_xml_attr(tag, "Type", NONE);
        std::string target = kv_xml_attr(tag, "Target", NONE);
        // An external target is not a part of the package, so it is neither rewritten nor entered
        // in the map.
        if (target.empty() || kv_xml_attr(tag, "TargetMode", NONE) == "External") continue;
        std::string part = resolve_target(base, target);
        bool macro = ends_with(type, "/xlMacrosheet");
        if (macro) {
            macro_parts.push_back(part);
            type = REL_WORKSHEET;
        }
        // Recorded before the test below, because relative targets need no rewriting but must
        // still be found by id.
        rels[id] = Rel{type, part};
        if (target[0] != '/' && !macro) continue;
        out.append(xml, copied, tag.begin - copied);
        out += "<" + tag.name;
        for (auto &[k, v] : tag.attrs) {
            std::string value = v;
            if (k == "Target") value = relative_target(base, part);
            if (k == "Type") value = type;
            // Attributes are written back with their values escaped again, or a "&" in a target
            // would break the XML.
            out += " " + k + "=\"" + kv_xml_escape(value) + "\"";
        }
        out += tag.empty ? "/>" : ">";
        copied = tag.end;
    }
    if (copied) {
        out.append(xml, copied, std::string::npos);
        // Replaced only after the scan, since the tag offsets refer to the text as it was.
        xml = out;
    }
    return rels;
}

// An Excel 4 macro sheet part read as a worksheet: same cells, other root element.
void macro_part_as_worksheet(std::string &xml)
{
    KvXmlScan scan{xml};
    KvXmlTag tag;
    std::string out;
    size_t copied = 0;
    while (kv_xml_next(scan, tag)) {
        // Matches opening and closing tags alike, so the renamed root element stays balanced.
        if (kv_xml_local(tag.name) != "macrosheet") continue;
        out.append(xml, copied, tag.begin - copied);
        if (tag.closing) {
            out += "</worksheet>";
        } else {
            out += "<worksheet";
            for (auto &[k, v] : tag.attrs) out += " " + k + "=\"" + kv_xml_escape(v) + "\"";
            out += tag.empty ? "/>" : ">";
        }
        copied = tag.end;
    }
    out.append(xml, copied, std::string::npos);
    xml = out;
}

void content_type_as_worksheet(std::string &xml, const std::string &part)
{
    // The quotes and the leading slash make this match a whole part name, not the tail of a longer
    // one.
    std::string from = "\"/" + part + "\"";
    size_t at = xml.find(from);
    if (at == std::string::npos) return;
    // The end of the tag bounds the search, so that the ContentType of a neighbouring element is
    // not replaced by mistake.
    size_t end = xml.find('>', at);
    size_t ct = xml.find("ContentType=\"", at);
    if (end == std::string::npos || ct == std::string::npos || ct > end) return;
    // 13 is the length of the text ContentType=" searched for above, so v is the first character
    // of the value.
    size_t v = ct + 13, q = xml.find('"', v);
    if (q == std::string::npos || q > end) return;
    xml.replace(v, q - v, CT_WORKSHEET);
}

// "B2:C4" or "B2" as an array range; false when it is neither.
bool array_range(const std::string &ref, KvArrayFact &out)
{
    size_t colon = ref.find(':');
    int32_t r1, c1, r2, c2;
    // Without a colon, substr takes the whole text, and the single cell then becomes a 1 by 1
    // range. "B2:C4" gives row 1, column 1, 3 rows and 2 columns, counted from 0.
    if (!kv_a1_parse_cell(ref.substr(0, colon), r1, c1)) return false;
    if (colon == std::string::npos) r2 = r1, c2 = c1;
    else if (!kv_a1_parse_cell(ref.substr(colon + 1), r2, c2)) return false;
    // A range written backwards, such as "C4:B2", is refused, so the sizes below are at least 1.
    if (r2 < r1 || c2 < c1) return false;
    out = KvArrayFact{r1, c1, r2 - r1 + 1, c2 - c1 + 1};
    return true;
}

// Array formulas become plain formulas on their top-left cells, noted in the facts: liborcus
// would hand the cells of the range over as results and lose every text among them, while as
// plain cells they arrive as any other does.
void array_formulas_as_plain(std::string &xml, KvSheetFacts &sheet)
{
    KvXmlScan scan{xml};
    KvXmlTag tag;
    std::string out;
    size_t copied = 0;
    while (kv_xml_next(scan, tag)) {
        if (tag.closing || kv_xml_local(tag.name) != "f" || kv_xml_attr(tag, "t", NONE) != "array") continue;
        KvArrayFact fact;
        // A range that cannot be read leaves no fact, yet the formula is still made plain.
        if (array_range(kv_xml_attr(tag, "ref", NONE), fact)) sheet.arrays.push_back(fact);
        out.append(xml, copied, tag.begin - copied);
        out += "<" + tag.name;
        for (auto &[k, v] : tag.attrs)
            if (k != "t" && k != "ref") out += " " + k + "=\"" + kv_xml_escape(v) + "\"";
        out += tag.empty ? "/>" : ">";
        // The formula text and its closing tag follow this point and are copied unchanged by the
        // next append.
        copied = tag.end;
    }
    if (!copied) return;
    out.append(xml, copied, std::string::npos);
    xml = out;
}

// Walks one worksheet part: every cell with content, and the values liborcus skips.
void scan_sheet(const std::string &xml, KvSheetFacts &sheet, KvPackageFacts &facts)
{
    KvXmlScan scan{xml};
    KvXmlTag tag;
    // Rows and cells may leave out their position and then follow the previous one; starting at -1
    // makes the first of them 0.
    int32_t row = -1, col = -1;
    while (kv_xml_next(scan, tag)) {
        std::string_view local = kv_xml_local(tag.name);
        if (tag.closing) continue;
        if (local == "row") {
            const std::string &r = kv_xml_attr(tag, "r", NONE);
            // An unreadable number gives row -1, and cells that rely on it are dropped by the row
            // < 0 test below.
            row = r.empty() ? row + 1 : std::atoi(r.c_str()) - 1;
            col = -1;
            continue;
        }
        if (local != "c") continue;
        const std::string &ref = kv_xml_attr(tag, "r", NONE);
        int32_t r, c;
        // A cell's own reference sets the row as well as the column, overriding the row element;
        // later cells without one count on from here.
        if (!ref.empty() && kv_a1_parse_cell(ref, r, c)) row = r, col = c;
        else col++;
        // Such a cell has no content, but its position has already been counted for the cells
        // after it.
        if (tag.empty) continue;
        std::string type = kv_xml_attr(tag, "t", NONE);
        bool content = false, formula = false, in_is = false, in_v = false, in_t = false;
        std::string value, inline_text;
        // Consumes everything up to the closing c tag, so the outer loop resumes at the next cell.
        while (kv_xml_next(scan, tag)) {
            std::string_view l = kv_xml_local(tag.name);
            if (l == "c" && tag.closing) break;
            // An empty f element counts too: the later cells of a shared formula carry only its
            // index.
            if (l == "f" && !tag.closing) content = formula = true;
            if (l == "is") { in_is = !tag.closing && !tag.empty; content = content || !tag.closing; }
            if (l == "v") {
                in_v = !tag.closing && !tag.empty;
                if (in_v) value = kv_xml_text(scan);
            }
            // Phonetic runs (rPh) hold readings, not the text.
            if (l == "rPh") { if (!tag.closing && !tag.empty) { while (kv_xml_next(scan, tag) && !(kv_xml_local(tag.name) == "rPh" && tag.closing)) {} } continue; }
            // Rich text splits an inline string into several runs with a t each, so the pieces are
            // appended: "ab" and "cd" give "abcd".
            if (l == "t" && in_is) {
                in_t = !tag.closing && !tag.empty;
                if (in_t) inline_text += kv_xml_text(scan);
            }
        }
        if (!value.empty()) content = true;
        if (!content || row < 0 || col < 0) continue;
        // Only this cell is skipped; the scan goes on, since later cells may lie within the
        // limits.
        if (row >= KV_BOOK_MAX_ROWS || col >= KV_BOOK_MAX_COLS) { facts.beyond_limits = true; continue; }
        // The count runs across all sheets of the book. Once it is past the maximum it stays
        // there, so each later sheet stops at its first countable cell.
        if (++facts.cells > KV_BOOK_MAX_CELLS) { facts.too_many = true; return; }
        sheet.filled.emplace_back(row, col);
        if (type == "inlineStr") sheet.patches.push_back(KvCellPatch{row, col, KV_CELL_TEXT, inline_text, 0});
        else if (type == "e" && !value.empty()) sheet.patches.push_back(KvCellPatch{row, col, KV_CELL_ERROR, value, 0});
        // A text result kept without its formula: Excel writes the other cells of an array so.
        else if (type == "str" && !formula) sheet.patches.push_back(KvCellPatch{row, col, KV_CELL_TEXT, value, 0});
        else if (type == "d" && !value.empty()) {   // liborcus drops ISO date cells
            double serial;
            // A date that cannot be read leaves no patch, though the cell remains among the filled
            // ones.
            if (iso_date(value, serial)) sheet.patches.push_back(KvCellPatch{row, col, KV_CELL_NUMBER, "", serial});
        } else if (type == "b" && !value.empty())   // liborcus drops the logical results of formulas
            sheet.patches.push_back(KvCellPatch{row, col, KV_CELL_LOGICAL, "", value == "1" || value == "true" ? 1.0 : 0.0});
    }
}

// Our export's list of macro sheets, from the custom document properties.
std::vector<std::string> listed_macro_sheets(const KvZipPackage &pkg)
{
    std::vector<std::string> names;
    auto it = pkg.parts.find("docProps/custom.xml");
    if (it == pkg.parts.end()) return names;
    KvXmlScan scan{it->second};
    KvXmlTag tag;
    bool ours = false;
    while (kv_xml_next(scan, tag)) {
        std::string_view local = kv_xml_local(tag.name);
        // Set anew by each property, so the text values of other custom properties are not taken
        // for sheet names.
        if (local == "property" && !tag.closing) ours = kv_xml_attr(tag, "name", NONE) == KV_MACRO_SHEETS_PROPERTY;
        if (local == "lpwstr" && !tag.closing && !tag.empty && ours) {
            std::string list = kv_xml_text(scan);
            size_t at = 0;
            while (at <= list.size()) {
                // Excel forbids "/" in sheet names, so it can separate them: "Macro1/Macro2" gives
                // two names. Empty pieces are skipped.
                size_t slash = list.find('/', at);
                if (slash == std::string::npos) slash = list.size();
                if (slash > at) names.push_back(list.substr(at, slash - at));
                at = slash + 1;
            }
            ours = false;
        }
    }
    return names;
}

}  // namespace

bool kv_package_keep_part(const std::string &name)
{
    // "[Content_Types].xml" passes by its suffix. Parts of other kinds, such as images, are not
    // needed by the functions here.
    return ends_with(name, ".xml") || ends_with(name, ".rels") || name == "mimetype";
}

bool kv_xlsx_normalise(KvZipPackage &pkg, KvPackageFacts &facts, std::string &error)
{
    facts = KvPackageFacts();
    std::vector<std::string> macro_parts;
    std::map<std::string, std::map<std::string, Rel>> all_rels;
    // All relationships are handled before any sheet, because the workbook lookup and the macro
    // sheet conversion below need the complete maps and macro_parts.
    for (auto &[name, xml] : pkg.parts)
        if (ends_with(name, ".rels")) all_rels[name] = normalise_rels(name, xml, macro_parts);

    // The workbook is the package's office document.
    std::string workbook;
    // Without root relationships, operator[] makes an empty map, and the missing workbook is
    // reported just below.
    for (auto &[id, rel] : all_rels["_rels/.rels"])
        if (ends_with(rel.type, "/officeDocument")) workbook = rel.target;
    if (workbook.empty() || !pkg.parts.count(workbook)) {
        error = "it is not a spreadsheet (a package without a workbook)";
        return false;
    }
    const std::map<std::string, Rel> &book_rels = all_rels[rels_of(workbook)];
    {
        // Text documents and presentations also have an officeDocument relationship; the root
        // element tells them from a workbook.
        KvXmlScan root{pkg.parts[workbook]};
        KvXmlTag first;
        if (!kv_xml_next(root, first) || kv_xml_local(first.name) != "workbook") {
            error = "it is not a spreadsheet (an Office document of another kind)";
            return false;
        }
        // Strict workbooks show themselves by the namespaces declared on the root element, so this
        // is known before any cell is read.
        for (auto &[k, v] : first.attrs)
            if (k.compare(0, 5, "xmlns") == 0 && v.find("purl.oclc.org/ooxml/spreadsheetml") != std::string::npos) {
                error = "it is a Strict Open XML workbook, which cannot be read; save it as an ordinary .xlsx";
                return false;
            }
    }

    for (const std::string &part : macro_parts) {
        // A missing part is passed over here; the sheet loop reports it if a sheet refers to it. A
        // part listed twice does no harm, as the second pass finds no macrosheet tag left.
        auto it = pkg.parts.find(part);
        if (it != pkg.parts.end()) macro_part_as_worksheet(it->second);
        auto ct = pkg.parts.find("[Content_Types].xml");
        if (ct != pkg.parts.end()) content_type_as_worksheet(ct->second, part);
    }

    std::vector<std::string> listed = listed_macro_sheets(pkg);
    // Sheets are taken in workbook order, and facts.sheets keeps that order.
    KvXmlScan scan{pkg.parts[workbook]};
    KvXmlTag tag;
    while (kv_xml_next(scan, tag)) {
        if (tag.closing || kv_xml_local(tag.name) != "sheet") continue;
        KvSheetFacts sheet;
        sheet.name = kv_xml_attr(tag, "name", NONE);
        std::string id;
        // The relationship id has a namespace prefix that may differ between files, so it is found
        // by its local name; a plain id attribute is not it.
        for (auto &[k, v] : tag.attrs)
            if (k != "id" && kv_xml_local(k) == "id") id = v;
        auto rel = book_rels.find(id);
        // These hold no cells to scan, but they get an entry so that the sheets after them keep
        // their places.
        if (rel != book_rels.end() && (ends_with(rel->second.type, "/chartsheet") || ends_with(rel->second.type, "/dialogsheet"))) {
            sheet.chart = true;
            facts.sheets.push_back(std::move(sheet));
            continue;
        }
        auto part = rel == book_rels.end() ? pkg.parts.end() : pkg.parts.find(rel->second.target);
        if (part == pkg.parts.end()) {
            // A sheet without its part would open empty; that is damage, not an empty sheet.
            error = "the file is damaged: the cells of sheet \"" + sheet.name + "\" are missing";
            return false;
        }
        // rel is valid here, because an unknown id has already ended in the error above. A sheet
        // is a macro sheet by its relationship or by our own export's list.
        for (const std::string &m : macro_parts)
            if (m == rel->second.target) sheet.macro = true;
        array_formulas_as_plain(part->second, sheet);
        scan_sheet(part->second, sheet, facts);
        for (const std::string &m : listed)
            if (m == sheet.name) sheet.macro = true;
        facts.sheets.push_back(std::move(sheet));
    }
    return true;
}

namespace {

// "PT12H30M15.5S" (an ODF time) as a fraction of a day.
bool iso_duration(const std::string &v, double &days)
{
    // Each number must be followed by its unit. The example gives 43200 + 1800 + 15.5 = 45015.5
    // seconds, about 0.521. Hours are not capped, so "PT36H" is 1.5 days.
    if (v.compare(0, 2, "PT") != 0) return false;
    double total = 0, part = 0;
    const char *p = v.c_str() + 2;
    while (*p) {
        char *end = nullptr;
        part = std::strtod(p, &end);
        if (end == p || !*end) return false;
        if (*end == 'H') total += part * 3600;
        else if (*end == 'M') total += part * 60;
        else if (*end == 'S') total += part;
        else return false;
        p = end + 1;
    }
    days = total / 86400.0;
    return true;
}

// The text of an ods cell: its paragraphs joined by line breaks.
std::string ods_cell_text(KvXmlScan &scan)
{
    std::string text;
    KvXmlTag tag;
    int paragraphs = 0, in_p = 0;
    // The caller has already read the cell's opening tag, hence 1. Cells of a table nested inside
    // raise it, so that only the outer cell's own closing tag ends the loop.
    size_t depth = 1;
    while (depth && kv_xml_next(scan, tag)) {
        std::string_view l = kv_xml_local(tag.name);
        if (l == "table-cell" || l == "covered-table-cell") {
            if (tag.closing) depth--;
            else if (!tag.empty) depth++;
            continue;
        }
        if (l == "p" && !tag.empty) {
            // The break goes before every paragraph but the first, so none trails at the end.
            if (!tag.closing && paragraphs++) text += "\n";
            in_p += tag.closing ? -1 : 1;
        }
        if (!in_p) continue;
        // A space element without a count reads as 0 and is raised to one space.
        if (l == "s" && !tag.closing) text.append(std::max(1, std::atoi(kv_xml_attr(tag, "text:c", NONE).c_str())), ' ');
        if (l == "tab" && !tag.closing) text += "\t";
        if (l == "line-break" && !tag.closing) text += "\n";
        // Takes the text after opening and closing tags alike, so "a", a span holding "b", and "c"
        // join to "abc".
        text += kv_xml_text(scan);
    }
    return text;
}

int32_t repeat_of(const KvXmlTag &tag, const char *attr)
{
    long n = std::atol(kv_xml_attr(tag, attr, NONE).c_str());
    // A missing or unreadable count is 1. The cap, Excel's number of rows, is applied before the
    // value is narrowed to 32 bits.
    return n < 1 ? 1 : n > 1048576 ? 1048576 : (int32_t)n;
}

}  // namespace

namespace {

// liborcus 0.17 crashes on a style:style element that has neither a name nor a
// family (seen in our fuzz runs); such a style is invalid, so each gets both.
void complete_styles(std::string &xml)
{
    KvXmlScan scan{xml};
    KvXmlTag tag;
    std::string out;
    size_t copied = 0;
    int unnamed = 0;
    while (kv_xml_next(scan, tag)) {
        if (tag.closing || tag.name != "style:style") continue;
        bool named = !kv_xml_attr(tag, "style:name", NONE).empty(), family = !kv_xml_attr(tag, "style:family", NONE).empty();
        if (named && family) continue;
        out.append(xml, copied, tag.begin - copied);
        out += "<" + tag.name;
        // Both attributes are left out here and written below, so neither can appear twice, even
        // when it was present but empty.
        for (auto &[k, v] : tag.attrs)
            if (k != "style:name" && k != "style:family") out += " " + k + "=\"" + kv_xml_escape(v) + "\"";
        out += " style:name=\"" + (named ? kv_xml_escape(kv_xml_attr(tag, "style:name", NONE)) : "kv-unnamed-" + std::to_string(++unnamed)) + "\"";
        out += " style:family=\"" + (family ? kv_xml_escape(kv_xml_attr(tag, "style:family", NONE)) : std::string("table-cell")) + "\"";
        out += tag.empty ? "/>" : ">";
        copied = tag.end;
    }
    if (!copied) return;
    out.append(xml, copied, std::string::npos);
    xml = out;
}

}  // namespace

void kv_ods_normalise(KvZipPackage &pkg)
{
    // Either part can define styles. A missing one is passed over here; kv_ods_scan reports a
    // missing content.xml.
    for (const char *part : {"content.xml", "styles.xml"}) {
        auto it = pkg.parts.find(part);
        if (it != pkg.parts.end()) complete_styles(it->second);
    }
}

bool kv_ods_scan(const KvZipPackage &pkg, KvPackageFacts &facts, std::string &error)
{
    facts = KvPackageFacts();
    auto it = pkg.parts.find("content.xml");
    if (it == pkg.parts.end()) {
        error = "it holds no content";
        return false;
    }
    std::map<std::string, std::string> cell_formats = kv_ods_cell_formats(pkg);
    // The pointers refer to entries of cell_formats, which must therefore stay unchanged while
    // they are used.
    std::vector<std::pair<int32_t, const std::string *>> column_formats;   // (first column, code) per column run
    KvXmlScan scan{it->second};
    KvXmlTag tag;
    // Null outside a table, which makes the loop ignore elements there. It is taken again after
    // each emplace_back, since growing the list may move its elements.
    KvSheetFacts *sheet = nullptr;
    int32_t row = 0, col = 0, row_repeat = 1, columns = 0;
    while (kv_xml_next(scan, tag)) {
        if (tag.name == "table:table") {
            if (tag.closing) { sheet = nullptr; continue; }
            facts.sheets.emplace_back();
            sheet = &facts.sheets.back();
            sheet->name = kv_xml_attr(tag, "table:name", NONE);
            // Cells carry no address in this format, so positions come purely from counting rows
            // and columns with their repeats.
            row = 0;
            columns = 0;
            column_formats.clear();
            continue;
        }
        if (!sheet) continue;
        if (tag.name == "table:table-column" && !tag.closing) {
            // A column's default cell style applies to its cells that name none.
            auto f = cell_formats.find(kv_xml_attr(tag, "table:default-cell-style-name", NONE));
            // Runs of 2 and then 3 columns are entered with first columns 0 and 2, so column 3
            // belongs to the second. A null pointer records a run without a format.
            column_formats.emplace_back(columns, f == cell_formats.end() ? nullptr : &f->second);
            columns += repeat_of(tag, "table:number-columns-repeated");
            continue;
        }
        if (tag.name == "table:table-row") {
            // The row moves on only at the closing tag, since the cells in between need its first
            // index.
            if (tag.closing) { row += row_repeat; continue; }
            row_repeat = repeat_of(tag, "table:number-rows-repeated");
            col = 0;
            // An empty row element has no closing tag, so its rows are counted here.
            if (tag.empty) row += row_repeat;
            continue;
        }
        if (tag.name != "table:table-cell" && tag.name != "table:covered-table-cell") continue;
        if (tag.closing) continue;
        int32_t repeat = repeat_of(tag, "table:number-columns-repeated");
        std::string type = kv_xml_attr(tag, "office:value-type", NONE);
        bool formula = !kv_xml_attr(tag, "table:formula", NONE).empty();
        // The cell's own style, or else its column's default one.
        const std::string &style = kv_xml_attr(tag, "table:style-name", NONE);
        auto own = style.empty() ? cell_formats.end() : cell_formats.find(style);
        auto format_at = [&](int32_t c) -> const std::string * {
            // A cell that names a style never falls back to the column, even if that style has no
            // format.
            if (!style.empty()) return own == cell_formats.end() ? nullptr : &own->second;
            // Runs are in column order: the last one starting at or before c.
            auto run = std::upper_bound(column_formats.begin(), column_formats.end(), c,
                                        [](int32_t col, const auto &r) { return col < r.first; });
            return run == column_formats.begin() ? nullptr : std::prev(run)->second;
        };
        const std::string &calc = kv_xml_attr(tag, "calcext:value-type", NONE);
        const std::string &value = kv_xml_attr(tag, "office:value", NONE);
        KvCellPatch patch;
        // liborcus drops booleans, percentages, currencies and times, and the texts of formulas.
        if (calc == "error") {
            // Tested before the declared type, so that an error cell that is declared a string
            // does not become text.
            patch.kind = KV_CELL_ERROR;
            patch.text = tag.empty ? "#VALUE!" : ods_cell_text(scan);
        } else if (type == "boolean" || calc == "boolean") {
            patch.kind = KV_CELL_LOGICAL;
            const std::string &b = kv_xml_attr(tag, "office:boolean-value", NONE);
            // Without a boolean value the numeric one decides, where anything but 0 is true.
            patch.number = b.empty() ? (std::atof(value.c_str()) != 0) : b == "true";
        } else if (type == "percentage" || type == "currency") {
            patch.kind = KV_CELL_NUMBER;
            patch.number = std::atof(value.c_str());
        } else if (type == "date") {
            // kind is set only when the date can be read, so a bad value does not become a number;
            // times below work alike.
            if (iso_date(kv_xml_attr(tag, "office:date-value", NONE), patch.number)) patch.kind = KV_CELL_NUMBER;
        } else if (type == "time") {
            if (iso_duration(kv_xml_attr(tag, "office:time-value", NONE), patch.number)) patch.kind = KV_CELL_NUMBER;
        } else if (type == "string") {
            patch.kind = KV_CELL_TEXT;
            const std::string &sv = kv_xml_attr(tag, "office:string-value", NONE);
            // An explicit string value wins over the paragraphs. They are read only when the cell
            // has an inner part, or the scan would run on into the following cells.
            patch.text = !sv.empty() || tag.empty ? sv : ods_cell_text(scan);
        }
        // A matrix formula spans its range from its top-left cell; the other cells hold its values.
        if (formula) {
            long rows = std::atol(kv_xml_attr(tag, "table:number-matrix-rows-spanned", NONE).c_str());
            long cols = std::atol(kv_xml_attr(tag, "table:number-matrix-columns-spanned", NONE).c_str());
            // The bounds are checked while the values are still long, before they are narrowed.
            // Missing attributes read as 0 and add no array.
            if (rows > 0 && cols > 0 && rows <= KV_BOOK_MAX_ROWS && cols <= KV_BOOK_MAX_COLS)
                sheet->arrays.push_back(KvArrayFact{row, col, (int32_t)rows, (int32_t)cols});
        }
        // Cells with neither a type nor a formula are only stepped over. Sheets are often padded
        // with huge repeated runs of them, which would otherwise trip the limits.
        if (!type.empty() || formula) {
            // A repeated block that crosses a limit is left out whole, not clipped.
            if (row + row_repeat > KV_BOOK_MAX_ROWS || col + repeat > KV_BOOK_MAX_COLS) {
                facts.beyond_limits = true;
            } else if ((facts.cells += (size_t)repeat * row_repeat) > KV_BOOK_MAX_CELLS) {
                // The whole block, repeat times row_repeat, was counted before being expanded, so
                // a short tag with huge repeats ends here and not in the loops below.
                facts.too_many = true;
                return true;
            } else {
                for (int32_t r = row; r < row + row_repeat; r++)
                    for (int32_t c = col; c < col + repeat; c++) {
                        sheet->filled.emplace_back(r, c);
                        if (const std::string *format = format_at(c)) sheet->formats.emplace_back(KvCellKey(r, c), *format);
                        // A blank patch corrects nothing, so such a cell is only noted as filled
                        // and given its format.
                        if (patch.kind == KV_CELL_BLANK) continue;
                        patch.row = r, patch.col = c;
                        sheet->patches.push_back(patch);
                    }
            }
        }
        // Moves past skipped and dropped cells too, or the ones after them would shift to the
        // left.
        col += repeat;
    }
    return true;
}
