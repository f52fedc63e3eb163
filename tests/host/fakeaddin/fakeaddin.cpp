// A small add-in for the host's tests: it registers a few procedures of each type text,
// puts a menu on bar 1 that switches to a bar of its own, and undoes it all at close.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/xlcall/xlcall.h"

namespace {
// Plays the add-in's side of the Excel4 interface: opening registers the procedures in k_rows and
// builds the menus, and closing walks the same table to take them away. xlAutoOpen must run first,
// since it fills g_name and g_bar, which the close and the bar-switching command use. Commands
// call back into the host, while worksheet functions answer through static storage, g_result or
// g_text, that the next such call overwrites. The host therefore has to take a result before
// calling again.
char g_name[256];             // the module name xlGetName answered, length-prefixed
double g_bar = 0;             // the add-in's own bar
int g_opened = 0;             // xlAutoOpen calls that went through
XLOPER g_result;              // result record of R functions
char g_text[300];

// Builds a length-prefixed string in the caller's buffer: "Fake" becomes the byte 4 and four
// letters, with no terminator. buf needs strlen(s) + 1 bytes and must outlive the XLOPER, which
// only points to it. One length byte limits the text to 255 characters.
XLOPER str(const char *s, char *buf)
{
    size_t n = strlen(s);
    buf[0] = (char)n;
    memcpy(buf + 1, s, n);
    XLOPER x{};
    x.xltype = xltypeStr;
    x.val.str = buf;
    return x;
}

XLOPER num(double d)
{
    XLOPER x{};
    x.xltype = xltypeNum;
    x.val.num = d;
    return x;
}

// One call of REGISTER. type_text starts with the result's type and goes on with one letter per
// argument, so "RRR" takes two; macro_type is 1 for a function and 2 for a command.
struct Row {
    const char *procedure, *type_text, *function_text, *argument_text;
    int macro_type;
};
// The exported functions are spelled in capitals and these names are not, so registering relies on
// the host to bridge the difference in case.
const Row k_rows[] = {
    {"FakeHello", "A", "FakeHello", "", 2},
    {"FakeSwitch", "A", "FakeSwitch", "", 2},
    {"FakeReturn", "A", "FakeReturn", "", 2},
    {"fake_add", "RRR", "fake_add", "a,b", 1},
    {"fake_join", "CCC", "fake_join", "a,b", 1},
    {"fake_not", "AA", "fake_not", "flag", 1},
    {"fake_count", "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR", "fake_count", "values...", 1},
};

// A menu table of rows x 5 texts, as ADD.MENU and ADD.COMMAND take it.
void add_menu(double bar, const char *const (*rows)[5], int n, const XLOPER *position)
{
    // Room for 16 rows and, after the length byte, 79 characters a text; n and the tables passed
    // in must stay within that.
    static char bufs[16][5][80];
    XLOPER cells[16 * 5];
    for (int r = 0; r < n; r++)
        for (int c = 0; c < 5; c++)
            cells[r * 5 + c] = str(rows[r][c], bufs[r][c]);
    XLOPER table{};
    table.xltype = xltypeMulti;
    table.val.array.lparray = cells;
    table.val.array.rows = (WORD)n;
    table.val.array.columns = 5;
    XLOPER b = num(bar);
    // Without a position the host puts the menu after those already on the bar.
    if (position)
        Excel4(xlfAddMenu, nullptr, 3, &b, &table, position);
    else
        Excel4(xlfAddMenu, nullptr, 2, &b, &table);
}
} // namespace

