// A small in-memory workbook behind KV_CONTEXT for the formula tests: sheets
// by id with a book and a name, cells holding values or parsed formulas,
// names, one registered add-in function and a log of Excel4v calls.
#pragma once
#include "host/formula/context.h"
#include "host/formula/formula.h"
#include "platform/xlcall/xlcall.h"

#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <tuple>
#include <vector>

// Answers the formula engine's questions about a workbook from plain maps, so a test can enter
// cells, call the engine and look at what came back. The engine is handed only ctx, whose
// callbacks get the book's address as host and work on the same cells and names the test uses
// directly. Entering a formula parses it but does not compute it: its value is blank until one is
// stored. Add-in and Excel4v calls are appended to two logs in call order. Rows and columns count
// from 0, and sheet id 0 stands for no sheet.
struct FAKESHEET {
    uint32_t id;
    std::string book;
    std::string name;
    bool macro;
};

// Copies of a cell share one parsed tree, which is freed when the last of them goes; a constant
// has no tree.
struct FAKECELL {
    KV_VALUE value;
    std::string text; // the formula as entered
    std::shared_ptr<KV_FORMULA> formula;
};

struct FAKECALL {
    int xlfn;
    std::vector<KV_VALUE> args;
    uint32_t sheet;
    uint16_t row, col;
};

struct FAKEBOOK {
    std::vector<FAKESHEET> sheets;
    std::map<std::tuple<uint32_t, uint16_t, uint16_t>, FAKECELL> cells;
    std::map<std::string, KV_VALUE> names; // upper-case name -> areas or value
    std::vector<FAKECALL> excel_calls;
    std::vector<std::string> addin_calls;
    uint32_t active = 1;
    int reads = 0; // get_cell calls
    KV_CONTEXT ctx{};

    FAKEBOOK()
    {
        sheets = {{1, "BOOK1.XLS", "Sheet1", false}, {2, "BOOK1.XLS", "Data Sheet", false},
                  {3, "OTHER.XLS", "Sheet1", false}, {4, "MACRO1.XLM", "Macro1", true}};
        // The context keeps the address of this object, so a book must stay where it was
        // constructed: the callbacks of a copy would still work on the original.
        ctx.host = this;
        ctx.get_cell = get_cell;
        ctx.set_value = set_value;
        ctx.formula_cells = formula_cells;
        ctx.is_macro_sheet = is_macro_sheet;
        ctx.active_sheet = active_sheet;
        ctx.find_sheet = find_sheet;
        ctx.sheet_name = sheet_name;
        ctx.find_name = find_name;
        ctx.call_addin = call_addin;
        ctx.call_excel = call_excel;
    }

    const FAKESHEET *sheet(uint32_t id) const
    {
        for (const FAKESHEET &s : sheets)
            if (s.id == id)
                return &s;
        return nullptr;
    }

    // Enters "=..." as a formula (in the context's style) or a constant.
    bool put(uint32_t sheet, uint16_t row, uint16_t col, const std::string &text)
    {
        FAKECELL c;
        if (!text.empty() && text[0] == '=') {
            std::string err;
            // The cell's own place is the origin for relative references, and ctx.style decides
            // between A1 and R1C1, so a test that switched styles must switch back before entering
            // A1 text.
            KV_FORMULA *f = kv_formula_parse(text.c_str(), ctx.style, row, col, &err);
            if (!f)
                return false;
            c.formula.reset(f, kv_formula_free);
            c.text = text;
        } else if (text.empty()) {
            cells.erase({sheet, row, col});
            return true;
        } else {
            double d;
            char *end;
            d = strtod(text.c_str(), &end);
            // strtod uses up "10" whole, which makes it a number, while "5x" stays text. "TRUE"
            // and "#N/A" would become text too, so logicals and errors go in through put_value.
            c.value = *end == '\0' ? KV_NUMBER(d) : KV_TEXT(text);
        }
        cells[{sheet, row, col}] = c;
        return true;
    }
    void put_value(uint32_t sheet, uint16_t row, uint16_t col, const KV_VALUE &v)
    {
        FAKECELL c;
        c.value = v;
        cells[{sheet, row, col}] = c;
    }
    KV_VALUE value(uint32_t sheet, uint16_t row, uint16_t col)
    {
        auto it = cells.find({sheet, row, col});
        return it == cells.end() ? KV_VALUE() : it->second.value;
    }
    void define(const std::string &name, std::vector<KV_AREA> areas)
    {
        KV_VALUE v;
        v.type = KV_REF;
        v.areas = std::move(areas);
        names[upper(name)] = v;
    }

    static std::string upper(std::string t)
    {
        for (char &c : t)
            c = (char)toupper((unsigned char)c);
        return t;
    }
    static FAKEBOOK *me(void *host) { return static_cast<FAKEBOOK *>(host); }

