// xmlscan — tag scanner over XML parts.
#include "host/io/xmlscan.h"

#include <cstdlib>
#include <cctype>
#include <cstring>

namespace {

// Reads XML text in two independent ways. The scanner walks forward: kv_xml_next moves a KvXmlScan
// from tag to tag and decodes attribute values, kv_xml_text takes the text that follows, and the
// two share only the position in scan.at, so a caller alternates them over one scan. The scanner
// checks neither nesting nor matching end tags. kv_xml_well_formed does that, passing once over
// the whole part with stricter helpers of its own and giving back nothing but a verdict and a
// reason.
void put_utf8(std::string &out, unsigned long cp)
{
    // NUL, surrogates and values past 0x10FFFF are not valid XML characters, so they become the
    // replacement character U+FFFD instead of broken bytes.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        // The letter 0xE9 takes this branch: 0xE9 >> 6 is 3, giving 0xC3, and its low six bits are
        // 0x29, giving 0xA9.
        out += (char)(0xC0 | cp >> 6);
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | cp >> 12);
        out += (char)(0x80 | (cp >> 6 & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | cp >> 18);
        out += (char)(0x80 | (cp >> 12 & 0x3F));
        out += (char)(0x80 | (cp >> 6 & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// One pass from left to right: decoded output is not looked at again, so "&amp;lt;" yields "&lt;"
// and not "<". A reference that is not recognised stays as written; its "&" is copied and the loop
// goes on with the next character.
std::string kv_xml_decode(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '&') { out += raw[i]; continue; }
        size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos || semi - i > 12) { out += raw[i]; continue; }
        std::string_view ent = raw.substr(i + 1, semi - i - 1);
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            // For "&#x41;" ent is "#x41"; two characters are cut off and "41" is read in base 16
            // as 65, "A". The decimal "&#65;" loses only the "#".
            std::string digits(ent.substr(ent[1] == 'x' || ent[1] == 'X' ? 2 : 1));
            char *stop = nullptr;
            unsigned long cp = std::strtoul(digits.c_str(), &stop, ent[1] == 'x' || ent[1] == 'X' ? 16 : 10);
            if (digits.empty() || *stop) { out += raw[i]; continue; }
            put_utf8(out, cp);
        } else {
            out += raw[i];
            continue;
        }
        i = semi;
    }
    return out;
}

std::string kv_xml_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string_view kv_xml_local(std::string_view name)
{
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The full name with its prefix must match, and the first match wins. The result refers into the
// tag or to fallback itself, so both must outlive it; a temporary string passed as fallback would
// leave a dangling reference.
const std::string &kv_xml_attr(const KvXmlTag &tag, std::string_view name, const std::string &fallback)
{
    for (const auto &a : tag.attrs)
        if (a.first == name) return a.second;
    return fallback;
}

// Each failure moves scan.at to the end of the text, so later calls return false too and a loop
// over the tags ends. The tag may be half filled after false.
bool kv_xml_next(KvXmlScan &scan, KvXmlTag &tag)
{
    std::string_view t = scan.text;
    for (;;) {
        size_t lt = t.find('<', scan.at);
        if (lt == std::string_view::npos) { scan.at = t.size(); return false; }
        // Skip what is not an element: comments, CDATA, declarations, processing instructions.
        const char *skip_end = nullptr;
        // The two longer prefixes come before the bare "<!" because they start with it too; a ">"
        // inside a comment or CDATA section would otherwise end the skip early.
        if (t.compare(lt, 4, "<!--") == 0) skip_end = "-->";
        else if (t.compare(lt, 9, "<![CDATA[") == 0) skip_end = "]]>";
        else if (t.compare(lt, 2, "<?") == 0) skip_end = "?>";
        else if (t.compare(lt, 2, "<!") == 0) skip_end = ">";
        if (skip_end) {
            size_t e = t.find(skip_end, lt + 2);
            if (e == std::string_view::npos) { scan.at = t.size(); return false; }
            scan.at = e + std::strlen(skip_end);
            continue;
        }

        tag = KvXmlTag();
        tag.begin = lt;
        size_t i = lt + 1;
        if (i < t.size() && t[i] == '/') { tag.closing = true; i++; }
        size_t name_at = i;
        while (i < t.size() && !space(t[i]) && t[i] != '>' && t[i] != '/') i++;
        tag.name = std::string(t.substr(name_at, i - name_at));
        for (;;) {
            while (i < t.size() && space(t[i])) i++;
            if (i >= t.size()) { scan.at = t.size(); return false; }
            if (t[i] == '>') { i++; break; }
            if (t[i] == '/') {
                if (i + 1 < t.size() && t[i + 1] == '>') { tag.empty = true; i += 2; break; }
                scan.at = t.size();
                return false;
            }
            size_t an = i;
            while (i < t.size() && t[i] != '=' && !space(t[i]) && t[i] != '>' && t[i] != '/') i++;
            std::string aname(t.substr(an, i - an));
            while (i < t.size() && space(t[i])) i++;
            if (i >= t.size() || t[i] != '=') { scan.at = t.size(); return false; }
            i++;
            while (i < t.size() && space(t[i])) i++;
            if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) { scan.at = t.size(); return false; }
            char q = t[i++];
            size_t close = t.find(q, i);
            if (close == std::string_view::npos) { scan.at = t.size(); return false; }
            tag.attrs.emplace_back(std::move(aname), kv_xml_decode(t.substr(i, close - i)));
            i = close + 1;
        }
        if (tag.name.empty()) { scan.at = t.size(); return false; }
        // One past the ">": for a part that is just <c r="A1"/> begin is 0 and end is 11. The scan
        // resumes there, which is where kv_xml_text starts reading.
        tag.end = i;
        scan.at = i;
        return true;
    }
}