extern "C" {
int16_t LIBMAIN(uint16_t, uint16_t, uint16_t, const char *)
{
    return 1;
}

int16_t WEP(int16_t)
{
    return 1;
}

// Answers 0 without changing anything when the menu is already there, so opening twice does not
// register or add menus again.
int16_t xlAutoOpen(void)
{
    XLOPER bar1 = num(1), zero = num(0), menu, answer;
    char mbuf[16];
    menu = str("Fake", mbuf);
    // Command position 0 asks for the menu itself; an error value means that bar 1 has no such
    // menu yet.
    Excel4(xlfGetBar, &answer, 3, &bar1, &menu, &zero);
    if (answer.xltype != xltypeErr)
        return 0; // already on bar 1
    XLOPER name;
    Excel4(xlGetName, &name, 0);
    // The text belongs to the host and is released on the next line, so it is copied with its
    // length byte first. The cast keeps lengths above 127 from turning negative.
    memcpy(g_name, name.val.str, (unsigned char)name.val.str[0] + 1);
    Excel4(xlFree, nullptr, 1, &name);
    for (const Row &r : k_rows) {
        char b[5][64];
        XLOPER mod = str(g_name + 1, b[0]), proc = str(r.procedure, b[1]), type = str(r.type_text, b[2]),
               fn = str(r.function_text, b[3]), args = str(r.argument_text, b[4]), mt = num(r.macro_type);
        g_name[(unsigned char)g_name[0] + 1] = 0;
        Excel4(xlfRegister, nullptr, 6, &mod, &proc, &type, &fn, &args, &mt);
    }
    static const char *const bar1_menu[][5] = {
        {"&Fake", "", "", "The fake add-in", ""},
        {"&Fake Menu...", "FakeSwitch", "", "Switch to the fake bar", ""},
        {"&Hello", "FakeHello", "", "Says hello", ""},
    };
    XLOPER nine = num(9);
    add_menu(1, bar1_menu, 3, &nine);
    XLOPER id;
    Excel4(xlfAddBar, &id, 0);
    // Kept for FAKESWITCH and xlAutoClose, and needed just below to put the menu on the new bar.
    g_bar = id.val.num;
    static const char *const own_menu[][5] = {
        {"&Work", "", "", "Work of the fake add-in", ""},
        {"&Greet", "FakeHello", "", "Says hello", ""},
        {"-", "", "", "", ""},
        {"Return To &Excel", "FakeReturn", "", "Back to the worksheet bar", ""},
    };
    add_menu(g_bar, own_menu, 4, nullptr);
    g_opened++;
    return 1;
}

int16_t xlAutoClose(void)
{
    XLOPER none;
    // Goes back to the standard bar first, as the add-in's own bar may be showing and is deleted
    // below.
    Excel4(xlfShowBar, &none, 0);
    for (const Row &r : k_rows) {
        char b[2][64];
        XLOPER mod = str(g_name + 1, b[0]), proc = str(r.procedure, b[1]), id;
        if (Excel4(xlfRegisterId, &id, 2, &mod, &proc) == xlretSuccess && id.xltype == xltypeNum)
            Excel4(xlfUnregister, nullptr, 1, &id);
        char f[64];
        XLOPER fn = str(r.function_text, f);
        // SET.NAME without a value deletes the name that registering defined; unregistering alone
        // leaves it.
        Excel4(xlfSetName, nullptr, 1, &fn);
    }
    XLOPER bar = num(g_bar), bar1 = num(1), menu;
    char mbuf[16];
    menu = str("&Fake", mbuf);
    Excel4(xlfDeleteBar, nullptr, 1, &bar);
    Excel4(xlfDeleteMenu, nullptr, 2, &bar1, &menu);
    return 1;
}

int16_t FAKEHELLO(void)
{
    char buf[64];
    XLOPER text = str("Hello from the fake add-in", buf), type = num(2);
    // Type 2 is the information box with an OK button.
    Excel4(xlcAlert, nullptr, 2, &text, &type);
    return 1;
}

int16_t FAKESWITCH(void)
{
    XLOPER bar = num(g_bar);
    Excel4(xlfShowBar, nullptr, 1, &bar);
    return 1;
}

int16_t FAKERETURN(void)
{
    // SHOW.BAR without a number shows the standard bar for the active sheet.
    Excel4(xlfShowBar, nullptr, 0);
    return 1;
}

XLOPER *FAKE_ADD(XLOPER *a, XLOPER *b)
{
    XLOPER na, nb, type = num(xltypeNum);
    // Excel4 returns nonzero on failure, and || stops at the first one, so na and nb are read only
    // after both coercions succeeded.
    if (Excel4(xlCoerce, &na, 2, a, &type) || Excel4(xlCoerce, &nb, 2, b, &type) || na.xltype != xltypeNum ||
        nb.xltype != xltypeNum) {
        g_result.xltype = xltypeErr;
        g_result.val.err = xlerrValue;
        return &g_result;
    }
    g_result = num(na.val.num + nb.val.num);
    return &g_result;
}

const char *FAKE_JOIN(const char *a, const char *b)
{
    // Cuts the joined text to 299 characters and a terminator.
    snprintf(g_text, sizeof g_text, "%s+%s", a, b);
    return g_text;
}

int16_t FAKE_NOT(int16_t flag)
{
    return flag ? 0 : 1;
}

// Counts the arguments given (not missing) and reports the position of the last one, so a
// test sees that all 30 arrive in their places.
XLOPER *FAKE_COUNT(XLOPER *a1, XLOPER *a2, XLOPER *a3, XLOPER *a4, XLOPER *a5, XLOPER *a6, XLOPER *a7,
                   XLOPER *a8, XLOPER *a9, XLOPER *a10, XLOPER *a11, XLOPER *a12, XLOPER *a13, XLOPER *a14,
                   XLOPER *a15, XLOPER *a16, XLOPER *a17, XLOPER *a18, XLOPER *a19, XLOPER *a20, XLOPER *a21,
                   XLOPER *a22, XLOPER *a23, XLOPER *a24, XLOPER *a25, XLOPER *a26, XLOPER *a27, XLOPER *a28,
                   XLOPER *a29, XLOPER *a30)
{
    XLOPER *all[30] = {a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12, a13, a14, a15,
                       a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30};
    double given = 0, last = 0;
    for (int i = 0; i < 30; i++)
        if ((all[i]->xltype & 0x0FFF) != xltypeMissing) {
            given++;
            last = i + 1;
            if (all[i]->xltype == xltypeNum)
                last += all[i]->val.num / 1000; // the value too, to catch shifted arguments
        }
    // With 1, 2 and 3 as the only arguments, given is 3 and last is 3.003, which makes 303.003.
    // Only the last argument's value counts, as last is set anew each time.
    g_result = num(given * 100 + last);
    return &g_result;
}

int FAKE_OPENED(void)
{
    return g_opened;
}
}

