// alias — VFAT-style DOS 8.3 names for open files.
#include "host/io/alias.h"

#include <cctype>
#include <cstring>

namespace {

std::string upper(std::string s)
{
    for (char &c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

std::string last_component(const std::string &path)
{
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Characters a short name may hold besides letters and digits.
bool short_name_char(unsigned char c)
{
    if (std::isalnum(c)) return true;
    return c != 0 && std::strchr("$%'-_@~`!(){}^#&", c) != nullptr;
}

// One character of the long name as it goes into the short name; sets lossy
// when it had to be replaced.
char short_char(unsigned char c, bool &lossy)
{
    if (short_name_char(c)) return (char)std::toupper(c);
    lossy = true;
    return '_';
}

}  // namespace

std::string kv_alias_extension(const std::string &real_name)
{
    std::string name = last_component(real_name);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = upper(name.substr(dot + 1));
    if (ext == "XLSX" || ext == "XLSM" || ext == "XLS" || ext == "ODS" || ext == "CSV") return "XLS";
    std::string cut;
    bool lossy = false;
    for (unsigned char c : ext) {
        if (c == ' ' || (c & 0xC0) == 0x80) continue;
        if (cut.size() == 3) break;
        cut += short_char(c, lossy);
    }
    return cut;
}

std::string kv_dos_alias(const std::string &real_name, const std::set<std::string> &taken)
{
    std::string name = last_component(real_name);
    std::string ext = kv_alias_extension(name);

    // The long name as VFAT sees it: its own base, our extension.
    size_t last_dot = name.find_last_of('.');
    std::string base_part = (last_dot == std::string::npos || last_dot == 0) ? name : name.substr(0, last_dot);

    bool lossy = false, changed = false;
    std::string base;
    size_t i = 0;
    while (i < base_part.size() && base_part[i] == '.') { i++; changed = true; }
    for (; i < base_part.size(); i++) {
        unsigned char c = (unsigned char)base_part[i];
        if (c == ' ') { changed = true; continue; }
        if ((c & 0xC0) == 0x80) continue;           // a UTF-8 character becomes one "_", not one per byte
        if (c == '.') { changed = true; break; }   // only the first part of a dotted base survives
        if (base.size() == 8) { changed = true; break; }
        base += short_char(c, lossy);
    }
    // The extension of a non-workbook may have been cut or cleaned.
    if (last_dot != std::string::npos && last_dot != 0 && ext != "XLS" && ext != upper(name.substr(last_dot + 1)))
        changed = true;
    if (base.empty()) { base.push_back('_'); changed = true; }

    std::string dotted_ext;
    if (!ext.empty()) dotted_ext.append(".").append(ext);
    std::string plain = base + dotted_ext;
    if (!lossy && !changed && !taken.count(plain)) return plain;

    for (unsigned n = 1;; n++) {
        std::string tail = "~";
        tail += std::to_string(n);
        std::string alias = base.substr(0, 8 - tail.size()) + tail + dotted_ext;
        if (!taken.count(alias)) return alias;
    }
}
