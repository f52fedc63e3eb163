// webmodel — the workbench's view of kvhost's own model (workbook.h, menubar.h).
#include "host/web/webmodel.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "host/addin.h"
#include "host/bookfile.h"
#include "host/hostctx.h"
#include "host/menubar.h"
#include "host/services.h"
#include "host/valuetext.h"
#include "host/web/webformat.h"
#include "host/workbook.h"
#include "host/xlvalue.h"
#include "platform/win16/user.h"

namespace {

// Translates between the workbench page's terms (a document name, a sheet index, rows and columns
// from 1) and the model's own objects, which count rows and columns from 0. ModelHost holds no
// data of its own: each call finds its book and sheet again through find_book and find_sheet, so a
// name that has gone ends in an error or an empty answer. Cells reach the page through display,
// and the add-in's windows and texts through routines looked up at the time of the call.
// documents() publishes the names made here, and later calls must pass back exactly those.
std::string display_name(const KvBook &b) { return b.real_name.empty() ? b.name : b.real_name; }

// Compares whole names, case included, and takes the first match if two books show the same name.
// The book stays owned by the books list, so the pointer must not be kept once the book may have
// been closed.
KvBook *find_book(const std::string &name)
{
    for (auto &b : KVWS().books)
        if (display_name(*b) == name) return b.get();
    return nullptr;
}

// The sheet index counts from 0. The book is handed back through the last argument only on
// success; on failure that variable keeps what the caller put there.
KvSheet *find_sheet(const std::string &doc, int sheet, KvBook **book = nullptr)
{
    KvBook *b = find_book(doc);
    // The negative test comes before the index is cast to size_t below, where -1 would turn into a
    // huge number. With 3 sheets, 0 to 2 pass.
    if (!b || sheet < 0 || sheet >= (int)b->sheets.size()) return nullptr;
    if (book) *book = b;
    return b->sheets[(size_t)sheet].get();
}

// Typed by the field itself, so the adapter follows the model's own name for the kinds.
const char *sheet_kind(decltype(KvSheet::kind) k)
{
    return k == KV_MACROSHEET ? "macro" : k == KV_CHART ? "chart" : "worksheet";
}

// The sixteen colours of the palette that PATTERNS numbers (1 black ... 16 grey).
const char *palette(int n, const char *automatic)
{
    static const char *colours[] = {"#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#ffff00",
                                    "#ff00ff", "#00ffff", "#800000", "#008000", "#000080", "#808000",
                                    "#800080", "#008080", "#c0c0c0", "#808080"};
    // The table starts at 0 and the colours at 1, so 3 gives colours[2], red. Any number outside 1
    // to 16 falls back to the caller's automatic colour.
    return n >= 1 && n <= 16 ? colours[n - 1] : automatic;
}

// A pattern's look as one colour: solid shows the foreground, hatches a mix of both.
std::string fill_of(const KvCell &c)
{
    // An empty string stands for no fill, which differs from a white one.
    if (c.pattern <= 0) return std::string();
    const char *fore = palette(c.fore, "#000000");
    if (c.pattern == 1) return fore;
    const char *back = palette(c.back, "#ffffff");
    unsigned f = 0, b = 0;
    std::sscanf(fore + 1, "%x", &f);
    std::sscanf(back + 1, "%x", &b);
    char out[8];
    // Averages each channel by itself, rounding down: red on white gives (255+255)/2 = 255 and
    // twice (0+255)/2 = 127, so #ff7f7f. The eight bytes of out hold the #, six digits and the
    // closing zero.
    std::snprintf(out, sizeof out, "#%02x%02x%02x", (((f >> 16) & 255) + ((b >> 16) & 255)) / 2,
                  (((f >> 8) & 255) + ((b >> 8) & 255)) / 2, ((f & 255) + (b & 255)) / 2);
    return out;
}

KvWebCell display(const KvSheet &sheet, const KvCell &c)
{
    KvWebCell out;
    // Set before the early return below, so that a formula shown on a macro sheet keeps its fill
    // too.
    out.fill = fill_of(c);
    // Macro sheets show their formulas, as the spreadsheet shows them by default.
    if (sheet.kind == KV_MACROSHEET && !c.formula.empty()) {
        out.text = c.formula;
        out.kind = 's';
        return out;
    }
    // The mask strips the memory-ownership bits that an xltype can carry above the type itself.
    switch (c.type & 0x0FFF) {
    case xltypeNum:
        out.text = KVWEB_FORMAT_NUMBER(c.num, c.format, KVTEXT_NUMBER(c.num));
        out.kind = 'n';
        break;
    case xltypeStr:
        out.text = KVWEB_FORMAT_TEXT(c.text, c.format);
        out.kind = 's';
        break;
    case xltypeBool:
        // Truth values share the num field with numbers, and so do the error codes in the case
        // after next.
        out.text = c.num != 0 ? "TRUE" : "FALSE";
        out.kind = 'l';
        break;
    case xltypeErr:
        out.text = KVTEXT_ERROR((int)c.num);
        out.kind = 'e';
        break;
    // Other types, empty cells among them, keep blank text and the default kind, but their fill
    // still shows.
    default: break;
    }
    return out;
}

// A length-prefixed text argument.
struct TextArg {
    // op.val.str points into this buffer, so a TextArg must outlive the call it is passed to and
    // must not be copied: the copy's op would still point at the first one's text.
    std::string buf;
    XLOPER op;
    explicit TextArg(const std::string &s)
    {
        // The first byte is the length, which cannot exceed 255, so longer text is cut there.
        // "ABC" becomes the four bytes 3, 'A', 'B', 'C'.
        buf.assign(1, (char)(s.size() > 255 ? 255 : s.size()));
        buf += s.substr(0, 255);
        op.xltype = xltypeStr;
        // Taken last, because appending to buf may move its storage.
        op.val.str = buf.data();
    }
};

// Runs one host command and folds its three ways of failing into a bool and a message. The
// operands are passed by pointer, so the caller keeps them alive until this returns; error is
// written only on failure.
bool command(int xlfn, std::vector<LPXLOPER> args, std::string &error, const char *what)
{
    XLOPER result{};
    int rc = KVHOST_EXCEL4V(xlfn, &result, (int)args.size(), args.data());
    // A call can succeed and still report trouble in its result, so FALSE and an error value count
    // as failures as well. Any other result is a success.
    bool ok = rc == xlretSuccess && !((result.xltype & 0x0FFF) == xltypeBool && result.val.xbool == 0) &&
              (result.xltype & 0x0FFF) != xltypeErr;
    // Comes after ok has been worked out, since the result may not be read once it is freed.
    KVX_FREE(result);
    if (!ok) error = std::string(what) + (rc == xlretInvXlfn ? " is not available in this kvhost yet." : " failed.");
    return ok;
}

// A routine of the add-in's support library, which comes and goes with the add-in: looked up
// each time rather than linked, so kvhost does not load the library itself. Null while it is
// not loaded. The handle is let go at once: the library stays as long as the add-in holds it.
template <typename F> F *kvaux_routine(const char *mangled)
{
    void *lib = dlopen("libkvaux.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    // The cast checks nothing: F has to match the signature that the mangled name spells out. A
    // missing symbol gives null, as a missing library does.
    F *f = reinterpret_cast<F *>(dlsym(lib, mangled));
    // RTLD_NOLOAD still adds a reference when it finds the library, and without this each lookup
    // would leave one behind and keep the library loaded.
    dlclose(lib);
    return f;
}

// Gives 0 alike for a library that is not loaded, a routine that is missing and a routine that has
// no window, so callers need a single test.
HWND kvaux_window(const char *mangled)
{
    auto *f = kvaux_routine<HWND(void)>(mangled);
    return f ? f() : 0;
}

// A COLORREF keeps red in its lowest byte, the reverse of the HTML order: 0x000000FF becomes
// #ff0000.
std::string html_colour(COLORREF c)
{
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return out;
}

// The interrupt box's lines from the top: the title line, then the two below it.
const int k_interrupt_lines[] = {103, 101, 102};

struct ModelHost : KvWebHost {
    KvWebBar active_bar() override
    {
        KvWebBar out;
        KvBar *bar = KVBAR_FIND(KVBARS().shown);
        if (!bar) return out;
        out.id = bar->id;
        // Menus and commands are copied in order with none left out, because run_menu takes their
        // positions in these lists as its indexes.
        for (const KvMenu &m : bar->menus) {
            KvWebMenu wm;
            wm.text = m.text;
            wm.enabled = m.enabled;
            // A built-in command goes out with an empty macro, whatever its macro field holds.
            for (const KvCommand &k : m.commands)
                wm.items.push_back({k.text, k.builtin ? std::string() : k.macro, k.enabled, k.checked});
            out.menus.push_back(std::move(wm));
        }
        return out;
    }

    std::vector<KvWebDocument> documents() override
    {
        std::vector<KvWebDocument> out;
        for (auto &b : KVWS().books) {
            KvWebDocument d;
            d.name = display_name(*b);
            d.alias = b->name;
            d.kind = "workbook";
            // A book that stands for a single sheet is presented as that sheet's kind, for example
            // "macro"; a plain worksheet stays a "workbook".
            if (b->single && !b->sheets.empty() && b->sheets[0]->kind != KV_WORKSHEET)
                d.kind = sheet_kind(b->sheets[0]->kind);
            for (auto &sh : b->sheets) d.sheets.push_back({sh->name, sheet_kind(sh->kind)});
            d.active_sheet = (int)b->active_sheet;
            d.dirty = b->changed;
            out.push_back(std::move(d));
        }
        return out;
    }

    // The index refers to the same book order that documents() returns. It is -1 when the active
    // book is not in the list.
    int active_document() override
    {
        KvBook *active = KVWS_ACTIVE_BOOK();
        auto &books = KVWS().books;
        for (size_t i = 0; i < books.size(); i++)
            if (books[i].get() == active) return (int)i;
        return -1;
    }

    bool r1c1_mode() override { return KVWS().r1c1; }

    bool selection(const std::string &doc, int sheet, KvWebRect &sel, int &row, int &col) override
    {
        KvSheet *s = find_sheet(doc, sheet);
        if (!s) return false;
        // A sheet on which nothing has been selected yet reports its first cell.
        if (s->selection.empty()) {
            sel = {1, 1, 1, 1};
        } else {
            // Only the first area of a multiple selection is reported. Both ends are inclusive, so
            // adding 1 to each is the whole conversion: model rows 4 to 6 become 5 to 7.
            const XLREF &r = s->selection[0];
            sel = {r.rwFirst + 1, r.colFirst + 1, r.rwLast + 1, r.colLast + 1};
        }
        row = s->active_row + 1;
        col = s->active_col + 1;
        return true;
    }

    void cells(const std::string &doc, int sheet, int top, int left, int rows, int cols,
               std::vector<KvWebCell> &out) override
    {
        // Sized before the sheet is looked up, so an unknown sheet still yields a full grid of
        // blank cells. rows and cols must not be negative.
        out.assign((size_t)rows * (size_t)cols, KvWebCell());
        KvSheet *s = find_sheet(doc, sheet);
        if (!s) return;
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) {
                // top and left count from 1: with top 5, the third row (r = 2) reads model row 6.
                // A null cell leaves its blank entry as it is.
                const KvCell *cell = KVCELL_GET(*s, top + r - 1, left + c - 1);
                // The grid is stored row by row: with 10 columns, r = 2 and c = 3 land at index
                // 23.
                if (cell) out[(size_t)r * (size_t)cols + (size_t)c] = display(*s, *cell);
            }
    }

    std::string formula_text(const std::string &doc, int sheet, int row, int col) override
    {
        KvSheet *s = find_sheet(doc, sheet);
        return s ? KVCTX_CELL_TEXT(*s, row - 1, col - 1) : std::string();
    }

    std::string waiting_text() override
    {
        auto *text_of = kvaux_routine<const char *(void)>("_Z18KVAUX_WAITMSG_TEXTv");
        const char *text = text_of ? text_of() : nullptr;
        return text ? text : "";
    }

    // What the icon shows is what its window procedure last painted, colours included; before
    // its first paint the lines it keeps stand in, in black on white.
    bool progress_icon(KvWebIcon &out) override
    {
        HWND icon = kvaux_window("_Z17KVAUX_ICON_WINDOWv");
        if (!icon || !IsWindow(icon) || !IsWindowVisible(icon)) return false;
        // Clears whatever the caller's object held, so no line or colour from an earlier call
        // shows through.
        out = KvWebIcon();
        const KvPaintRecord *r = KVPAINT_RECORD(icon);
        // Both lines must have been painted; a record with fewer than two runs is passed over in
        // favour of the kept lines.
        if (r && r->runs.size() >= 2) {
            for (int i = 0; i < 2; i++) {
                const KvTextRun &run = r->runs[(size_t)i];
                out.lines[i].text = run.text;
                out.lines[i].color = html_colour(run.text_color);
                // A run drawn transparently has no background of its own, so the default stays.
                if (run.bk_mode == OPAQUE) out.lines[i].background = html_colour(run.bk_color);
            }
            return true;
        }
        // This routine numbers its lines from 1. If it cannot be found the loop does not run, and
        // the visible icon is still reported, with blank lines.
        auto *line = kvaux_routine<const char *(int)>("_Z15KVAUX_ICON_LINEi");
        for (int i = 0; line && i < 2; i++) {
            const char *text = line(i + 1);
            out.lines[i].text = text ? text : "";
        }
        return true;
    }

    bool interrupt_box(KvWebInterruptBox &out) override
    {
        HWND box = kvaux_window("_Z25KVAUX_INTERRUPTBOX_WINDOWv");
        if (!box || !IsWindow(box)) return false;
        out = KvWebInterruptBox();
        char text[256];
        GetWindowText(box, text, (int)sizeof text);
        out.caption = text;
        for (int id : k_interrupt_lines) {
            // Emptied each time round, so a missing control gives an empty line and not the text
            // of the one before. The list therefore has three entries in every case.
            text[0] = '\0';
            if (HWND line = GetDlgItem(box, id)) KVCTL_SHOWN_TEXT(line, text, (int)sizeof text);
            out.lines.push_back(text);
        }
        return true;
    }

    bool click_interrupt_box() override
    {
        HWND box = kvaux_window("_Z25KVAUX_INTERRUPTBOX_WINDOWv");
        if (!box || !IsWindow(box)) return false;
        // Posting does not wait: true means that the click is in the queue, not that the box has
        // handled it.
        return PostMessage(box, WM_LBUTTONUP, 0, 0) != 0;
    }

    double column_width(const std::string &doc, int sheet, int col) override
    {
        KvSheet *s = find_sheet(doc, sheet);
        if (!s) return 8.43;
        // The map is keyed by columns from 0 and need not hold every column; one without an entry
        // has the default width of 8.43.
        auto it = s->column_width.find(col - 1);
        return it == s->column_width.end() ? 8.43 : it->second;
    }

    bool activate(const std::string &doc, int sheet, std::string &error) override
    {
        KvBook *b = nullptr;
        KvSheet *s = find_sheet(doc, sheet, &b);
        if (!s) {
            error = "\"" + doc + "\" is not open.";
            return false;
        }
        KVWS_ACTIVATE(b, s);
        return true;
    }

    bool select(const std::string &doc, int sheet, const KvWebRect &sel, int row, int col, std::string &error) override
    {
        KvSheet *s = find_sheet(doc, sheet);
        if (!s) {
            error = "\"" + doc + "\" is not open.";
            return false;
        }
        // The casts fit rows 1 to 65536 and columns 1 to 256. The caller must keep to that range
        // and put the corners in order, as neither is checked here.
        XLREF r;
        r.rwFirst = (WORD)(sel.r1 - 1);
        r.rwLast = (WORD)(sel.r2 - 1);
        r.colFirst = (BYTE)(sel.c1 - 1);
        r.colLast = (BYTE)(sel.c2 - 1);
        // Replaces the whole list, so a multiple selection shrinks to this one area.
        s->selection = {r};
        s->active_row = (WORD)(row - 1);
        s->active_col = (BYTE)(col - 1);
        return true;
    }

    bool enter(const std::string &doc, int sheet, int row, int col, const std::string &text, std::string &error) override
    {
        KvBook *b = nullptr;
        KvSheet *s = find_sheet(doc, sheet, &b);
        if (!s) {
            error = "\"" + doc + "\" is not open.";
            return false;
        }
        if (!KVCTX_USER_ENTRY(*s, row - 1, col - 1, text, error)) return false;
        b->changed = true; // what the user typed is unsaved until the book is saved
        return true;
    }

    bool run_menu(int bar, int menu, int item, std::string &error) override
    {
        KvBar *b = KVBAR_FIND(bar);
        // The order matters: the bar is tested before its menus are counted, and the menu index
        // before it is used to reach the commands.
        if (!b || menu < 0 || menu >= (int)b->menus.size() || item < 0 ||
            item >= (int)b->menus[(size_t)menu].commands.size()) {
            error = "That menu command is no longer there: choose it again from the menu bar.";
            return false;
        }
        // Copied: the command may rebuild the very bar it sits on.
        KvCommand k = b->menus[(size_t)menu].commands[(size_t)item];
        // The & only marks the access key, so it is dropped before comparing and in messages:
        // "&New..." becomes "New...".
        std::string plain;
        for (char ch : k.text)
            if (ch != '&') plain += ch;
        if (k.builtin && plain == "New...") { // a new workbook, as NEW(5) makes one
            XLOPER kind;
            kind.xltype = xltypeNum;
            kind.val.num = 5;
            return command(xlcNew, {&kind}, error, "New");
        }
        if (k.builtin || k.macro.empty()) {
            error = "\"" + plain + "\" is a command of the spreadsheet that the workbench does not offer.";
            return false;
        }
        return KVHOST_RUN_MACRO(k.macro, error);
    }

    bool open(const std::string &host_path, std::string &error) override
    {
        // A file already open comes to the front rather than being read twice, as OPEN does.
        std::error_code ec;
        // Files are compared by identity, not by spelling, so another path to the same file
        // matches too. With ec passed in, a path that cannot be examined counts as no match
        // instead of throwing.
        for (auto &b : KVWS().books)
            if (!b->host_path.empty() && std::filesystem::equivalent(b->host_path, host_path, ec)) {
                KVWS_ACTIVATE(b.get(), nullptr);
                return true;
            }
        return KVFILE_OPEN(host_path, error) != nullptr;
    }

    bool save(const std::string &doc, std::string &error) override
    {
        KvBook *b = find_book(doc);
        if (!b) {
            error = "\"" + doc + "\" is not open.";
            return false;
        }
        if (b->host_path.empty()) {
            error = "\"" + doc + "\" has not been saved before: use Save As to give it a name.";
            return false;
        }
        // The host writes .xlsx only: saving over a .csv or .ods would put a zip package
        // under the old name and lose the file the user had.
        std::string ext = std::filesystem::path(b->host_path).extension().string();
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 can be. "BOOK.XLSX" passes the test below.
        for (char &ch : ext) ch = (char)std::tolower((unsigned char)ch);
        if (ext != ".xlsx") {
            error = "\"" + doc + "\" came from a " + ext + " file and kvhost saves workbooks as .xlsx: use Save As "
                    "to give it a name that ends in .xlsx.";
            return false;
        }
        return KVFILE_SAVE(*b, b->host_path, error);
    }

    bool save_as(const std::string &doc, const std::string &host_path, std::string &error) override
    {
        KvBook *b = find_book(doc);
        if (!b) {
            error = "\"" + doc + "\" is not open.";
            return false;
        }
        // SAVE.AS also renames the document and its single sheet, so it goes through the service.
        KVWS_ACTIVATE(b, b->sheets.empty() ? nullptr : b->sheets[b->active_sheet].get());
        // The command takes a file name but no document, which is why the book was made active
        // first. t has to live until the command returns.
        TextArg t(host_path);
        if (command(xlcSaveAs, {&t.op}, error, "Save As")) return true;
        // Overwrites the general message from command with one that names the document and the
        // file, without the host's folder.
        error = "\"" + doc + "\" could not be saved as \"" + std::filesystem::path(host_path).filename().string() + "\".";
        return false;
    }

    bool close(const std::string &doc, std::string &error) override
    {
        KvBook *b = find_book(doc);
        // The book is gone after a successful close, so b must not be used below this line.
        if (!b || !KVWS_CLOSE_BOOK(b)) {
            error = "\"" + doc + "\" is not open.";
            return false;
        }
        return true;
    }

    bool export_xlsx(const std::string &doc, const std::string &host_path, std::string &error) override
    {
        KvBook *b = find_book(doc);
        if (!b) {
            error = "\"" + doc + "\" is not open.";
            return false;
        }
        // A copy: the book keeps its name, its file and whether it has unsaved changes.
        bool changed = b->changed;
        // The flag is put back after a failed save as well as after a good one.
        bool ok = KVFILE_SAVE(*b, host_path, error);
        b->changed = changed;
        return ok;
    }
};

} // namespace

// The object is built on the first call, and every call returns that same one; callers must not
// delete it.
KvWebHost &KV_WEB_HOST_MODEL(void)
{
    static ModelHost host;
    return host;
}