    // 0 means an unknown sheet; an empty cell of a known one answers 1 with a blank value and no
    // formula. The formula pointer is borrowed and holds only while a cell still owns that tree.
    static int get_cell(void *host, uint32_t sheet, uint16_t row, uint16_t col, KV_CELL *out)
    {
        FAKEBOOK *b = me(host);
        b->reads++;
        if (!b->sheet(sheet))
            return 0;
        auto it = b->cells.find({sheet, row, col});
        if (it == b->cells.end()) {
            *out = KV_CELL{KV_VALUE(), nullptr};
        } else {
            out->value = it->second.value;
            out->formula = it->second.formula.get();
        }
        return 1;
    }
    // Keeps formula and text, unlike put_value, so a result lands in its formula cell and can be
    // computed again later.
    static int set_value(void *host, uint32_t sheet, uint16_t row, uint16_t col, const KV_VALUE *v)
    {
        FAKEBOOK *b = me(host);
        if (!b->sheet(sheet))
            return 0;
        b->cells[{sheet, row, col}].value = *v;
        return 1;
    }
    static int formula_cells(void *host, uint32_t sheet, std::vector<KV_CELLPOS> *out)
    {
        FAKEBOOK *b = me(host);
        out->clear();
        for (auto &[key, cell] : b->cells) // the map's order is sheet, row, column: sheet order
            if (std::get<0>(key) == sheet && cell.formula)
                out->push_back(KV_CELLPOS{std::get<1>(key), std::get<2>(key)});
        return 1;
    }
    static int is_macro_sheet(void *host, uint32_t sheet)
    {
        const FAKESHEET *s = me(host)->sheet(sheet);
        return s && s->macro;
    }
    static uint32_t active_sheet(void *host) { return me(host)->active; }
    // An empty book means the book of the sheet from: Sheet1 is sheet 1 when asked from 2, but
    // sheet 3 when asked from 3. A sheet of that name wins over a book of that name, which is
    // tried second, so a bare OTHER.XLS asked from 1 gives 3. 0 means not found.
    static uint32_t find_sheet(void *host, uint32_t from, const char *book, const char *name)
    {
        FAKEBOOK *b = me(host);
        const FAKESHEET *f = b->sheet(from);
        std::string in_book = *book ? book : (f ? f->book : "");
        for (const FAKESHEET &s : b->sheets)
            if (strcasecmp(s.book.c_str(), in_book.c_str()) == 0 && strcasecmp(s.name.c_str(), name) == 0)
                return s.id;
        if (!*book) // "BOOK.XLS!" names a book: its first sheet
            for (const FAKESHEET &s : b->sheets)
                if (strcasecmp(s.book.c_str(), name) == 0)
                    return s.id;
        return 0;
    }
    static int sheet_name(void *host, uint32_t sheet, std::string *book, std::string *name)
    {
        const FAKESHEET *s = me(host)->sheet(sheet);
        if (!s)
            return 0;
        *book = s->book;
        *name = s->name;
        return 1;
    }
    static int find_name(void *host, uint32_t, const char *name, KV_VALUE *out)
    {
        FAKEBOOK *b = me(host);
        auto it = b->names.find(upper(name));
        if (it == b->names.end())
            return 0;
        *out = it->second;
        return 1;
    }
    // One registered function: KV_TWICE(x) = 2x; anything else is unknown.
    static int call_addin(void *host, const char *name, int count, const KV_VALUE *args, KV_VALUE *result,
                          uint32_t, uint16_t, uint16_t)
    {
        FAKEBOOK *b = me(host);
        // Logged before the name is checked, so calls of unknown functions show up as well.
        b->addin_calls.push_back(name);
        if (strcasecmp(name, "KV_TWICE") != 0)
            return 0;
        KV_VALUE a = count > 0 ? kv_value_of(&b->ctx, args[0]) : KV_VALUE();
        *result = a.type == KV_NUM ? KV_NUMBER(2 * a.num) : KV_ERROR(xlerrValue);
        return 1;
    }
    // Records every call; answers TRUE, and FORMULA(text, ref) enters text into the cell.
    static int call_excel(void *host, int xlfn, int count, const KV_VALUE *args, KV_VALUE *result, uint32_t sheet,
                          uint16_t row, uint16_t col)
    {
        FAKEBOOK *b = me(host);
        b->excel_calls.push_back(FAKECALL{xlfn, std::vector<KV_VALUE>(args, args + count), sheet, row, col});
        if (xlfn == xlcFormula && count == 2 && args[1].type == KV_REF) {
            KV_VALUE v = kv_value_of(&b->ctx, args[0]);
            // Only the top-left cell of the first area is written, and v goes in as a constant: a
            // text such as "=A1" is not parsed here.
            const KV_AREA &a = args[1].areas[0];
            b->put_value(a.sheet, a.row1, a.col1, v);
        }
        // This function is refused and result stays untouched, but the call is already in the log.
        if (xlfn == xlfGetWorkspace)
            return xlretInvXlfn;
        *result = KV_LOGICAL(true);
        return xlretSuccess;
    }
};
