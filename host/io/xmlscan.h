// xmlscan — a small forward scanner over the tags of an XML part.
//
// Enough XML to find elements and attributes in parts that liborcus
// skips or misreads (relationship targets, inline strings, error cells,
// boolean cells of OpenDocument); the parsing of the cells themselves is
// liborcus's job. Names keep their namespace prefix; kv_xml_local strips it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct KvXmlTag {
    std::string name;                                        // element name with its prefix ("table:table-cell")
    std::vector<std::pair<std::string, std::string>> attrs;  // attributes in order, values decoded
    bool closing = false;                                    // "</name>"
    bool empty = false;                                      // "<name/>"
    size_t begin = 0, end = 0;                               // the tag's byte range in the part
};

struct KvXmlScan {
    std::string_view text;
    size_t at = 0;
};

// The next element tag from scan.at (comments, processing instructions,
// CDATA and doctype skipped); false at the end of the part or on a tag that
// does not close.
bool kv_xml_next(KvXmlScan &scan, KvXmlTag &tag);

// Text from scan.at up to the next "<", entities decoded.
std::string kv_xml_text(KvXmlScan &scan);

// An attribute's value, or `fallback` when the tag has none.
const std::string &kv_xml_attr(const KvXmlTag &tag, std::string_view name, const std::string &fallback);

// "x:worksheet" -> "worksheet".
std::string_view kv_xml_local(std::string_view name);

// Decodes &amp; &lt; &gt; &quot; &apos; and numeric references (to UTF-8).
std::string kv_xml_decode(std::string_view raw);

// Whether a part is well-formed XML: one root, tags that nest and match, quoted
// attributes, known entities, terminated comments, CDATA and declarations, no
// document type declaration, nesting at most 512 deep. liborcus's parser reads
// past the end of some malformed parts, so none reaches it.
bool kv_xml_well_formed(std::string_view xml, std::string &why);

// Escapes & < > " for an attribute value or text.
std::string kv_xml_escape(std::string_view text);
