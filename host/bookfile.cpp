// bookfile — conversions between the workbook model and the file record.
#include "host/bookfile.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "host/formula/formula.h"
#include "host/formula/macro.h"
#include "host/hostctx.h"
#include "host/io/alias.h"
#include "host/io/export.h"
#include "host/io/formtext.h"
#include "host/io/import.h"
#include "host/valuetext.h"
#include "host/xlvalue.h"
#include "platform/win16/win16.h"

namespace fs = std::filesystem;

namespace {
int error_code_of(const std::string &text)
{
    for (int code : {0, 7, 15, 23, 29, 36, 42})
        if (KVTEXT_ERROR(code) == text)
            return code;
    return xlerrValue;
}

bool load_xlm_text(const std::string &host_path, KvBook &book, std::string &error)
{
    std::ifstream in(host_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) {
        error = "cannot read " + host_path;
        return false;
    }
    std::string text = ss.str();
    std::vector<KV_MACRO_LINE> lines;
    if (!kv_macro_read_text(text.data(), text.size(), &lines, &error)) {
        error = fs::path(host_path).filename().string() + ": " + error;
        return false;
    }
    KvSheet &s = *book.sheets[0];
    for (const KV_MACRO_LINE &l : lines) {
        if (l.formula.empty())
            continue;
        KvCell &c = KVCELL_AT(s, l.row, 0);
        if (l.formula[0] == '=')
            c.formula = l.formula; // macro files are written in A1 form
        else {
            c.type = xltypeStr;
            c.text = l.formula;
        }
    }
    return true;
}

void cell_from_data(KvCell &c, const KvCellData &d)
{
    switch (d.kind) {
    case KV_CELL_NUMBER: c.type = xltypeNum; c.num = d.number; break;
    case KV_CELL_TEXT: c.type = xltypeStr; c.text = d.text; break;
    case KV_CELL_LOGICAL: c.type = xltypeBool; c.num = d.number != 0; break;
    case KV_CELL_ERROR: c.type = xltypeErr; c.num = error_code_of(d.text); break;
    default: c.type = xltypeNil; break;
    }
    if (!d.formula.empty())
        c.formula = "=" + d.formula;
    c.format = d.number_format;
    c.pattern = d.pattern;
}

// Places the array formulas a file holds: the top-left cell knows the range's size, every cell
// of it its top-left cell. A range off the sheet, or over another array or another formula
// (no spreadsheet writes one so), leaves that formula a plain one: nothing of the file is lost.
void arrays_from_data(KvSheet &s, const KvSheetData &sd)
{
    for (auto &[key, cd] : sd.cells) {
        if (cd.formula.empty() || cd.array_rows < 1 || cd.array_cols < 1)
            continue;
        int row = key.first, col = key.second;
        if (cd.array_rows > KV_MAX_ROWS - row || cd.array_cols > KV_MAX_COLS - col)
            continue;
        bool clear = true;
        for (int r = row; clear && r < row + cd.array_rows; r++)
            for (int c = col; clear && c < col + cd.array_cols; c++) {
                const KvCell *cell = KVCELL_GET(s, r, c);
                XLREF other;
                if (cell && ((!cell->formula.empty() && (r != row || c != col)) || KVCTX_ARRAY_OF(s, r, c, other)))
                    clear = false;
            }
        if (!clear)
            continue;
        for (int r = row; r < row + cd.array_rows; r++)
            for (int c = col; c < col + cd.array_cols; c++) {
                KvCell &cell = KVCELL_AT(s, r, c);
                cell.in_array = true;
                cell.array_row = (WORD)row;
                cell.array_col = (BYTE)col;
            }
        KvCell &anchor = KVCELL_AT(s, row, col);
        anchor.array_rows = (WORD)cd.array_rows;
        anchor.array_cols = (WORD)cd.array_cols;
    }
}

// Whether every cell of the array on row, col still belongs to it; one that no longer does (its
// own value or formula entered since) would make the file's array take it over, so such an
// array is saved as its formula and values only.
bool whole_array(const KvSheet &s, int row, int col)
{
    XLREF range;
    if (!KVCTX_ARRAY_OF(s, row, col, range) || range.rwFirst != row || range.colFirst != col)
        return false;
    for (int r = range.rwFirst; r <= range.rwLast; r++)
        for (int c = range.colFirst; c <= range.colLast; c++) {
            XLREF member;
            if (!KVCTX_ARRAY_OF(s, r, c, member) || member.rwFirst != row || member.colFirst != col)
                return false;
        }
    return true;
}

KvCellData data_from_cell(const KvCell &c)
{
    KvCellData d;
    switch (c.type) {
    case xltypeNum: d.kind = KV_CELL_NUMBER; d.number = c.num; break;
    case xltypeStr: d.kind = KV_CELL_TEXT; d.text = c.text; break;
    case xltypeBool: d.kind = KV_CELL_LOGICAL; d.number = c.num; break;
    case xltypeErr: d.kind = KV_CELL_ERROR; d.text = KVTEXT_ERROR((int)c.num); break;
    default: d.kind = KV_CELL_BLANK; break;
    }
    if (!c.formula.empty()) {
        d.formula = c.formula.substr(1);
        d.array_rows = c.array_rows;
        d.array_cols = c.array_cols;
    }
    d.number_format = c.format;
    d.pattern = (uint8_t)c.pattern;
    return d;
}
} // namespace

