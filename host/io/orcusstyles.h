// orcusstyles — liborcus's style interface, kept to number formats and fills.
//
// Cell formats are resolved to Excel format codes and PATTERNS numbers once
// every style is known; fonts, borders, alignment and protection are not kept.
// Internal to host/io (the namespace shorthands below stay among its files).
#pragma once

#include <orcus/spreadsheet/import_interface.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;

struct KvOrcusCellFormat {
    size_t number_format = 0;   // key into KvOrcusStyles::number_formats or a built-in id
    size_t fill = 0;
    size_t style = SIZE_MAX;    // the named style it is based on (index into style_xfs)
};

struct KvOrcusFill {
    uint8_t pattern = 0;
    uint32_t rgb = 0;
};

class KvOrcusStyles : public iface::import_styles {
public:
    std::map<size_t, std::string> number_formats;   // numFmtId (or our own key) -> code
    std::vector<KvOrcusFill> fills;
    std::vector<KvOrcusCellFormat> xfs;
    std::vector<KvOrcusCellFormat> style_xfs;               // named styles; OpenDocument keeps number formats there
    size_t nf_id = SIZE_MAX;
    std::string nf_code;
    KvOrcusFill fill;
    KvOrcusCellFormat xf;

    // Fonts, borders, protection, alignment and named styles are not kept.
    void set_font_count(size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    size_t commit_font() override { return 0; }

    void set_fill_count(size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t fp) override;
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t r, ss::color_elem_t g, ss::color_elem_t b) override
    {
        fill.rgb = (uint32_t)r << 16 | (uint32_t)g << 8 | b;
    }
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    size_t commit_fill() override
    {
        fills.push_back(fill);
        fill = KvOrcusFill();
        return fills.size() - 1;
    }

    void set_border_count(size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    size_t commit_border() override { return 0; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    size_t commit_cell_protection() override { return 0; }

    void set_number_format_count(size_t) override {}
    void set_number_format_identifier(size_t id) override { nf_id = id; }
    void set_number_format_code(std::string_view s) override { nf_code = s; }
    size_t commit_number_format() override
    {
        // Formats without an id of their own (ods) get keys above any numFmtId.
        size_t key = nf_id != SIZE_MAX ? nf_id : 1000000 + number_formats.size();
        number_formats[key] = nf_code;
        nf_id = SIZE_MAX;
        nf_code.clear();
        return key;
    }

    void set_cell_xf_count(size_t) override {}
    void set_cell_style_xf_count(size_t) override {}
    void set_dxf_count(size_t) override {}
    void set_xf_font(size_t) override {}
    void set_xf_fill(size_t index) override { xf.fill = index; }
    void set_xf_border(size_t) override {}
    void set_xf_protection(size_t) override {}
    void set_xf_number_format(size_t index) override { xf.number_format = index; }
    void set_xf_style_xf(size_t index) override { xf.style = index; }
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    size_t commit_cell_xf() override
    {
        xfs.push_back(xf);
        xf = KvOrcusCellFormat();
        return xfs.size() - 1;
    }
    size_t commit_cell_style_xf() override
    {
        style_xfs.push_back(xf);
        xf = KvOrcusCellFormat();
        return style_xfs.size() - 1;
    }
    size_t commit_dxf() override { xf = KvOrcusCellFormat(); return 0; }
    void set_cell_style_count(size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(size_t) override {}
    void set_cell_style_builtin(size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    size_t commit_cell_style() override { return 0; }

    // The Excel format code of a cell format ("" for General), and its fill.
    std::string number_format_of(size_t xf_index) const;
    KvOrcusFill fill_of(size_t xf_index) const;
};