// Stops on the "<" without passing it, so the next kv_xml_next finds that tag. A comment or CDATA
// section ends the piece as well, so only the text before it is returned.
std::string kv_xml_text(KvXmlScan &scan)
{
    size_t lt = scan.text.find('<', scan.at);
    if (lt == std::string_view::npos) lt = scan.text.size();
    std::string out = kv_xml_decode(scan.text.substr(scan.at, lt - scan.at));
    scan.at = lt;
    return out;
}

namespace {

// Bytes from 0x80 up count as letters, so UTF-8 names pass without being decoded, and ":" keeps
// the prefix in the name. The parameter is unsigned because std::isalpha must not get a negative
// value.
bool name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
bool name_char(unsigned char c) { return name_start(c) || std::isdigit(c) || c == '-' || c == '.'; }

// An entity or character reference at t[i] == '&'; i moves past its ';'.
bool entity(std::string_view t, size_t &i)
{
    size_t semi = t.find(';', i);
    // The semi == i + 1 test refuses "&;" and thereby keeps e[0] below within bounds.
    if (semi == std::string_view::npos || semi - i > 10 || semi == i + 1) return false;
    std::string_view e = t.substr(i + 1, semi - i - 1);
    bool ok = e == "amp" || e == "lt" || e == "gt" || e == "quot" || e == "apos";
    if (!ok && e[0] == '#') {
        bool hex = e.size() > 1 && (e[1] == 'x' || e[1] == 'X');
        std::string_view digits = e.substr(hex ? 2 : 1);
        ok = !digits.empty();
        for (char c : digits) ok = ok && (hex ? std::isxdigit((unsigned char)c) : std::isdigit((unsigned char)c));
    }
    i = semi + 1;
    return ok;
}

// Returns i unchanged when no name starts there, which is how a missing name shows.
size_t read_name(std::string_view t, size_t i)
{
    if (i >= t.size() || !name_start((unsigned char)t[i])) return i;
    while (i < t.size() && name_char((unsigned char)t[i])) i++;
    return i;
}

// Attributes up to the tag's end; i ends on '>' or on "/>" or "?>" (at `close`).
bool attributes(std::string_view t, size_t &i, std::string_view close)
{
    for (;;) {
        size_t s = i;
        while (i < t.size() && space(t[i])) i++;
        if (i >= t.size()) return false;
        // A bare ">" ends the list whatever close is, and a lone "/" does so in element tags, so
        // the caller still has to check what i stands on.
        if (t.compare(i, close.size(), close) == 0 || t[i] == '>' || (t[i] == '/' && close == "/>")) return true;
        if (i == s) return false;   // attributes are separated by space
        size_t end = read_name(t, i);
        if (end == i) return false;
        i = end;
        while (i < t.size() && space(t[i])) i++;
        if (i >= t.size() || t[i] != '=') return false;
        i++;
        while (i < t.size() && space(t[i])) i++;
        if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return false;
        char q = t[i++];
        while (i < t.size() && t[i] != q) {
            if (t[i] == '<') return false;
            if (t[i] == '&') {
                if (!entity(t, i)) return false;
                continue;
            }
            i++;
        }
        if (i >= t.size()) return false;
        i++;
    }
}

}  // namespace

