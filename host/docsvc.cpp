// docsvc — services over documents and the workspace: DOCUMENTS, GET.DOCUMENT,
// GET.WORKSPACE, GET.WORKBOOK, NEW, OPEN, SAVE, SAVE.AS, CLOSE, FILE.CLOSE, FILE.DELETE,
// ACTIVATE, WINDOW.TITLE, FILES, CALCULATION, A1.R1C1, ON.ENTRY, ON.DATA.
#include <algorithm>
#include <filesystem>

#include "host/bookfile.h"
#include "host/hostctx.h"
#include "host/refargs.h"
#include "host/services.h"
#include "host/valuetext.h"
#include "host/workbook.h"
#include "host/xlvalue.h"
#include "platform/win16/win16.h"

namespace fs = std::filesystem;

namespace {
// Builds the one-row array that DOCUMENTS, GET.WORKBOOK and FILES answer with. An empty list gives
// #N/A, so a caller sees an error value where nothing matched instead of an array without columns.
XLOPER text_row(const std::vector<std::string> &items)
{
    if (items.empty())
        return KVX_ERR(xlerrNA);
    XLOPER m = KVX_MULTI(1, (WORD)items.size());
    for (size_t i = 0; i < items.size(); i++)
        m.val.array.lparray[i] = KVX_STR(items[i]);
    return m;
}

// Matches s against a DOS-like pattern without regard to case: ? takes exactly one character and *
// any run, also an empty one. Both strings must be used up together, so "*.XLS" matches
// "budget.xls" but not "budget.xlsx".
bool wild(const char *p, const char *s)
{
    if (!*p)
        return !*s;
    if (*p == '*')
        return wild(p + 1, s) || (*s && wild(p, s + 1));
    return *s && (*p == '?' || toupper((unsigned char)*p) == toupper((unsigned char)*s)) && wild(p + 1, s + 1);
}

// The document an optional name argument names (the active one when missing).
KvBook *doc_arg(const KvCall &c, int i, KvSheet **sheet = nullptr)
{
    // The active book and sheet answer only for a missing argument; a name that is given but not
    // found must not fall back to them.
    KvBook *b = KVWS_ACTIVE_BOOK();
    KvSheet *s = KVWS_ACTIVE_SHEET();
    if (!c.missing(i)) {
        std::string name;
        if (!KVARG_TEXT(c.arg(i), name))
            return nullptr;
        b = nullptr;
        // Sheet names are tried before book names. A name that fits only a book stands for its
        // first sheet, and a book without sheets counts as not found, because the return below
        // needs a sheet.
        s = KVWS_FIND_SHEET(name, &b);
        if (!s && (b = KVWS_FIND_BOOK(name)) != nullptr)
            s = b->sheets.empty() ? nullptr : b->sheets[0].get();
    }
    if (sheet)
        *sheet = s;
    return s ? b : nullptr;
}

int svc_documents(KvCall &c)
{
    std::string match = "*";
    if (!c.missing(1))
        KVARG_TEXT(c.arg(1), match);
    std::vector<std::string> names;
    for (auto &b : KVWS().books)
        if (wild(match.c_str(), b->name.c_str()))
            names.push_back(b->name);
    c.result = text_row(names);
    return xlretSuccess;
}

// An unreadable type number fails the call itself, while an unknown document is a successful call
// whose result is #VALUE!. Type numbers not handled here return xlretInvXlfn.
int svc_get_document(KvCall &c)
{
    double type = 0;
    if (!KVARG_NUMBER(c.arg(0), type))
        return xlretFailed;
    KvSheet *s = nullptr;
    KvBook *b = doc_arg(c, 1, &s);
    if (!b) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    switch ((int)type) {
    case 1: c.result = KVX_STR(KVWS_SHEET_NAME(s->id)); break;
    case 2: {
        // The DOS directory of a saved document; an unsaved one has none.
        char dos[260] = {0};
        std::string dir = fs::path(b->host_path).parent_path().string();
        const char *root = KVDOS_DRIVE_FOLDER('C');
        std::error_code ec;
        // The book's folder is taken relative to the folder that plays drive C. A subfolder "data"
        // ends as "C:\DATA", the drive folder itself gives "." and ends as "C:\", and a path
        // starting with ".." lies outside the drive and answers #N/A.
        std::string rel = root && !b->host_path.empty() ? fs::relative(dir, root, ec).string() : "";
        if (b->host_path.empty() || ec || rel.rfind("..", 0) == 0) {
            c.result = KVX_ERR(xlerrNA);
            break;
        }
        std::string d = "C:\\" + (rel == "." ? std::string() : rel);
        for (char &ch : d)
            if (ch == '/')
                ch = '\\';
        snprintf(dos, sizeof dos, "%s", KVTEXT_UPPER(d).c_str());
        c.result = KVX_STR(dos);
        break;
    }
    case 3: c.result = KVX_NUM(s->kind); break;
    case 4: c.result = KVX_BOOL(b->changed); break;
    case 9: case 10: case 11: case 12: {
        if (s->cells.empty()) {
            c.result = KVX_NUM(0);
            break;
        }
        // Cell keys hold the column in the low eight bits and the row above them, both counted
        // from 0. The bounds start inverted, so the first cell sets all four. Cells B3 and D7
        // leave rows 2 and 6 and columns 1 and 3, which types 9 to 12 answer as 3, 7, 2 and 4.
        int r1 = KV_MAX_ROWS, r2 = 0, c1 = KV_MAX_COLS, c2 = 0;
        for (auto &[key, cell] : s->cells) {
            int r = (int)(key >> 8), col = (int)(key & 0xFF);
            r1 = std::min(r1, r), r2 = std::max(r2, r), c1 = std::min(c1, col), c2 = std::max(c2, col);
        }
        int v[] = {r1, r2, c1, c2};
        c.result = KVX_NUM(v[(int)type - 9] + 1);
        break;
    }
    case 14: c.result = KVX_NUM(KVWS().manual_calc ? 3 : 1); break;
    default: return xlretInvXlfn; // other document information is not offered
    }
    return xlretSuccess;
}

// GET.WORKSPACE(37): the country settings, 45 items, as the add-in reads its separators.
XLOPER country_settings(void)
{
    bool de = KVWS().german;
    // Both tables are indexed by item number, so element 0 stays unused and item i lands at i - 1
    // of the result. A text entry wins over a number; items from 33 on are logicals, of which only
    // 33 follows the german flag.
    const char *text[46] = {};
    double number[46] = {};
    number[1] = de ? 49 : 1, number[2] = de ? 49 : 1;
    text[3] = de ? "," : ".", text[4] = de ? "." : ",", text[5] = de ? ";" : ",";
    text[6] = de ? "Z" : "R", text[7] = de ? "S" : "C", text[8] = de ? "z" : "r", text[9] = de ? "s" : "c";
    text[10] = "[", text[11] = "]", text[12] = "{", text[13] = "}";
    text[14] = de ? "." : ",", text[15] = ";", text[16] = "@";
    text[17] = de ? "." : "/", text[18] = ":";
    text[19] = de ? "J" : "y", text[20] = "M", text[21] = de ? "T" : "d", text[22] = "h", text[23] = "m", text[24] = "s";
    text[25] = de ? "DM" : "$", text[26] = de ? "Standard" : "General";
    number[27] = 2, number[28] = 1, number[29] = 2, number[30] = 3, number[31] = 3;
    number[32] = de ? 1 : 0; // date order: 0 month-day-year, 1 day-month-year
    XLOPER m = KVX_MULTI(1, 45);
    for (int i = 1; i <= 45; i++) {
        XLOPER &x = m.val.array.lparray[i - 1];
        if (text[i])
            x = KVX_STR(text[i]);
        else if (i >= 33)
            x = KVX_BOOL(i == 33 ? de : false); // 33: 24-hour clock
        else
            x = KVX_NUM(number[i]);
    }
    return m;
}

int svc_get_workspace(KvCall &c)
{
    double type = 0;
    if (!KVARG_NUMBER(c.arg(0), type))
        return xlretFailed;
    switch ((int)type) {
    case 1: c.result = KVX_STR("Linux"); break;
    case 2: c.result = KVX_STR("5.0"); break;
    case 4: c.result = KVX_BOOL(KVWS().r1c1); break;
    case 37: c.result = country_settings(); break;
    default: return xlretInvXlfn; // other workspace information is not offered
    }
    return xlretSuccess;
}

int svc_get_workbook(KvCall &c)
{
    double type = 0;
    if (!KVARG_NUMBER(c.arg(0), type))
        return xlretFailed;
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!c.missing(1)) {
        std::string name;
        KVARG_TEXT(c.arg(1), name);
        b = KVWS_FIND_BOOK(name);
    }
    if (!b) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    if ((int)type == 38) {
        KvSheet *s = b->sheets[std::min(b->active_sheet, b->sheets.size() - 1)].get();
        c.result = KVX_STR(b->single ? b->name : s->name);
        return xlretSuccess;
    }
    if ((int)type == 1) {
        std::vector<std::string> names;
        for (auto &s : b->sheets)
            names.push_back(KVWS_SHEET_NAME(s->id));
        c.result = text_row(names);
        return xlretSuccess;
    }
    return xlretInvXlfn;
}