bool KVFILE_HOST_PATH(const std::string &path, std::string &host_path)
{
    // "C:\..." (or any drive letter) is a DOS path through the drive map.
    if (path.size() >= 2 && path[1] == ':' && isalpha((unsigned char)path[0])) {
        char buf[1024];
        if (!KVDOS_TO_HOST_PATH(path.c_str(), buf, sizeof buf))
            return false;
        host_path = buf;
        return true;
    }
    host_path = path;
    return true;
}

KvBook *KVFILE_OPEN(const std::string &host_path, std::string &error)
{
    std::string real = fs::path(host_path).filename().string();
    std::set<std::string> taken;
    for (auto &b : KVWS().books)
        taken.insert(KVTEXT_UPPER(b->name));
    std::string alias = kv_dos_alias(real, taken);
    std::string ext = KVTEXT_UPPER(fs::path(real).extension().string());
    auto book = std::make_unique<KvBook>();
    book->name = alias;
    book->real_name = real;
    std::error_code ec;
    book->host_path = fs::absolute(host_path, ec).string();
    if (ext == ".XLM" && !fs::is_regular_file(host_path, ec)) {
        error = "cannot read " + host_path;
        return nullptr;
    }
    bool text_macro = false;
    if (ext == ".XLM") {
        std::ifstream in(host_path, std::ios::binary);
        char head[2] = {0, 0};
        in.read(head, 2);
        text_macro = !(head[0] == 'P' && head[1] == 'K'); // not a zip package: a text macro file
    }
    if (text_macro) {
        book->single = true;
        auto s = std::make_unique<KvSheet>();
        s->id = KVWS().next_sheet_id++;
        s->name = alias;
        s->kind = KV_MACROSHEET;
        s->selection.push_back(XLREF{0, 0, 0, 0});
        book->sheets.push_back(std::move(s));
        if (!load_xlm_text(host_path, *book, error))
            return nullptr;
    } else {
        KvBookData data;
        if (!kv_import_file(host_path, data, error))
            return nullptr;
        // A file of one sheet named after the file itself is a single-sheet document, as
        // the add-in's own scratch files are saved.
        book->single = data.sheets.size() == 1 && KVTEXT_SAME(data.sheets[0].name, alias);
        for (const KvSheetData &sd : data.sheets) {
            auto s = std::make_unique<KvSheet>();
            s->id = KVWS().next_sheet_id++;
            s->name = book->single ? alias : sd.name;
            s->kind = sd.kind == KV_SHEET_MACRO ? KV_MACROSHEET : KV_WORKSHEET;
            s->selection.push_back(XLREF{0, 0, 0, 0});
            for (auto &[key, cd] : sd.cells)
                cell_from_data(s->cells[KVCELL_KEY(key.first, key.second)], cd);
            arrays_from_data(*s, sd);
            for (auto &[col, w] : sd.column_widths)
                s->column_width[col] = w;
            book->sheets.push_back(std::move(s));
        }
        KVWS().books.insert(KVWS().books.begin(), std::move(book));
        KvBook *b = KVWS().books.front().get();
        // Names come in the file's own A1 text with English separators, whatever the user's
        // settings; they are kept as areas so that every service reads them alike.
        for (const KvNameData &nd : data.names) {
            KvName n;
            n.name = nd.name;
            n.hidden = nd.hidden;
            KV_VALUE ref;
            if (kv_parse_reference(KVCTX_CANONICAL_CONTEXT(), nd.refers_to.c_str(), false, b->sheets[0]->id, 0, 0,
                                   &ref) &&
                ref.type == KV_REF && !ref.areas.empty()) {
                n.sheet = ref.areas[0].sheet;
                for (const KV_AREA &a : ref.areas)
                    if (a.sheet == n.sheet)
                        n.areas.push_back(XLREF{a.row1, a.row2, (BYTE)a.col1, (BYTE)a.col2});
            } else
                n.refers_to = "=" + nd.refers_to;
            b->names.push_back(n);
        }
        KVCTX_RECALC_IF_AUTOMATIC();
        return b;
    }
    KVWS().books.insert(KVWS().books.begin(), std::move(book));
    return KVWS().books.front().get();
}

