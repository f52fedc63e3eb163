// fakexl — the scripted Excel's answers.
#include "fakexl.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace fakexl {

// The instance installed by install(), owned by the test. It is null between tests, and the
// functions that use it, apart from install(), do not check for that.
static Excel *excel;

Excel &current() { return *excel; }

// The mask drops the ownership bits that may accompany the type. The length is read as unsigned,
// so texts above 127 characters do not turn into a negative count. Other types and null give an
// empty text.
std::string text_of(const XLOPER *x)
{
    if (!x || (x->xltype & XLTYPE_MASK) != xltypeStr || !x->val.str)
        return "";
    return std::string(x->val.str + 1, (uint8_t)x->val.str[0]);
}

XLOPER num(double d)
{
    XLOPER x{};
    x.xltype = xltypeNum;
    x.val.num = d;
    return x;
}

// Keeps the caller's pointer without copying, so the counted text must outlive the value.
XLOPER str(const char *counted)
{
    XLOPER x{};
    x.xltype = xltypeStr;
    x.val.str = (char *)counted;
    return x;
}

// An ampersand in a menu text marks the access key; without it "&File" and "File" compare equal.
std::string plain(const std::string &t)
{
    std::string s;
    for (char c : t)
        if (c != '&')
            s += c;
    return s;
}

static bool same_name(const std::string &a, const std::string &b)
{
    return strcasecmp(plain(a).c_str(), plain(b).c_str()) == 0;
}

// Ignores ampersands and case. The position is 1-based, as Excel counts, and may be null. The
// pointer leads into the bar's vector, so adding or deleting menus there can make it invalid.
const Menu *find_menu(int bar, const std::string &name, int *position)
{
    auto it = excel->bars.find(bar);
    if (it == excel->bars.end())
        return nullptr;
    for (size_t i = 0; i < it->second.size(); i++)
        if (same_name(it->second[i].name(), name)) {
            if (position)
                *position = (int)i + 1;
            return &it->second[i];
        }
    return nullptr;
}

// Like the other setters, accepts a null result, which callers pass when they do not want the
// answer.
static void set_err(LPXLOPER r, WORD e)
{
    if (r) {
        r->xltype = xltypeErr;
        r->val.err = e;
    }
}
static void set_num(LPXLOPER r, double d)
{
    if (r) {
        r->xltype = xltypeNum;
        r->val.num = d;
    }
}
static void set_bool(LPXLOPER r, bool b)
{
    if (r) {
        r->xltype = xltypeBool;
        r->val.xbool = b;
    }
}
static void set_owned_str(LPXLOPER r, const std::string &s)
{
    if (!r)
        return;
    // Two bytes beyond the characters, for the length and the terminator: "5.0" takes 5 bytes.
    char *p = (char *)malloc(s.size() + 2);
    p[0] = (char)s.size();
    memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = 0;
    // Recorded so that xlFree can recognise the string as Excel's own and install() can free what
    // was never released.
    excel->owned.insert(p);
    r->xltype = xltypeStr;
    r->val.str = p;
}

// -1 stands for a type that has no number, which xlCoerce turns into an error value. Text without
// digits counts as 0 through atof.
static double number_of(const XLOPER *x)
{
    switch (x->xltype & XLTYPE_MASK) {
    case xltypeNum: return x->val.num;
    case xltypeInt: return x->val.w;
    case xltypeBool: return x->val.xbool;
    case xltypeStr: return atof(text_of(x).c_str());
    default: return -1;
    }
}

// Cells lie row after row: in a table 3 columns wide, row 1 and column 2, both from 0, are element
// 5. Columns past the fifth are ignored, and a value that is no array gives no rows.
static std::vector<Row> rows_of(const XLOPER *multi)
{
    std::vector<Row> rows;
    if ((multi->xltype & XLTYPE_MASK) != xltypeMulti)
        return rows;
    for (int r = 0; r < multi->val.array.rows; r++) {
        Row row;
        for (int c = 0; c < 5 && c < multi->val.array.columns; c++)
            row[c] = text_of(&multi->val.array.lparray[r * multi->val.array.columns + c]);
        rows.push_back(row);
    }
    return rows;
}

// GET.WORKSPACE(37) in English settings: items 3 to 24 as texts, item 32 the date order. The
// values live as long as the program, so xlFree has nothing to release.
static void country_settings(LPXLOPER r)
{
    static char texts[45][3];
    static XLOPER items[45];
    // Entry 0 is unused, so the index equals Excel's item number; the result array itself starts
    // at 0, hence items[i - 1].
    const char *english[25] = {nullptr, nullptr, nullptr, ".", ",", ",", "R", "C", "r", "c", "[", "]", "{", "}",
                               ",", ";", "@", "/", ":", "y", "m", "d", "h", "m", "s"};
    for (int i = 1; i <= 45; i++) {
        XLOPER &x = items[i - 1];
        // The range test has to come first, as english ends at 24 while items run to 45.
        if (i < 25 && english[i]) {
            texts[i - 1][0] = 1;
            texts[i - 1][1] = english[i][0];
            x.xltype = xltypeStr;
            x.val.str = texts[i - 1];
        } else {
            x.xltype = xltypeNum;
            x.val.num = i == 32 ? 0 : 1;
        }
    }
    if (r) {
        r->xltype = xltypeMulti;
        r->val.array.lparray = items;
        r->val.array.rows = 1;
        r->val.array.columns = 45;
    }
}

