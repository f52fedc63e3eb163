// odsstyle — OpenDocument data styles to Excel number format codes.
#include "host/io/odsstyle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/io/xmlscan.h"

namespace {

// Turns the data styles of an OpenDocument package into Excel format codes and ties them to the
// cell styles that use them. One pass over styles.xml and one over content.xml fill two shared
// maps: data style name to code, and cell style name to its data style and parent. read_styles
// drives the scanner and lends it to data_style_code, which reads on to the end of that one style.
// Cell styles are resolved only after both passes, because a style in one part may lean on a style
// in the other. NONE is the empty fallback for absent attributes.
const std::string NONE;

// A missing or empty attribute gives the fallback; text that is not a number gives 0, as atoi
// reads it.
int int_attr(const KvXmlTag &tag, const char *name, int fallback)
{
    const std::string &v = kv_xml_attr(tag, name, NONE);
    return v.empty() ? fallback : std::atoi(v.c_str());
}

bool long_style(const KvXmlTag &tag) { return kv_xml_attr(tag, "number:style", NONE) == "long"; }

// Literal text in a format code: quoted unless it is a character Excel shows as itself.
std::string literal(const std::string &text)
{
    // A lone percent sign stays bare: in an Excel code it also multiplies the value by 100, which
    // a quoted one would not do.
    if (text == "%") return text;
    bool plain = true;
    // One character outside this set quotes the whole text: " kg" is quoted with its space, ", "
    // is left as it is.
    for (char c : text)
        if (!std::strchr("$-+/():!^&'~{}<>= ,.", c)) plain = false;
    if (plain) return text;
    std::string q = "\"";
    for (char c : text) q += c == '"' ? std::string("\\\"") : std::string(1, c);
    return q + "\"";
}

// Two decimals, one integer digit and grouping give "#,##0.00"; no required integer digits with
// grouping give "#,###".
std::string number_part(const KvXmlTag &tag)
{
    int decimals = int_attr(tag, "number:decimal-places", 0);
    int integers = int_attr(tag, "number:min-integer-digits", 1);
    std::string code = kv_xml_attr(tag, "number:grouping", NONE) == "true" ? "#,##" : "";
    // Digit counts come from the file, so they are capped at 15 to keep a huge number from
    // building a huge code.
    code += integers > 0 ? std::string((size_t)std::min(integers, 15), '0') : "#";
    if (decimals > 0) code.append(1, '.').append((size_t)std::min(decimals, 15), '0');
    return code;
}

// One data style element's code, from its children up to its closing tag.
std::string data_style_code(KvXmlScan &scan, const std::string &element)
{
    std::string code;
    KvXmlTag tag;
    while (kv_xml_next(scan, tag)) {
        // The caller's scanner is left just past this style's closing tag, so read_styles carries
        // on with the next element. If the input ends first, the code gathered so far is returned.
        if (tag.name == element && tag.closing) break;
        std::string_view l = kv_xml_local(tag.name);
        // Only elements with the "number:" prefix add to the code; others nested in the style,
        // such as style:text-properties, are passed over.
        if (tag.closing || tag.name.compare(0, 7, "number:") != 0) continue;
        if (l == "number") code += number_part(tag);
        else if (l == "scientific-number")
            code += number_part(tag) + "E+" + std::string((size_t)std::max(1, std::min(int_attr(tag, "number:min-exponent-digits", 2), 4)), '0');
        else if (l == "fraction") code += "# ?/?";
        else if (l == "year") code += long_style(tag) ? "yyyy" : "yy";
        else if (l == "month")
            code += kv_xml_attr(tag, "number:textual", NONE) == "true" ? (long_style(tag) ? "mmmm" : "mmm") : (long_style(tag) ? "mm" : "m");
        else if (l == "day") code += long_style(tag) ? "dd" : "d";
        else if (l == "day-of-week") code += long_style(tag) ? "dddd" : "ddd";
        else if (l == "hours") code += long_style(tag) ? "hh" : "h";
        else if (l == "minutes") code += long_style(tag) ? "mm" : "m";
        else if (l == "seconds") {
            code += long_style(tag) ? "ss" : "s";
            int d = int_attr(tag, "number:decimal-places", 0);
            // Fractions of a second follow as zeros, at most six: long seconds with two places
            // give "ss.00".
            if (d > 0) code.append(1, '.').append((size_t)std::min(d, 6), '0');
        } else if (l == "am-pm") code += "AM/PM";
        else if ((l == "text" || l == "currency-symbol") && !tag.empty) code += literal(kv_xml_text(scan));
    }
    return code;
}

// Adds to both maps, so a name read again in a later part replaces the earlier entry.
void read_styles(const std::string &xml, std::map<std::string, std::string> &data_styles,
                 std::map<std::string, std::pair<std::string, std::string>> &cell_styles)
{
    KvXmlScan scan{xml};
    KvXmlTag tag;
    while (kv_xml_next(scan, tag)) {
        if (tag.closing) continue;
        std::string_view l = kv_xml_local(tag.name);
        // The suffix picks out number:date-style and its like but not children such as
        // number:text; the size test keeps the substr start in range.
        if (tag.name.compare(0, 7, "number:") == 0 && l.size() > 6 && l.substr(l.size() - 6) == "-style") {
            std::string name = kv_xml_attr(tag, "style:name", NONE);
            // Boolean and text styles get an empty code and are still recorded. A cell style
            // naming one therefore does not fall back to its parent's format, and ends up left out
            // as General.
            std::string code = tag.empty || l == "boolean-style" || l == "text-style" ? "" : data_style_code(scan, tag.name);
            if (!name.empty()) data_styles[name] = code;
        } else if (tag.name == "style:style" && kv_xml_attr(tag, "style:family", NONE) == "table-cell") {
            cell_styles[kv_xml_attr(tag, "style:name", NONE)] = {kv_xml_attr(tag, "style:data-style-name", NONE),
                                                                  kv_xml_attr(tag, "style:parent-style-name", NONE)};
        }
    }
}

}  // namespace

std::map<std::string, std::string> kv_ods_cell_formats(const KvZipPackage &pkg)
{
    std::map<std::string, std::string> data_styles;
    std::map<std::string, std::pair<std::string, std::string>> cell_styles;   // name -> (data style, parent)
    // styles.xml goes first, so a style of the same name in content.xml wins.
    for (const char *part : {"styles.xml", "content.xml"}) {
        auto it = pkg.parts.find(part);
        if (it != pkg.parts.end()) read_styles(it->second, data_styles, cell_styles);
    }
    std::map<std::string, std::string> formats;
    for (auto &[name, style] : cell_styles) {
        // A style without a data style of its own takes its parent's (a few levels at most).
        std::string data = style.first, parent = style.second;
        // A "ce1" with no data style whose parent names "N2" gets "N2". The depth limit also ends
        // the walk when styles name each other as parents in a circle.
        for (int depth = 0; data.empty() && !parent.empty() && depth < 8; depth++) {
            auto p = cell_styles.find(parent);
            if (p == cell_styles.end()) break;
            data = p->second.first;
            parent = p->second.second;
        }
        // An empty name finds nothing here, since read_styles never stores a data style without a
        // name.
        auto d = data_styles.find(data);
        if (d != data_styles.end() && !d->second.empty()) formats[name] = d->second;
    }
    return formats;
}
