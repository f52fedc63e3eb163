// workbook — documents, sheets and cells of kvhost.
#include "host/workbook.h"

#include <algorithm>

#include "host/xlvalue.h"

namespace {
// Keeps the open books, their sheets and cells in one workspace, with lookup, creation, activation
// and closing on top. The order of books is the window order: the front element is the active
// book, and activating another moves it there. Books and sheets are held by unique_ptr, so their
// addresses survive reordering, but closing a book ends every pointer into it. Cells sit in a
// sparse map per sheet, where a missing entry reads as nil.
KvWorkspace g_ws; // the one workspace of the host

bool same_text(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i]))
            return false;
    return true;
}

// A book is also found by its name without extension ("BOOK1" for "BOOK1.XLS"): users
// and version 5 references write both.
bool book_named(const KvBook &b, const std::string &name)
{
    if (same_text(b.name, name))
        return true;
    size_t dot = b.name.find('.');
    // The short form is tried only for a name without a dot, so "BOOK1" finds "BOOK1.XLS" but
    // "BOOK1.XLM" does not.
    return dot != std::string::npos && name.find('.') == std::string::npos &&
           same_text(b.name.substr(0, dot), name);
}
} // namespace

KvWorkspace &KVWS(void)
{
    return g_ws;
}

void KVWS_RESET(void)
{
    g_ws = KvWorkspace();
}

KvBook *KVWS_ACTIVE_BOOK(void)
{
    return g_ws.books.empty() ? nullptr : g_ws.books.front().get();
}

KvSheet *KVWS_ACTIVE_SHEET(void)
{
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!b || b->sheets.empty())
        return nullptr;
    // The index is held to the last sheet, so a value past the end still yields one.
    return b->sheets[std::min(b->active_sheet, b->sheets.size() - 1)].get();
}

KvSheet *KVWS_SHEET_BY_ID(DWORD id, KvBook **book)
{
    for (auto &b : g_ws.books)
        for (auto &s : b->sheets)
            if (s->id == id) {
                if (book)
                    *book = b.get();
                return s.get();
            }
    return nullptr;
}

KvBook *KVWS_FIND_BOOK(const std::string &name)
{
    // The search runs front to back, so of two matching books the one nearer the front wins.
    for (auto &b : g_ws.books)
        if (book_named(*b, name))
            return b.get();
    return nullptr;
}

KvSheet *KVWS_FIND_SHEET(const std::string &text, KvBook **book)
{
    std::string t = text;
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'')
        t = t.substr(1, t.size() - 2);
    KvBook *b = nullptr;
    std::string sheet;
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos)
            return nullptr;
        // For "[BOOK1.XLS]Sheet1" close is 10, which gives "BOOK1.XLS" and "Sheet1". With nothing
        // after the bracket, the book's active sheet is used.
        b = KVWS_FIND_BOOK(t.substr(1, close - 1));
        sheet = t.substr(close + 1);
        if (!b)
            return nullptr;
    } else if ((b = KVWS_FIND_BOOK(t)) != nullptr) {
        sheet.clear(); // a document name alone: its active sheet
    } else {
        // Only text that matches no book is tried as a sheet name, so a book wins over a sheet of
        // the same name.
        b = KVWS_ACTIVE_BOOK();
        sheet = t;
        if (!b)
            return nullptr;
    }
    KvSheet *found = nullptr;
    if (sheet.empty())
        found = b->sheets.empty() ? nullptr : b->sheets[std::min(b->active_sheet, b->sheets.size() - 1)].get();
    else
        for (auto &s : b->sheets)
            if (same_text(s->name, sheet))
                found = s.get();
    // book is written only on success; otherwise the caller's value stays as it was.
    if (found && book)
        *book = b;
    return found;
}

std::string KVWS_SHEET_NAME(DWORD id)
{
    KvBook *b = nullptr;
    KvSheet *s = KVWS_SHEET_BY_ID(id, &b);
    if (!s)
        return std::string();
    if (b->single)
        return b->name;
    return "[" + b->name + "]" + s->name;
}

KvSheet *KVWS_ADD_SHEET(KvBook &book, const std::string &name, KvDocKind kind)
{
    auto s = std::make_unique<KvSheet>();
    s->id = g_ws.next_sheet_id++;
    s->name = name;
    s->kind = kind;
    // A selection must never be empty, so a new sheet starts with A1 selected.
    s->selection.push_back(XLREF{0, 0, 0, 0});
    book.sheets.push_back(std::move(s));
    return book.sheets.back().get();
}