// Failure has two forms: an error value in r with xlretSuccess, for a call Excel ran but could not
// satisfy, and a return code other than xlretSuccess, for a call it did not run.
static int answer(int fn, LPXLOPER r, int n, LPXLOPER *a)
{
    Excel &x = *excel;
    switch (fn) {
    case xlFree:
        for (int i = 0; i < n; i++)
            if ((a[i]->xltype & XLTYPE_MASK) == xltypeStr && x.owned.erase(a[i]->val.str)) {
                free(a[i]->val.str);
                a[i]->val.str = nullptr;
            }
        return xlretSuccess;
    case xlGetName: set_owned_str(r, x.file_name); return xlretSuccess;
    case xlfDirectory: set_owned_str(r, x.directory); return xlretSuccess;
    case xlGetHwnd:
        if (r) {
            r->xltype = xltypeInt;
            r->val.w = (short)x.main_window;
        }
        return xlretSuccess;
    case xlSheetId:
        // Only the name decides between error and success: each open document gets the same
        // sheet_id, and a call without a name is answered as the active sheet.
        if (n >= 1 && (a[0]->xltype & XLTYPE_MASK) == xltypeStr && !x.documents.count(text_of(a[0]))) {
            set_err(r, xlerrRef); // no open document of that name
            return xlretSuccess;
        }
        if (r) {
            r->xltype = xltypeRef;
            r->val.mref.lpmref = nullptr;
            r->val.mref.idSheet = x.sheet_id;
        }
        return xlretSuccess;
    case xlCoerce: {
        double d = number_of(a[0]);
        // Negative numbers and empty texts become an error value; everything else is cut to a
        // whole number, so 2.7 gives 2.
        if (d < 0 || ((a[0]->xltype & XLTYPE_MASK) == xltypeStr && text_of(a[0]).empty())) {
            set_err(r, xlerrValue);
        } else if (r) {
            r->xltype = xltypeInt;
            r->val.w = (short)d;
        }
        return xlretSuccess;
    }
    case xlAbort: x.aborts++; set_bool(r, false); return xlretSuccess;
    case xlfEcho: x.echo = number_of(a[0]) != 0; set_bool(r, true); return xlretSuccess;
    case xlcAlert:
        x.alerts.push_back(std::to_string((int)number_of(a[1])) + ":" + text_of(a[0]));
        set_bool(r, true);
        return xlretSuccess;
    case xlfGetWorkspace:
        if (number_of(a[0]) == 2)
            set_owned_str(r, x.version);
        else if (number_of(a[0]) == 4)
            set_bool(r, x.r1c1);
        else if (number_of(a[0]) == 37)
            country_settings(r);
        else
            set_err(r, xlerrValue);
        return xlretSuccess;
    // The argument is true for A1 style, so zero switches R1C1 on.
    case xlcA1R1c1: x.r1c1 = number_of(a[0]) == 0; set_bool(r, true); return xlretSuccess;
    case xlcOpen: x.opened.push_back(text_of(a[0])); set_bool(r, true); return xlretSuccess;
    case xlcNew: x.news++; set_bool(r, true); return xlretSuccess;
    case xlcSaveAs: {
        std::string path = text_of(a[0]);
        // Keeps what follows the last backslash or colon, the name xlSheetId is later asked for.
        // Without a separator, npos + 1 wraps to 0 and the whole text is kept.
        x.documents.insert(path.substr(path.find_last_of("\\:") + 1));
        set_bool(r, true);
        return xlretSuccess;
    }
    case xlcClose: set_bool(r, true); return xlretSuccess;
    case xlfError: x.error_switches.push_back(number_of(a[0]) != 0); set_bool(r, true); return xlretSuccess;
    case xlfSetName: x.set_names.push_back(text_of(a[0])); set_bool(r, true); return xlretSuccess;
    case xlfRegister: {
        std::string module = text_of(a[0]), proc = text_of(a[1]);
        if (n != 8 || (module != x.file_name && module != "Kestrova") || x.fail_register.count(proc)) {
            set_err(r, xlerrValue);
            return xlretSuccess;
        }
        Registered reg{module, text_of(a[2]), text_of(a[3]), text_of(a[4]), text_of(a[5]), text_of(a[6]),
                       text_of(a[7]), x.next_id++};
        // Registering a procedure again replaces its entry, and the new id takes the place of the
        // old one.
        x.registered[proc] = reg;
        set_num(r, reg.id);
        return xlretSuccess;
    }
    case xlfRegisterId: {
        auto it = x.registered.find(text_of(a[1]));
        if (it == x.registered.end() || text_of(a[0]) != it->second.module)
            set_err(r, xlerrValue);
        else
            set_num(r, it->second.id);
        return xlretSuccess;
    }
    case xlfUnregister: {
        double id = number_of(a[0]);
        for (auto it = x.registered.begin(); it != x.registered.end(); ++it)
            if (it->second.id == id) {
                x.registered.erase(it);
                set_bool(r, true);
                return xlretSuccess;
            }
        set_err(r, xlerrValue);
        return xlretSuccess;
    }
    // The subscript alone creates the empty bar, before its number is handed out and the counter
    // moves on.
    case xlfAddBar: x.bars[x.next_bar]; set_num(r, x.next_bar++); return xlretSuccess;
    case xlfDeleteBar:
        if (x.bars.erase((int)number_of(a[0])) && number_of(a[0]) >= 30)
            set_bool(r, true);
        else
            set_err(r, xlerrValue);
        return xlretSuccess;
    case xlfShowBar: x.shown_bar = n ? (int)number_of(a[0]) : 1; set_bool(r, true); return xlretSuccess;
    case xlfGetBar: {
        int position;
        if (n == 3 && find_menu((int)number_of(a[0]), text_of(a[1]), &position))
            set_num(r, position);
        else
            set_err(r, xlerrNA);
        return xlretSuccess;
    }
    case xlfAddMenu: {
        auto bar = x.bars.find((int)number_of(a[0]));
        std::vector<Row> rows = rows_of(a[1]);
        if (bar == x.bars.end() || rows.empty()) {
            set_err(r, xlerrValue);
            return xlretSuccess;
        }
        // Turns Excel's 1-based position into an index: 3 becomes 2, and the answer is 3 again.
        // Without a position the menu goes last, and the limit below sends positions past the end
        // there too.
        size_t at = n >= 3 ? (size_t)number_of(a[2]) - 1 : bar->second.size();
        at = std::min(at, bar->second.size());
        bar->second.insert(bar->second.begin() + (long)at, Menu{rows});
        set_num(r, (double)at + 1);
        return xlretSuccess;
    }
    case xlfDeleteMenu: {
        auto bar = x.bars.find((int)number_of(a[0]));
        if (bar != x.bars.end())
            for (auto it = bar->second.begin(); it != bar->second.end(); ++it)
                if (it->name() == text_of(a[1])) {
                    // The iterator is invalid after the erase, so the search has to return at
                    // once.
                    bar->second.erase(it);
                    set_bool(r, true);
                    return xlretSuccess;
                }
        set_err(r, xlerrValue);
        return xlretSuccess;
    }
    case xlfAddCommand:
    case xlfDeleteCommand: {
        auto bar = x.bars.find((int)number_of(a[0]));
        Menu *menu = nullptr;
        if (bar != x.bars.end())
            for (Menu &m : bar->second)
                if (m.name() == text_of(a[1]))
                    menu = &m;
        if (!menu) {
            set_err(r, xlerrValue);
            return xlretSuccess;
        }
        if (fn == xlfDeleteCommand) {
            // Row 0 is the menu's own title and is skipped, so a command search cannot remove it.
            // It is there because xlfAddMenu refuses an empty table.
            for (auto it = menu->rows.begin() + 1; it != menu->rows.end(); ++it)
                if ((*it)[0] == text_of(a[2])) {
                    menu->rows.erase(it);
                    set_bool(r, true);
                    return xlretSuccess;
                }
            set_err(r, xlerrValue);
            return xlretSuccess;
        }
        std::vector<Row> rows = rows_of(a[2]);
        // No 1 is subtracted here: with the title in row 0, command position 2 is already row
        // index 2. Larger positions append.
        size_t at = std::min((size_t)number_of(a[3]), menu->rows.size());
        menu->rows.insert(menu->rows.begin() + (long)at, rows.begin(), rows.end());
        set_num(r, (double)at);
        return xlretSuccess;
    }
    default:
        // A function the script does not know fails visibly instead of passing as a success.
        return xlretInvXlfn;
    }
}

// Calls are logged and shown to the spy before a forced outcome applies, so tests see failed calls
// too. A forced return code wins over a forced error value and leaves the result untouched.
static int host(int fn, LPXLOPER result, int count, LPXLOPER *args)
{
    excel->calls.push_back(fn);
    if (excel->spy)
        excel->spy(fn, count, args);
    auto rc = excel->forced_rc.find(fn);
    if (rc != excel->forced_rc.end())
        return rc->second;
    auto err = excel->forced_err.find(fn);
    if (err != excel->forced_err.end()) {
        set_err(result, err->second);
        return xlretSuccess;
    }
    return answer(fn, result, count, args);
}

void install(Excel *x)
{
    // Strings are freed only when another instance, or none, takes over; installing the same one
    // again leaves them valid.
    if (excel && excel != x)
        for (char *p : excel->owned)
            free(p);
    excel = x;
    XLCALL_SET_HOST(x ? host : nullptr);
}

} // namespace fakexl