// A missing type makes a worksheet. Each kind numbers its names from its own counter in next_new,
// so new charts do not use up worksheet numbers.
int svc_new(KvCall &c)
{
    double type = 1;
    if (!c.missing(0) && !KVARG_NUMBER(c.arg(0), type))
        return xlretFailed;
    KvWorkspace &ws = KVWS();
    switch ((int)type) {
    case 1: KVWS_NEW_BOOK("Sheet" + std::to_string(ws.next_new[1]++), true, KV_WORKSHEET); break;
    case 3: KVWS_NEW_BOOK("Macro" + std::to_string(ws.next_new[3]++), true, KV_MACROSHEET); break;
    case 5: KVWS_NEW_BOOK("Book" + std::to_string(ws.next_new[0]++), false, KV_WORKSHEET); break;
    case 2: {
        // A chart of the current selection: the plotted range is its first recorded command.
        DWORD sheet = 0;
        std::vector<XLREF> areas;
        // The selection has to be read before KVWS_NEW_BOOK runs, while the sheet to be plotted is
        // still in front. Without a selection the source is empty and the chart is made all the
        // same.
        std::string source = KVREF_SELECTION(sheet, areas) ? KVREF_TEXT(sheet, areas, false, true) : "";
        double series = 1;
        if (!c.missing(1))
            KVARG_NUMBER(c.arg(1), series);
        KvBook *b = KVWS_NEW_BOOK("Chart" + std::to_string(ws.next_new[2]++), true, KV_CHART);
        b->sheets[0]->chart.push_back(KvChartCommand{xlcNew, {"2", KVTEXT_NUMBER(series), source}});
        break;
    }
    default: return xlretFailed;
    }
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_open(KvCall &c)
{
    std::string path, host, error;
    if (!KVARG_TEXT(c.arg(0), path) || !KVFILE_HOST_PATH(path, host))
        return xlretFailed;
    // A file already open is brought to the front, not read twice.
    std::error_code ec;
    // Files are compared by identity with fs::equivalent, not by spelling, so two different paths
    // to one file meet. Unsaved books have no host_path and are passed over; a file that does not
    // exist matches none and is left for KVFILE_OPEN to refuse.
    for (auto &b : KVWS().books)
        if (!b->host_path.empty() && fs::equivalent(b->host_path, host, ec)) {
            KVWS_ACTIVATE(b.get(), nullptr);
            c.result = KVX_BOOL(true);
            return xlretSuccess;
        }
    if (!KVFILE_OPEN(host, error))
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

// Gives the book a new file and, only once that file is written, its new path and names. The book
// must have at least one sheet. svc_save, in contrast, writes to the known host_path and leaves
// the names alone.
bool save_to(KvBook &b, const std::string &path)
{
    std::string host, error;
    if (!KVFILE_HOST_PATH(path, host))
        return false;
    // A document saved under a DOS name is known by that name from now on; a single-sheet
    // document's sheet carries it into the file, so that it opens as one again.
    std::string real = fs::path(host).filename().string();
    // A colon in second place marks a DOS path: a file plan.xls saved through "C:\DATA\plan.xls"
    // is shown as "PLAN.XLS", while a host path keeps the file name's case.
    std::string shown = path.size() >= 2 && path[1] == ':' ? KVTEXT_UPPER(real) : real;
    // The sheet is renamed before the write, so its old name is kept to be put back when the save
    // fails.
    std::string old_sheet = b.sheets[0]->name;
    if (b.single)
        b.sheets[0]->name = shown;
    if (!KVFILE_SAVE(b, host, error)) {
        b.sheets[0]->name = old_sheet;
        return false;
    }
    std::error_code ec;
    // The path is stored in absolute form so that later saves and comparisons do not depend on the
    // current directory.
    b.host_path = fs::absolute(host, ec).string();
    b.real_name = real;
    b.name = shown;
    return true;
}

int svc_save_as(KvCall &c)
{
    KvBook *b = KVWS_ACTIVE_BOOK();
    std::string path;
    if (!b || !KVARG_TEXT(c.arg(0), path) || !save_to(*b, path))
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_save(KvCall &c)
{
    KvBook *b = KVWS_ACTIVE_BOOK();
    std::string error;
    if (!b || b->host_path.empty() || !KVFILE_SAVE(*b, b->host_path, error))
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

// Serves CLOSE and FILE.CLOSE. A missing argument means closing without saving. When a requested
// save fails, the call returns before KVWS_CLOSE_BOOK, so the book stays open.
int svc_close(KvCall &c)
{
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!b)
        return xlretFailed;
    bool save = false;
    if (!c.missing(0))
        KVARG_BOOL(c.arg(0), save);
    std::string error;
    if (save && !b->host_path.empty() && !KVFILE_SAVE(*b, b->host_path, error))
        return xlretFailed;
    KVWS_CLOSE_BOOK(b);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_file_delete(KvCall &c)
{
    std::string path, host;
    if (!KVARG_TEXT(c.arg(0), path) || !KVFILE_HOST_PATH(path, host))
        return xlretFailed;
    std::error_code ec;
    for (auto &b : KVWS().books)
        if (!b->host_path.empty() && fs::equivalent(b->host_path, host, ec))
            return xlretFailed; // an open file is not deleted under its window
    // The regular-file test is needed because fs::remove would also delete an empty directory. A
    // file that is not there fails the same test.
    if (!fs::is_regular_file(host, ec) || !fs::remove(host, ec))
        return xlretFailed;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_activate(KvCall &c)
{
    if (c.missing(0)) {
        // Add-ins ask ACTIVATE() to learn whether the Function Wizard is calling them:
        // it is the one time there is no window to activate.
        c.result = KVX_BOOL(!KVHOST().function_wizard);
        return xlretSuccess;
    }
    std::string name;
    KVARG_TEXT(c.arg(0), name);
    KvBook *b = nullptr;
    // Sheet names go first, window titles second. An empty title means none was set and must not
    // match an empty name. If several books carry the same title, the last one in the list is
    // chosen.
    KvSheet *s = KVWS_FIND_SHEET(name, &b);
    if (!s)
        for (auto &x : KVWS().books)
            if (!x->window_title.empty() && KVTEXT_SAME(x->window_title, name))
                b = x.get(), s = x->sheets[0].get();
    if (!s)
        return xlretFailed;
    KVWS_ACTIVATE(b, s);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_window_title(KvCall &c)
{
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!b)
        return xlretFailed;
    std::string t;
    if (!c.missing(0))
        KVARG_TEXT(c.arg(0), t);
    // A missing argument stores an empty title, which takes the book out of svc_activate's search
    // by title.
    b->window_title = t;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_files(KvCall &c)
{
    std::string pattern = "*.*";
    if (!c.missing(0))
        KVARG_TEXT(c.arg(0), pattern);
    // The pattern splits after its last backslash or colon: "C:\DATA\*.XLS" gives the directory
    // "C:\DATA\" and the mask "*.XLS". "C:" alone leaves an empty mask, which then becomes "*.*".
    size_t cut = pattern.find_last_of("\\:");
    std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (mask.empty())
        mask = "*.*";
    char cwd[260] = {0}, host[1024] = {0};
    if (dir.empty() && KVDOS_GETCWD(KVDOS_GETDRIVE(), cwd, sizeof cwd))
        dir = cwd;
    if (!KVDOS_TO_HOST_PATH(dir.c_str(), host, sizeof host)) {
        c.result = KVX_ERR(xlerrNA);
        return xlretSuccess;
    }
    // "*.*" matches names without an extension too, as DOS does.
    std::string m = KVTEXT_UPPER(mask);
    // For "README.*" the second test below drops the last two characters and matches "README"
    // itself, but only for names without a dot; "*.*" shrinks to "*" and so takes all of those.
    bool any_ext = m.size() >= 2 && m.substr(m.size() - 2) == ".*";
    std::vector<std::string> names;
    std::error_code ec;
    // Opening the folder with an error code does not throw; one that cannot be opened gives no
    // entries, and the empty list becomes #N/A.
    for (const auto &e : fs::directory_iterator(host, ec)) {
        if (!e.is_regular_file(ec))
            continue;
        std::string n = KVTEXT_UPPER(e.path().filename().string());
        bool hit = wild(m.c_str(), n.c_str()) ||
                   (any_ext && n.find('.') == std::string::npos && wild(m.substr(0, m.size() - 2).c_str(), n.c_str()));
        if (hit)
            names.push_back(n);
    }
    // The directory iterator promises no order, so the names are sorted to give a repeatable
    // answer.
    std::sort(names.begin(), names.end());
    c.result = text_row(names);
    return xlretSuccess;
}

int svc_calculation(KvCall &c)
{
    double type = 1;
    if (!KVARG_NUMBER(c.arg(0), type))
        return xlretFailed;
    // Only 3 means manual; any other number turns automatic calculation on. The flag must be set
    // before the call below, which depends on it, so that switching back to automatic recalculates
    // at once.
    KVWS().manual_calc = (int)type == 3;
    KVCTX_RECALC_IF_AUTOMATIC();
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_a1_r1c1(KvCall &c)
{
    bool a1 = true;
    if (!KVARG_BOOL(c.arg(0), a1))
        return xlretFailed;
    KVWS().r1c1 = !a1;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

// ON.ENTRY / ON.DATA: the macro runs after each entry on the sheet (ON.DATA's after ON.ENTRY's);
// no macro removes it.
int set_handler(KvCall &c, bool entry)
{
    KvSheet *s = nullptr;
    if (!doc_arg(c, 0, &s) || !s)
        return xlretFailed;
    // A missing macro argument leaves the name empty, which is how a handler is removed; an
    // argument that cannot be read as text fails and keeps the present handler.
    std::string macro;
    if (!c.missing(1) && !KVARG_TEXT(c.arg(1), macro))
        return xlretFailed;
    (entry ? s->on_entry : s->on_data) = macro;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}
int svc_on_entry(KvCall &c) { return set_handler(c, true); }
int svc_on_data(KvCall &c) { return set_handler(c, false); }
} // namespace

// The last two numbers are the fewest and the most arguments a service takes. Handlers registered
// here with a minimum of 1 read argument 0 without testing whether it is missing, so lowering a
// minimum means adding that test.
void KVHOST_ADD_DOCUMENT_SERVICES(void)
{
    KVHOST_ADD_SERVICE(xlfDocuments, "DOCUMENTS", svc_documents, 0, 2);
    KVHOST_ADD_SERVICE(xlfGetDocument, "GET.DOCUMENT", svc_get_document, 1, 2);
    KVHOST_ADD_SERVICE(xlfGetWorkspace, "GET.WORKSPACE", svc_get_workspace, 1, 1);
    KVHOST_ADD_SERVICE(xlfGetWorkbook, "GET.WORKBOOK", svc_get_workbook, 1, 2);
    KVHOST_ADD_SERVICE(xlcNew, "NEW", svc_new, 0, 3);
    KVHOST_ADD_SERVICE(xlcOpen, "OPEN", svc_open, 1, 13);
    KVHOST_ADD_SERVICE(xlcSave, "SAVE", svc_save, 0, 0);
    KVHOST_ADD_SERVICE(xlcSaveAs, "SAVE.AS", svc_save_as, 1, 7);
    KVHOST_ADD_SERVICE(xlcClose, "CLOSE", svc_close, 0, 2);
    KVHOST_ADD_SERVICE(xlcFileClose, "FILE.CLOSE", svc_close, 0, 2);
    KVHOST_ADD_SERVICE(xlcFileDelete, "FILE.DELETE", svc_file_delete, 1, 1);
    KVHOST_ADD_SERVICE(xlcActivate, "ACTIVATE", svc_activate, 0, 2);
    KVHOST_ADD_SERVICE(xlfWindowTitle, "WINDOW.TITLE", svc_window_title, 0, 1);
    KVHOST_ADD_SERVICE(xlfFiles, "FILES", svc_files, 0, 1);
    KVHOST_ADD_SERVICE(xlcCalculation, "CALCULATION", svc_calculation, 1, 10);
    KVHOST_ADD_SERVICE(xlcA1R1c1, "A1.R1C1", svc_a1_r1c1, 1, 1);
    KVHOST_ADD_SERVICE(xlcOnEntry, "ON.ENTRY", svc_on_entry, 0, 2);
    KVHOST_ADD_SERVICE(xlcOnData, "ON.DATA", svc_on_data, 0, 2);
}
