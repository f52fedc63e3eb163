// menubar — bars, menus and commands, and the services that build them.
#include "host/menubar.h"

#include <algorithm>

#include "host/services.h"
#include "host/valuetext.h"
#include "host/workbook.h"
#include "host/xlvalue.h"

namespace {
// Holds the host's menu bars in one shared table, g_bars, and serves the calls that read and
// change it. A service turns its arguments into a bar pointer, then a menu index, then a command
// index, and stops at the first that fails. Services return xlretSuccess even then, leaving the
// refusal as an error value in c.result. KVBARS fills an empty table with the built-in bars on
// access. Callers count menus and commands from 1, while the vectors and index functions count
// from 0.
KvBars g_bars;

// Menu and commands both get builtin set, which is how KVBARS_LISTING tells them from what add-ins
// put in.
KvMenu builtin_menu(const std::string &text, std::initializer_list<const char *> commands)
{
    KvMenu m;
    m.text = text;
    m.builtin = true;
    for (const char *c : commands) {
        KvCommand k;
        k.text = c;
        k.builtin = true;
        m.commands.push_back(k);
    }
    return m;
}

KvMenu file_menu(void)
{
    return builtin_menu("&File", {"&New...", "&Open...", "&Close", "&Save", "Save &As...", "-", "E&xit"});
}
KvMenu edit_menu(void)
{
    return builtin_menu("&Edit", {"&Undo", "-", "Cu&t", "&Copy", "&Paste", "Paste &Special...", "Cle&ar..."});
}
KvMenu help_menu(void)
{
    return builtin_menu("&Help", {"&Contents", "&Search for Help on...", "&About Kestrova Host..."});
}

// The built-in bars, menus as the spreadsheet shows them. Bar 1's ninth place is where
// add-ins usually put their menu (before Help).
std::vector<KvBar> builtin_bars(void)
{
    // Made afresh on each call, so ADD.BAR and ADD.MENU can copy the original menus however much
    // the live table has changed.
    std::vector<KvBar> bars;
    // svc_show_bar picks 1, 2 and 3 by number, so these ids must stay with these bars. Ids are not
    // vector places: bar 10 is the fourth element.
    KvBar b1{1, "Worksheet and macro sheet", true, {}};
    b1.menus = {file_menu(), edit_menu(),
                builtin_menu("&View", {"&Formula Bar", "&Status Bar", "&Toolbars..."}),
                builtin_menu("&Insert", {"C&ells...", "&Rows", "&Columns", "&Worksheet", "&Chart", "&Macro", "&Name"}),
                builtin_menu("F&ormat", {"C&ells...", "&Row", "&Column", "&Sheet"}),
                builtin_menu("&Tools", {"&Spelling...", "&Options...", "&Record Macro", "&Add-Ins..."}),
                builtin_menu("&Data", {"&Sort...", "&Filter", "&Form..."}),
                builtin_menu("&Window", {"&New Window", "&Arrange...", "&Hide"}),
                help_menu()};
    bars.push_back(b1);
    KvBar b2{2, "Chart", true, {}};
    b2.menus = {file_menu(), edit_menu(), builtin_menu("&View", {"&Toolbars..."}),
                builtin_menu("&Insert", {"&Titles...", "&Data Labels...", "&Legend", "&Axes..."}),
                builtin_menu("F&ormat", {"&Selected Object...", "Chart &Type..."}),
                builtin_menu("&Tools", {"&Options..."}), builtin_menu("&Window", {"&Arrange..."}), help_menu()};
    bars.push_back(b2);
    KvBar b3{3, "No documents open", true, {}};
    b3.menus = {builtin_menu("&File", {"&New...", "&Open...", "-", "E&xit"}), help_menu()};
    bars.push_back(b3);
    KvBar b10{10, "Visual Basic module", true, {}};
    b10.menus = {file_menu(), edit_menu(), builtin_menu("&View", {"&Code", "&Debug Window"}),
                 builtin_menu("&Insert", {"&Procedure...", "&Module"}),
                 builtin_menu("&Run", {"&Start", "&End", "&Reset"}), builtin_menu("&Tools", {"&Options..."}),
                 builtin_menu("&Window", {"&Arrange..."}), help_menu()};
    bars.push_back(b10);
    return bars;
}

// ---- arguments ------------------------------------------------------------------------------
// A bar number argument; null when no such bar.
KvBar *bar_arg(const XLOPER *v)
{
    double d = 0;
    if (!KVARG_NUMBER(v, d))
        return nullptr;
    // The fraction is cut off, so 10.7 finds bar 10.
    return KVBAR_FIND((int)d);
}

// A menu given by its position number or its text; -1 when the bar has none such.
int menu_arg(const KvBar &bar, const XLOPER *v)
{
    double d = 0;
    // Numbers are tested by type first because KVARG_TEXT takes them too, and 2 must mean the
    // second menu, not a menu named 2.
    if (KVX_TYPE(v) == xltypeNum || KVX_TYPE(v) == xltypeInt) {
        KVX_NUMBER(v, d);
        // 1 gives index 0, 3.9 gives 2, and 0 gives -1, which the range test turns away.
        int i = (int)d - 1;
        return i >= 0 && i < (int)bar.menus.size() ? i : -1;
    }
    std::string text;
    if (!KVARG_TEXT(v, text))
        return -1;
    return KVBAR_MENU_INDEX(bar, text);
}

int command_arg(const KvMenu &menu, const XLOPER *v)
{
    double d = 0;
    // Same rules as menu_arg. Separators hold a place: in the untouched Edit menu, 3 is "Cu&t"
    // because the "-" is 2.
    if (KVX_TYPE(v) == xltypeNum || KVX_TYPE(v) == xltypeInt) {
        KVX_NUMBER(v, d);
        int i = (int)d - 1;
        return i >= 0 && i < (int)menu.commands.size() ? i : -1;
    }
    std::string text;
    if (!KVARG_TEXT(v, text))
        return -1;
    return KVMENU_COMMAND_INDEX(menu, text);
}

// The rows of a menu or command table: a multi, or a reference to cells holding one.
bool table_arg(const XLOPER *v, std::vector<std::vector<std::string>> &rows)
{
    XLOPER m;
    if (KVHOST_COERCE(*v, xltypeMulti, m) != xlretSuccess)
        return false;
    bool ok = KVX_TYPE(&m) == xltypeMulti && m.val.array.rows > 0;
    for (WORD r = 0; ok && r < m.val.array.rows; r++) {
        // Each row gets five strings whatever the table's width, so command_from_row and
        // svc_add_menu can index 0 to 4 unchecked. Narrow tables leave the rest empty; columns
        // past the fifth are dropped.
        std::vector<std::string> row(5);
        for (WORD c = 0; c < m.val.array.columns && c < 5; c++) {
            // Cells lie row by row: with 3 columns, row 1, column 2 is element 1 * 3 + 2 = 5.
            const XLOPER &x = m.val.array.lparray[r * m.val.array.columns + c];
            std::string t;
            if (KVX_TYPE(&x) == xltypeStr)
                t = KVX_TEXT(&x);
            else if (KVX_TYPE(&x) == xltypeNum || KVX_TYPE(&x) == xltypeInt)
                KVARG_TEXT(&x, t);
            row[c] = t;
        }
        rows.push_back(row);
    }
    // Needed for a table of the wrong shape as well, since the coercion itself succeeded.
    KVX_FREE(m);
    return ok;
}

// The column order is fixed by these indexes. builtin stays false, which marks the command as
// added.
KvCommand command_from_row(const std::vector<std::string> &row)
{
    KvCommand k;
    k.text = row[0];
    k.macro = row[1];
    k.shortcut = row[2];
    k.status = row[3];
    k.help = row[4];
    return k;
}

// Where a new menu or command goes: before the position number or the named entry;
// at the end when the position is missing or past the end. -1 when a named entry is absent.
template <class List, class Finder>
int position_arg(const KvCall &c, int i, const List &list, Finder find)
{
    if (c.missing(i))
        return (int)list.size();
    const XLOPER *v = c.arg(i);
    if (KVX_TYPE(v) == xltypeStr)
        return find(KVX_TEXT(v));
    double d = 0;
    if (!KVARG_NUMBER(v, d))
        return -1;
    int p = (int)d - 1;
    // The upper bound is size, not size - 1, as inserting at the end is allowed. With nine menus,
    // 9 gives 8 (before the last), 20 gives 9 (the end) and 0 gives 0 (the front).
    return std::clamp(p, 0, (int)list.size());
}

// ---- services -----------------------------------------------------------------------------
int svc_get_bar(KvCall &c)
{
    if (c.count == 0) {
        c.result = KVX_NUM(g_bars.shown);
        return xlretSuccess;
    }
    // #N/A answers whatever is not found, and a call with only one or two arguments.
    c.result = KVX_ERR(xlerrNA);
    KvBar *bar = bar_arg(c.arg(0));
    if (!bar || c.count < 3)
        return xlretSuccess;
    int mi = menu_arg(*bar, c.arg(1));
    if (mi < 0)
        return xlretSuccess;
    const KvMenu &menu = bar->menus[mi];
    double d = -1;
    // by_number also sets the direction of the answer: a position asks for the text, a name asks
    // for the position.
    bool by_number = KVX_TYPE(c.arg(2)) != xltypeStr && KVARG_NUMBER(c.arg(2), d);
    // On an untouched bar 1, menu 9 with command 0 gives "&Help", and menu "&Help" with command 0
    // gives 9.
    if (by_number && (int)d == 0) {
        // The menu itself: its position when named, its name when numbered.
        if (KVX_TYPE(c.arg(1)) == xltypeStr)
            c.result = KVX_NUM(mi + 1);
        else
            c.result = KVX_STR(menu.text);
        return xlretSuccess;
    }
    int ci = command_arg(menu, c.arg(2));
    if (ci < 0)
        return xlretSuccess;
    if (by_number)
        c.result = KVX_STR(menu.commands[ci].text);
    else
        c.result = KVX_NUM(ci + 1);
    return xlretSuccess;
}

int svc_add_bar(KvCall &c)
{
    if (!c.missing(0)) {
        // A built-in bar number puts that bar back as it was built.
        KvBar *bar = bar_arg(c.arg(0));
        if (!bar || !bar->builtin) {
            c.result = KVX_ERR(xlerrValue);
            return xlretSuccess;
        }
        // The whole bar is replaced, so menus and flags changed by add-ins are lost. The id is the
        // same, so g_bars.shown still holds.
        for (const KvBar &b : builtin_bars())
            if (b.id == bar->id)
                *bar = b;
        c.result = KVX_NUM(bar->id);
        return xlretSuccess;
    }
    KvBar bar;
    // The id comes from a counter, not the table size, so deleting a bar does not free its number.
    bar.id = g_bars.next_custom++;
    bar.title = "Custom";
    g_bars.bars.push_back(bar);
    c.result = KVX_NUM(bar.id);
    return xlretSuccess;
}

int svc_add_menu(KvCall &c)
{
    // Set first so that each early return below reports it; only a finished insert overwrites it.
    c.result = KVX_ERR(xlerrValue);
    KvBar *bar = bar_arg(c.arg(0));
    if (!bar || !c.missing(3)) // sub-menus are not offered
        return xlretSuccess;
    KvMenu menu;
    if (KVX_TYPE(c.arg(1)) == xltypeStr) {
        // A menu name alone brings back a built-in menu that was deleted.
        std::string name = KVX_TEXT(c.arg(1));
        bool found = false;
        // Only the originals of the same bar id are searched, so a name brings nothing back on a
        // custom bar.
        for (const KvBar &b : builtin_bars())
            for (const KvMenu &m : b.menus)
                if (b.id == bar->id && KVTEXT_MENU_SAME(m.text, name)) {
                    menu = m;
                    found = true;
                }
        if (!found)
            return xlretSuccess;
    } else {
        std::vector<std::vector<std::string>> rows;
        // table_arg succeeds only with at least one row, so rows[0] exists. That row describes the
        // menu itself and must have a text.
        if (!table_arg(c.arg(1), rows) || rows[0][0].empty())
            return xlretSuccess;
        menu.text = rows[0][0];
        menu.status = rows[0][3];
        menu.help = rows[0][4];
        for (size_t r = 1; r < rows.size(); r++)
            menu.commands.push_back(command_from_row(rows[r]));
    }
    int pos = position_arg(c, 2, bar->menus, [&](const std::string &t) { return KVBAR_MENU_INDEX(*bar, t); });
    if (pos < 0)
        return xlretSuccess;
    // Menus from pos onward move up one position. On an untouched bar 1, position 9 gives pos 8:
    // the new menu lands before Help and 9 is returned.
    bar->menus.insert(bar->menus.begin() + pos, menu);
    c.result = KVX_NUM(pos + 1);
    return xlretSuccess;
}

int svc_add_command(KvCall &c)
{
    c.result = KVX_ERR(xlerrValue);
    KvBar *bar = bar_arg(c.arg(0));
    if (!bar || !c.missing(4))
        return xlretSuccess;
    int mi = menu_arg(*bar, c.arg(1));
    if (mi < 0)
        return xlretSuccess;
    KvMenu &menu = bar->menus[mi];
    std::vector<std::vector<std::string>> rows;
    // Unlike ADD.MENU, there is no heading row: row 0 is already a command.
    if (!table_arg(c.arg(2), rows))
        return xlretSuccess;
    int pos = position_arg(c, 3, menu.commands, [&](const std::string &t) { return KVMENU_COMMAND_INDEX(menu, t); });
    if (pos < 0)
        return xlretSuccess;
    // pos + r keeps the table's order. With pos 2 and two rows, they land at 2 and 3 and the old
    // entry 2 moves to 4; the result, 3, is the first new command's position.
    for (size_t r = 0; r < rows.size(); r++)
        menu.commands.insert(menu.commands.begin() + pos + r, command_from_row(rows[r]));
    c.result = KVX_NUM(pos + 1);
    return xlretSuccess;
}

int svc_delete_menu(KvCall &c)
{
    c.result = KVX_ERR(xlerrValue);
    KvBar *bar = bar_arg(c.arg(0));
    // A missing bar also gives -1, so one test covers both failures.
    int mi = bar ? menu_arg(*bar, c.arg(1)) : -1;
    if (mi < 0)
        return xlretSuccess;
    bar->menus.erase(bar->menus.begin() + mi);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_delete_command(KvCall &c)
{
    c.result = KVX_ERR(xlerrValue);
    KvBar *bar = bar_arg(c.arg(0));
    int mi = bar ? menu_arg(*bar, c.arg(1)) : -1;
    if (mi < 0)
        return xlretSuccess;
    KvMenu &menu = bar->menus[mi];
    int ci = command_arg(menu, c.arg(2));
    if (ci < 0)
        return xlretSuccess;
    // Later commands drop by one position, so deleting 2 and then 3 removes the original 2 and 4.
    menu.commands.erase(menu.commands.begin() + ci);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

// ENABLE.COMMAND and CHECK.COMMAND: command 0 means the menu itself (enable only).
int set_command_flag(KvCall &c, bool enable)
{
    c.result = KVX_ERR(xlerrValue);
    KvBar *bar = bar_arg(c.arg(0));
    int mi = bar ? menu_arg(*bar, c.arg(1)) : -1;
    bool on = false;
    // The flag is converted before anything changes, so a bad fourth argument leaves the menu as
    // it was.
    if (mi < 0 || !KVARG_BOOL(c.arg(3), on))
        return xlretSuccess;
    KvMenu &menu = bar->menus[mi];
    double d = -1;
    // For CHECK.COMMAND a 0 falls through to command_arg, which rejects it. The menu's flag is
    // separate from its commands' flags, which keep their values.
    if (enable && KVX_TYPE(c.arg(2)) != xltypeStr && KVARG_NUMBER(c.arg(2), d) && (int)d == 0) {
        menu.enabled = on;
        c.result = KVX_BOOL(true);
        return xlretSuccess;
    }
    int ci = command_arg(menu, c.arg(2));
    if (ci < 0)
        return xlretSuccess;
    (enable ? menu.commands[ci].enabled : menu.commands[ci].checked) = on;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_enable_command(KvCall &c)
{
    return set_command_flag(c, true);
}

int svc_check_command(KvCall &c)
{
    return set_command_flag(c, false);
}

int svc_rename_command(KvCall &c)
{
    c.result = KVX_ERR(xlerrValue);
    KvBar *bar = bar_arg(c.arg(0));
    int mi = bar ? menu_arg(*bar, c.arg(1)) : -1;
    std::string name;
    if (mi < 0 || !KVARG_TEXT(c.arg(3), name))
        return xlretSuccess;
    KvMenu &menu = bar->menus[mi];
    double d = -1;
    // Name lookups match the current text, so later calls must use the new name or the position,
    // which stays the same.
    if (KVX_TYPE(c.arg(2)) != xltypeStr && KVARG_NUMBER(c.arg(2), d) && (int)d == 0)
        menu.text = name;
    else {
        int ci = command_arg(menu, c.arg(2));
        if (ci < 0)
            return xlretSuccess;
        menu.commands[ci].text = name;
    }
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_show_bar(KvCall &c)
{
    int id = 1;
    if (c.missing(0)) {
        // The bar that belongs to the active document.
        KvSheet *s = KVWS_ACTIVE_SHEET();
        // Bar 10 and custom bars are shown only when asked for by number.
        id = !s ? 3 : s->kind == KV_CHART ? 2 : 1;
    } else {
        KvBar *bar = bar_arg(c.arg(0));
        if (!bar) {
            c.result = KVX_ERR(xlerrValue);
            return xlretSuccess;
        }
        id = bar->id;
    }
    g_bars.shown = id;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_delete_bar(KvCall &c)
{
    c.result = KVX_ERR(xlerrValue);
    KvBar *bar = bar_arg(c.arg(0));
    // Built-in bars stay, and a bar cannot be taken from under the user while it is shown.
    if (!bar || bar->builtin || bar->id == g_bars.shown)
        return xlretSuccess;
    // Copied out first because bar points into the vector: while remove_if moves elements, bar->id
    // could become another bar's id.
    int id = bar->id;
    g_bars.bars.erase(std::remove_if(g_bars.bars.begin(), g_bars.bars.end(), [&](const KvBar &b) { return b.id == id; }),
                      g_bars.bars.end());
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}
} // namespace

KvBars &KVBARS(void)
{
    // Empty means not yet filled. DELETE.BAR refuses built-in bars, so it cannot empty a filled
    // table and set off a reset.
    if (g_bars.bars.empty())
        KVBARS_RESET();
    return g_bars;
}

void KVBARS_RESET(void)
{
    // Works on g_bars directly, because KVBARS would call back here while the table is empty. A
    // fresh KvBars also puts shown back to 1 and next_custom to 30.
    g_bars = KvBars();
    g_bars.bars = builtin_bars();
}

// The pointer leads into the bars vector and goes stale once a bar is added or removed, so keep
// the id for later use.
KvBar *KVBAR_FIND(int id)
{
    for (KvBar &b : KVBARS().bars)
        if (b.id == id)
            return &b;
    return nullptr;
}

// The first match wins, so a later menu with the same text is reached only by number, which
// menu_arg handles without coming here.
int KVBAR_MENU_INDEX(const KvBar &bar, const std::string &menu)
{
    for (size_t i = 0; i < bar.menus.size(); i++)
        if (KVTEXT_MENU_SAME(bar.menus[i].text, menu))
            return (int)i;
    return -1;
}

int KVMENU_COMMAND_INDEX(const KvMenu &menu, const std::string &command)
{
    for (size_t i = 0; i < menu.commands.size(); i++)
        if (KVTEXT_MENU_SAME(menu.commands[i].text, command))
            return (int)i;
    return -1;
}

std::vector<KvCommandPlace> KVBARS_FIND_COMMAND(const std::string &menu, const std::string &command)
{
    std::vector<KvCommandPlace> found;
    for (int pass = 0; pass < 2; pass++)
        for (const KvBar &b : KVBARS().bars) {
            // Pass 0 takes only the shown bar and pass 1 only the others. With bar 2 shown, the
            // built-in bars are searched as 2, 1, 3, 10.
            if ((pass == 0) != (b.id == g_bars.shown))
                continue;
            int mi = KVBAR_MENU_INDEX(b, menu);
            int ci = mi < 0 ? -1 : KVMENU_COMMAND_INDEX(b.menus[mi], command);
            if (ci >= 0)
                found.push_back(KvCommandPlace{b.id, mi, ci});
        }
    return found;
}

std::string KVBARS_LISTING(void)
{
    std::string out;
    for (const KvBar &b : KVBARS().bars) {
        out += "bar " + std::to_string(b.id) + " (" + b.title + (b.id == g_bars.shown ? ", shown" : "") + ")\n";
        std::string names;
        for (const KvMenu &m : b.menus)
            names += (names.empty() ? "" : " | ") + m.text;
        out += "  menus: " + (names.empty() ? std::string("(none)") : names) + "\n";
        for (size_t mi = 0; mi < b.menus.size(); mi++) {
            const KvMenu &m = b.menus[mi];
            // Added separators count too. One added command is enough to print a built-in menu in
            // full.
            bool added = std::any_of(m.commands.begin(), m.commands.end(), [](const KvCommand &k) { return !k.builtin; });
            if (m.builtin && !added)
                continue;
            out += "  menu " + std::to_string(mi + 1) + " \"" + m.text + "\"";
            if (!m.status.empty())
                out += " status \"" + m.status + "\"";
            out += m.enabled ? "\n" : " disabled\n";
            for (size_t ci = 0; ci < m.commands.size(); ci++) {
                const KvCommand &k = m.commands[ci];
                out += "    " + std::to_string(ci + 1) + ". ";
                // Separators are printed with their number so the listing agrees with the
                // positions command_arg takes.
                if (k.text == "-") {
                    out += "-\n";
                    continue;
                }
                out += "\"" + k.text + "\"";
                out += k.builtin ? " (built-in)" : " -> " + (k.macro.empty() ? std::string("(nothing)") : k.macro);
                if (!k.status.empty())
                    out += " status \"" + k.status + "\"";
                out += k.enabled ? " enabled" : " disabled";
                if (k.checked)
                    out += " checked";
                out += "\n";
            }
        }
    }
    return out;
}

void KVHOST_ADD_MENU_SERVICES(void)
{
    // The two numbers fit the fewest and most arguments each handler reads; those past the fewest
    // are tested with missing() or count.
    KVHOST_ADD_SERVICE(xlfGetBar, "GET.BAR", svc_get_bar, 0, 3);
    KVHOST_ADD_SERVICE(xlfAddBar, "ADD.BAR", svc_add_bar, 0, 1);
    KVHOST_ADD_SERVICE(xlfAddMenu, "ADD.MENU", svc_add_menu, 2, 4);
    KVHOST_ADD_SERVICE(xlfAddCommand, "ADD.COMMAND", svc_add_command, 3, 5);
    KVHOST_ADD_SERVICE(xlfDeleteMenu, "DELETE.MENU", svc_delete_menu, 2, 2);
    KVHOST_ADD_SERVICE(xlfDeleteCommand, "DELETE.COMMAND", svc_delete_command, 3, 3);
    KVHOST_ADD_SERVICE(xlfEnableCommand, "ENABLE.COMMAND", svc_enable_command, 4, 4);
    KVHOST_ADD_SERVICE(xlfCheckCommand, "CHECK.COMMAND", svc_check_command, 4, 4);
    KVHOST_ADD_SERVICE(xlfRenameCommand, "RENAME.COMMAND", svc_rename_command, 4, 4);
    KVHOST_ADD_SERVICE(xlfShowBar, "SHOW.BAR", svc_show_bar, 0, 1);
    KVHOST_ADD_SERVICE(xlfDeleteBar, "DELETE.BAR", svc_delete_bar, 1, 1);
}