bool KVFILE_SAVE(KvBook &book, const std::string &host_path, std::string &error)
{
    // Writing .xlsx content over a .csv or .ods file would lose the user's file under its old name.
    std::string ext = KVTEXT_UPPER(fs::path(host_path).extension().string());
    if (ext == ".CSV" || ext == ".ODS") {
        error = "kvhost saves workbooks as .xlsx, so " + fs::path(host_path).filename().string() +
                " is not overwritten: save it under a name that ends in .xlsx";
        return false;
    }
    KvBookData data;
    for (auto &s : book.sheets) {
        KvSheetData sd;
        sd.name = s->name;
        sd.kind = s->kind == KV_MACROSHEET ? KV_SHEET_MACRO : KV_SHEET_WORKSHEET;
        if (s->kind == KV_CHART)
            continue; // charts are recorded commands, written by the chart renderer
        for (auto &[key, c] : s->cells) {
            KvCellData &d = sd.cells[{(int32_t)(key >> 8), (int32_t)(key & 0xFF)}] = data_from_cell(c);
            if (d.array_rows && !whole_array(*s, (int)(key >> 8), (int)(key & 0xFF)))
                d.array_rows = d.array_cols = 0;
        }
        for (auto &[col, w] : s->column_width)
            sd.column_widths[col] = w;
        data.sheets.push_back(sd);
    }
    if (data.sheets.empty()) {
        error = book.name + " has no sheet that can be saved";
        return false;
    }
    for (const KvName &n : book.names) {
        KvNameData nd;
        nd.name = n.name;
        nd.hidden = n.hidden;
        if (!n.areas.empty()) {
            std::string text;
            for (size_t i = 0; i < n.areas.size(); i++) {
                std::string t;
                KV_AREA a{n.sheet, n.areas[i].rwFirst, n.areas[i].rwLast, n.areas[i].colFirst, n.areas[i].colLast};
                // Written as the file's own sheet name, without the book.
                KvBook *b = nullptr;
                KvSheet *s = KVWS_SHEET_BY_ID(n.sheet, &b);
                kv_reference_text(KVCTX_CANONICAL_CONTEXT(), a, false, false, &t);
                std::string sheet = s ? (b->single ? b->name : s->name) : "";
                text += (i ? "," : "") + kv_a1_sheet_prefix(sheet) + "!" + t;
            }
            nd.refers_to = text;
        } else
            nd.refers_to = n.refers_to.empty() ? "" : n.refers_to.substr(n.refers_to[0] == '=' ? 1 : 0);
        data.names.push_back(nd);
    }
    if (!kv_export_xlsx(data, host_path, error))
        return false;
    book.changed = false;
    return true;
}