KvBook *KVWS_NEW_BOOK(const std::string &name, bool single, KvDocKind kind)
{
    auto b = std::make_unique<KvBook>();
    b->name = name;
    b->single = single;
    KVWS_ADD_SHEET(*b, single ? name : "Sheet1", kind);
    g_ws.books.insert(g_ws.books.begin(), std::move(b));
    return g_ws.books.front().get();
}

KvBook *KVWS_STARTUP_BOOK(void)
{
    KvBook *b = KVWS_NEW_BOOK("Book" + std::to_string(g_ws.next_new[0]++), false, KV_WORKSHEET);
    return b;
}

void KVWS_ACTIVATE(KvBook *book, KvSheet *sheet)
{
    auto it = std::find_if(g_ws.books.begin(), g_ws.books.end(), [&](auto &p) { return p.get() == book; });
    if (it == g_ws.books.end())
        return;
    // Moves one book to the front and keeps the order of the rest: A B C with C activated becomes
    // C A B.
    std::rotate(g_ws.books.begin(), it, it + 1);
    // A null sheet, or one from another book, leaves the active sheet unchanged.
    for (size_t i = 0; sheet && i < book->sheets.size(); i++)
        if (book->sheets[i].get() == sheet)
            book->active_sheet = i;
}

bool KVWS_CLOSE_BOOK(KvBook *book)
{
    auto it = std::find_if(g_ws.books.begin(), g_ws.books.end(), [&](auto &p) { return p.get() == book; });
    if (it == g_ws.books.end())
        return false;
    for (auto &s : book->sheets)
        if (s->id == g_ws.clip_sheet) {
            g_ws.clip_sheet = 0; // closing the copied sheet empties the clipboard
            g_ws.clip_areas.clear();
        }
    // This destroys the book and its sheets, so the clipboard check has to come first.
    g_ws.books.erase(it);
    return true;
}

const KvCell *KVCELL_GET(const KvSheet &s, int row, int col)
{
    // The key packs the column into the low 8 bits: row 2, column 3 gives 515. A column above 255
    // would run into the row bits.
    auto it = s.cells.find(KVCELL_KEY(row, col));
    return it == s.cells.end() ? nullptr : &it->second;
}

KvCell &KVCELL_AT(KvSheet &s, int row, int col)
{
    // A map entry doesn't move when others are added, so the reference holds until this cell is
    // erased.
    return s.cells[KVCELL_KEY(row, col)];
}

void KVCELL_CLEAR(KvSheet &s, int row, int col)
{
    s.cells.erase(KVCELL_KEY(row, col));
}

XLOPER KVCELL_VALUE(const KvSheet &s, int row, int col)
{
    const KvCell *c = KVCELL_GET(s, row, col);
    if (!c)
        return KVX_NIL();
    switch (c->type) {
    case xltypeNum:
        return KVX_NUM(c->num);
    case xltypeStr:
        // Text is copied into a new block, which the caller must release with KVX_FREE.
        return KVX_STR(c->text);
    case xltypeBool:
        return KVX_BOOL(c->num != 0);
    case xltypeErr:
        return KVX_ERR((WORD)c->num);
    default:
        return KVX_NIL();
    }
}

void KVCELL_SET_VALUE(KvSheet &s, int row, int col, const XLOPER &v)
{
    KvCell &c = KVCELL_AT(s, row, col);
    // Formula and array marks go along with the old value, while number format, pattern and
    // colours stay.
    c.formula.clear();
    c.parsed.reset();
    c.array_rows = c.array_cols = 0;
    c.in_array = false;
    c.text.clear();
    c.num = 0;
    double d = 0;
    switch (KVX_TYPE(&v)) {
    case xltypeNum:
    case xltypeInt:
        // Integers are widened to xltypeNum, since KVCELL_VALUE has no case for xltypeInt and
        // would read one back as nil.
        KVX_NUMBER(&v, d);
        c.type = xltypeNum;
        c.num = d;
        break;
    case xltypeStr:
        c.type = xltypeStr;
        c.text = KVX_TEXT(&v);
        break;
    case xltypeBool:
        c.type = xltypeBool;
        c.num = v.val.xbool ? 1 : 0;
        break;
    case xltypeErr:
        c.type = xltypeErr;
        c.num = v.val.err;
        break;
    default:
        // Other types, such as arrays and references, are stored as nil.
        c.type = xltypeNil;
        break;
    }
    // A cell left with neither value, formula nor look is dropped so sheets stay sparse.
    if (c.type == xltypeNil && c.format.empty() && c.pattern == 0)
        KVCELL_CLEAR(s, row, col);
}