extern "C" {
// A column of n values 10, 20, ... with the third left blank, as an asking function answers
// rows it cannot ask; n above 32 is cut to 32.
XLOPER *FAKE_COLUMN(XLOPER *n)
{
    // Static because the result points at it after the function has returned.
    static XLOPER items[32];
    XLOPER count, type = num(xltypeNum);
    if (Excel4(xlCoerce, &count, 2, n, &type) || count.xltype != xltypeNum || count.val.num < 1) {
        g_result.xltype = xltypeErr;
        g_result.val.err = xlerrValue;
        return &g_result;
    }
    // Limits the number before converting it, so a huge count never reaches the cast; 2.9 gives
    // two rows.
    int rows = count.val.num > 32 ? 32 : (int)count.val.num;
    for (int i = 0; i < rows; i++) {
        items[i] = num(10.0 * (i + 1));
        // Only the type changes, which makes the third item blank; the items after it keep their
        // own values.
        if (i == 2)
            items[i].xltype = xltypeNil;
    }
    g_result.xltype = xltypeMulti;
    g_result.val.array.lparray = items;
    g_result.val.array.rows = (WORD)rows;
    g_result.val.array.columns = 1;
    return &g_result;
}

// The size of the range that calls it, as rows * 100 + columns.
XLOPER *FAKE_CALLER_SIZE(void)
{
    XLOPER caller;
    if (Excel4(xlfCaller, &caller, 0) || caller.xltype != xltypeRef || caller.val.mref.lpmref->count != 1) {
        g_result.xltype = xltypeErr;
        g_result.val.err = xlerrRef;
        return &g_result;
    }
    const XLREF &r = caller.val.mref.lpmref->reftbl[0];
    // Called from O1:P3 this gives 3 * 100 + 2 = 302, from a single cell 101. It has to be worked
    // out before xlFree, because r refers to memory the host owns.
    g_result = num((r.rwLast - r.rwFirst + 1) * 100 + (r.colLast - r.colFirst + 1));
    Excel4(xlFree, nullptr, 1, &caller);
    return &g_result;
}
}
