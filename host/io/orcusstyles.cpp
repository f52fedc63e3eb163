// orcusstyles — number formats and fills from liborcus's style calls.
#include "host/io/orcusstyles.h"

namespace {

// Excel's built-in number formats by id; ids without an entry are General.
std::string builtin_number_format(size_t id)
{
    switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "";
    }
}

// liborcus's fill patterns as Excel's PATTERNS numbers.
uint8_t pattern_number(ss::fill_pattern_t p)
{
    using fp = ss::fill_pattern_t;
    switch (p) {
    case fp::none: return 0;
    case fp::solid: return 1;
    case fp::medium_gray: return 2;
    case fp::dark_gray: return 3;
    case fp::light_gray: return 4;
    case fp::dark_horizontal: return 5;
    case fp::dark_vertical: return 6;
    case fp::dark_down: return 7;
    case fp::dark_up: return 8;
    case fp::dark_grid: return 9;
    case fp::dark_trellis: return 10;
    case fp::light_horizontal: return 11;
    case fp::light_vertical: return 12;
    case fp::light_down: return 13;
    case fp::light_up: return 14;
    case fp::light_grid: return 15;
    case fp::light_trellis: return 16;
    case fp::gray_125: return 17;
    case fp::gray_0625: return 18;
    }
    // Reached only by a value outside the cases above, which then counts as no pattern.
    return 0;
}

}  // namespace

// The number waits in the pending fill until commit_fill stores it and resets the pending one.
void KvOrcusStyles::set_fill_pattern_type(ss::fill_pattern_t fp) { fill.pattern = pattern_number(fp); }

// Looks everything up at call time, so the answer is right only once the styles involved are
// committed. An index past the end gives "", the same as General.
std::string KvOrcusStyles::number_format_of(size_t xf_index) const
{
    if (xf_index >= xfs.size()) return "";
    size_t id = xfs[xf_index].number_format;
    size_t style = xfs[xf_index].style;
    // Id 0 counts as unset, so the named style's id is used: id 0 with a style holding 14 gives
    // "mm-dd-yy". The default style SIZE_MAX fails the bound check, and id 0 stays.
    if (id == 0 && style < style_xfs.size()) id = style_xfs[style].number_format;
    // A code defined in the file wins over the built-in one with the same id.
    auto it = number_formats.find(id);
    std::string code = it != number_formats.end() ? it->second : builtin_number_format(id);
    return code == "General" ? "" : code;
}

KvOrcusFill KvOrcusStyles::fill_of(size_t xf_index) const
{
    // Either index may be out of range; the result is then pattern 0 with colour 0.
    if (xf_index >= xfs.size() || xfs[xf_index].fill >= fills.size()) return KvOrcusFill();
    return fills[xfs[xf_index].fill];
}