// Keeps a stack of the names of open elements, as views into t. A start tag pushes, an end tag
// must match the top and pops it, and the part passes if the stack is empty at the end and a root
// was seen.
bool kv_xml_well_formed(std::string_view t, std::string &why)
{
    std::vector<std::string_view> open;
    bool root_seen = false;
    size_t i = 0;
    if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    auto fail = [&](const char *what) { why = what; return false; };
    while (i < t.size()) {
        if (t[i] != '<') {
            if (t[i] == '&') {
                if (!entity(t, i)) return fail("an unknown entity");
                if (open.empty()) return fail("text outside the root element");
                continue;
            }
            if (open.empty() && !space(t[i])) return fail("text outside the root element");
            i++;
            continue;
        }
        if (t.compare(i, 4, "<!--") == 0) {
            size_t e = t.find("-->", i + 4);
            if (e == std::string_view::npos) return fail("a comment does not end");
            i = e + 3;
        } else if (t.compare(i, 9, "<![CDATA[") == 0) {
            size_t e = t.find("]]>", i + 9);
            if (e == std::string_view::npos || open.empty()) return fail("a CDATA section is misplaced or does not end");
            i = e + 3;
        } else if (t.compare(i, 2, "<!") == 0) {
            return fail("a document type declaration");
        } else if (t.compare(i, 2, "<?") == 0) {
            size_t n = read_name(t, i + 2);
            if (n == i + 2) return fail("a processing instruction without a name");
            if (t.substr(i + 2, n - i - 2) == "xml") {
                i = n;
                if (!attributes(t, i, "?>") || t.compare(i, 2, "?>") != 0) return fail("a broken XML declaration");
                i += 2;
            } else {
                size_t e = t.find("?>", n);   // other instructions carry free text
                if (e == std::string_view::npos) return fail("a processing instruction does not end");
                i = e + 2;
            }
        } else if (t.compare(i, 2, "</") == 0) {
            size_t n = read_name(t, i + 2);
            std::string_view name = t.substr(i + 2, n - i - 2);
            if (open.empty() || open.back() != name) return fail("an end tag that does not match");
            open.pop_back();
            i = n;
            while (i < t.size() && space(t[i])) i++;
            if (i >= t.size() || t[i] != '>') return fail("an end tag does not close");
            i++;
        } else {
            size_t n = read_name(t, i + 1);
            if (n == i + 1) return fail("a tag without a name");
            if (open.empty() && root_seen) return fail("more than one root element");
            std::string_view name = t.substr(i + 1, n - i - 1);
            i = n;
            if (!attributes(t, i, "/>")) return fail("a tag with broken attributes");
            root_seen = true;
            if (t[i] == '/') {
                if (i + 1 >= t.size() || t[i + 1] != '>') return fail("a tag does not close");
                i += 2;
            } else {
                // The check comes before the push: 512 elements may be open at once and the 513th
                // is refused. Self-closing tags do not get here and may stand one level deeper.
                if (open.size() >= 512) return fail("elements nested too deeply");
                open.push_back(name);
                i++;
            }
        }
    }
    if (!open.empty()) return fail("an element does not end");
    if (!root_seen) return fail("no root element");
    return true;
}
