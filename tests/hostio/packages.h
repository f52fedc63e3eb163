// Small hand-made packages: an xlsx around one sheet's rows, an ods around its tables.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "host/io/zippkg.h"

// Builds spreadsheet packages in memory as a map from part name to XML text, then turns the map
// into zip bytes with kv_zip_write. The xlsx map can be had on its own, so its parts can be
// changed before writing. In the other direction, a package file is read from disk as raw bytes
// and one part's text is picked out. Rows and tables are pasted in without escaping, so callers
// must pass well-formed XML.
inline const char *const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char *const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string read_bytes(const std::string &path)
{
    // Binary mode keeps the bytes unchanged where text mode could translate line ends. A file that
    // can't be opened yields an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A minimal xlsx around one worksheet's sheetData.
inline KvZipPackage xlsx_package(const std::string &rows, bool with_sheet_part = true)
{
    KvZipPackage p;
    p.parts["[Content_Types].xml"] =
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    p.parts["_rels/.rels"] = std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
                             "<Relationship Id=\"rId1\" Type=\"" + REL_NS + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    p.parts["xl/workbook.xml"] = std::string("<workbook xmlns=\"") + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
                                 "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    // This rId1 answers the r:id in the workbook; the one in _rels/.rels is separate, since ids
    // are scoped to their relationships part. The target is relative to xl/.
    p.parts["xl/_rels/workbook.xml.rels"] =
        std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
        "<Relationship Id=\"rId1\" Type=\"" + REL_NS + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    // Without the part, the workbook and its relationship still name a sheet that the package
    // lacks.
    if (with_sheet_part)
        p.parts["xl/worksheets/sheet1.xml"] = std::string("<worksheet xmlns=\"") + MAIN_NS + "\"><sheetData>" + rows +
                                              "</sheetData></worksheet>";
    return p;
}

inline std::string xlsx_bytes(const std::string &rows) { return kv_zip_write(xlsx_package(rows)); }

inline std::string ods_bytes(const char *mimetype, const std::string &table)
{
    KvZipPackage p;
    p.parts["mimetype"] = mimetype;
    p.parts["content.xml"] =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>" +
        table + "</office:spreadsheet></office:body></office:document-content>";
    return kv_zip_write(p);
}

// The text of one part of the package file at path ("" when it has none).
inline std::string kv_package_part(const std::string &path, const std::string &part)
{
    KvZipPackage pkg;
    std::string error;
    // The filter accepts every part name. An unreadable file gives the same empty string as an
    // absent part.
    if (!kv_zip_read(read_bytes(path), [](const std::string &) { return true; }, pkg, error)) return "";
    auto it = pkg.parts.find(part);
    return it == pkg.parts.end() ? "" : it->second;
}
