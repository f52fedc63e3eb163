// menus — the eight menu tables, how start-up puts them on Excel's bars, the switching
// between bars and the ask-link entry that changes at run time.
#include <cstdio>
#include <cstring>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "addin/kestrova.h"
#include "addin/pending.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "platform/win16/user.h"
#include "sheet/lch.h"
#include "util/kvutil1.h"

// Leaves one placeholder byte before the command, procedure and status texts. The shortcut and
// help columns hold that byte alone, so their count becomes 0. "&File" is stored as " &File" and
// gets the length byte 5. The values follow the field order of MENU_ROW.
#define ROW(command, procedure, status) {KV_COUNTED(command), KV_COUNTED(procedure), " ", KV_COUNTED(status), " "}
// After the lengths are filled, the command is a "-" of length 1 and the other four columns have
// length 0.
#define SEPARATOR {KV_COUNTED("-"), " ", " ", " ", " "}

// Row 0 carries the menu's own name, so its procedure is left empty; the commands start at row 1.
// The later tables are laid out the same way.
static MENU_ROW kestrova_rows[] = {
    ROW("&Kestrova", "", "Get The Patterns Behind Your Data"),
    ROW("&Kestrova Menu...", "MenuSwitch", "Switch To Kestrova Menu"),
    ROW("&Close Kestrova", "MenuExit", "Close Kestrova"),
};

static MENU_ROW bestnet_rows[] = {
    ROW("&Best Net", "", "Try Various Net Configurations Until Best Is Found"),
    ROW("&Start Search For Best Net", "MenuStartTnt", "Try Various Net Configurations Until Best Is Found"),
    ROW("Return To &Kestrova", "MenuTntExit", "Return To Kestrova Menu"),
    ROW("Return To &Excel", "MenuReturn", "Return To The Excel Menu"),
};

static MENU_ROW file_rows[] = {
    ROW("&File", "", "Creating, Deleting, Loading, Saving Nets To Disk"),
    ROW("&New Expert...", "MenuNew", "Creates A New Expert"),
    ROW("&Open Expert...", "MenuOpen", "Loads An Expert From Disk"),
    SEPARATOR,
    ROW("&Save", "MenuSave", "Saves An Expert To Disk"),
    ROW("Save &As...", "MenuSaveAs", "Saves An Expert To Disk Under A New Name"),
    ROW("&Delete...", "MenuDelete", "Deletes An Expert From Disk"),
    SEPARATOR,
    ROW("Return To &Excel", "MenuReturn", "Return To The Excel Menu"),
};

// The ask-link entry must stay the fifth row after the title, separators counted, because
// TOGGLE_LINK_MENU puts its replacement at position 5. Adding or removing a row above it means
// changing that number too.
static MENU_ROW expert_rows[] = {
    ROW("E&xpert", "", "Teach An Expert, Ask An Expert"),
    ROW("&Train Expert...", "MenuTrain", "Trains an expert on a range of data"),
    ROW("&Continue Interrupted Train", "MenuCacheTrain", "Trains Without Reading The Train Range Into Memory"),
    SEPARATOR,
    ROW("&Ask Expert...", "MenuAsk", "Ask Expert To Predict Answers From Input Data"),
    ROW("&Enable Ask Link", "MenuLinkOn", "Whenever You Enter Alter Ask Range Value, Answer Updates"),
    SEPARATOR,
    ROW("&Reset Counter", "MenuReset", "Reset Train Counter Of Cycles To Zero"),
    ROW("Randomi&ze Weights...", "MenuRandomize", "Randomize the strength of the internal connections of the expert"),
    SEPARATOR,
    ROW("&Display Weights...", "MenuDispWgts", "Writes internal connections of expert to a spreadsheet"),
    ROW("Re&load Weights...", "MenuUpdWgts", "Reads internal connections of expert from a spreadsheet"),
};

static MENU_ROW options_rows[] = {
    ROW("&Options", "", "Set And View Both System And Expert Attributes"),
    ROW("&Setup...", "MenuSetup", "Set Training Method, User Friendliness, And Other Parameters"),
    ROW("Status Of &Expert...", "MenuStatus", "Describes the expert's configuration"),
    ROW("&Notes...", "MenuNotes", "User Enters Descriptive Notes About Expert"),
};

static MENU_ROW preprocessing_rows[] = {
    ROW("&Preprocessing", "", "Utilities to Prepare Data Before Training"),
    ROW("&Chart Inputs", "MenuPreCharts", "Chart Relations Between Variables To Suggest Preprocessing"),
    SEPARATOR,
    ROW("R&eserve Predict Test Data...", "MenuReserveData", "Move Some Of The Train Data To A Different Location"),
    ROW("Cross &Multiply...", "MenuCrossProduct", "Given A Range, Make An Expanded Copy Which Includes Products"),
};

static MENU_ROW analysis_rows[] = {
    ROW("&Analysis", "", "Utilities to aid in Interpreting Results Of Training"),
    ROW("&Chart Outputs", "MenuPostCharts", "Display expert's predictive accuracy and other data in chart form"),
    SEPARATOR,
    ROW("&Isolate Bad Predictions...", "MenuIsolateBad", "Move data that net is bad at predicting to a seperate location"),
    ROW("&Measure Accuracy...", "MenuAccuracy", "Percent agreement between predicted data and known data"),
};

static MENU_ROW help_rows[] = {
    ROW("&Help", "", "Online help and Demo of kestrova at work"),
    ROW("&Index...", "MenuHelpIndex", "Index to Kestrova questions on which there is online answers"),
    ROW("&Phone Numbers", "MenuSupport", "Phone Zembra For Tech Support"),
    ROW("A&bout...", "MenuAbout", "KESTROVA addin for Excel"),
};

// Takes the count from the array's own size, so adding a row needs no other change. The count
// includes the title row, and the macro works only on true arrays, not on pointers.
#define TABLE(rows) {rows, (int16_t)(sizeof(rows) / sizeof(rows[0]))}
// Must keep the order of the MENU_ enum, since entries are picked by it, as with
// MENU_TABLES_ALL[MENU_EXPERT].
MENU_TABLE MENU_TABLES_ALL[MENU_TABLES] = {
    TABLE(kestrova_rows), TABLE(bestnet_rows),       TABLE(file_rows),     TABLE(expert_rows),
    TABLE(options_rows),  TABLE(preprocessing_rows), TABLE(analysis_rows), TABLE(help_rows),
};

MENU_ROW LINK_ON_ROW = ROW("D&isable Ask Link", "MenuLinkOff", "When You Alter An Ask Range Value, Kestrova Does Not Respond");
// Has the same texts as the ask-link row in expert_rows, so the menu starts out in the link-off
// state.
MENU_ROW LINK_OFF_ROW = ROW("&Enable Ask Link", "MenuLinkOn", "Whenever You Enter Alter Ask Range Value, Answer Updates");
// The entries' names as DELETE.COMMAND takes them, counted.
static char link_on_name[] = KV_COUNTED("D&isable Ask Link");
// This name and link_on_name repeat the command texts of the two link rows. A renamed row needs
// the same change here, or the delete would ask for an entry that is not on the menu.
static char link_off_name[] = KV_COUNTED("&Enable Ask Link");

// Measures from the second byte, so the old first byte does not matter and a repeated call gives
// the same result. One byte holds the length, so the text must not exceed 255 characters.
void SET_COUNTED_LENGTH(char *counted)
{
    counted[0] = (char)(uint8_t)strlen(counted + 1);
}

// The empty columns need this as well: an unfilled placeholder is a space, code 32, and would be
// read as a length of 32.
static void fill_row(MENU_ROW *row)
{
    SET_COUNTED_LENGTH(row->command);
    SET_COUNTED_LENGTH(row->procedure);
    SET_COUNTED_LENGTH(row->shortcut);
    SET_COUNTED_LENGTH(row->status);
    SET_COUNTED_LENGTH(row->help);
}

void FILL_TABLE_LENGTHS(void)
{
    for (REGISTER_ROW &r : REGISTRATION_TABLE) {
        // Byte 0 is the placeholder, so an empty name shows as a zero in byte 1. The copy must
        // come before the lengths are set, or function_text would be counted as empty. Both fields
        // are 20 bytes, so any procedure name fits.
        if (r.function_text[1] == 0) // "same as the procedure"
            strcpy(r.function_text + 1, r.procedure + 1);
        SET_COUNTED_LENGTH(r.procedure);
        SET_COUNTED_LENGTH(r.type_text);
        SET_COUNTED_LENGTH(r.function_text);
        SET_COUNTED_LENGTH(r.argument_text);
        SET_COUNTED_LENGTH(r.macro_type);
        SET_COUNTED_LENGTH(r.category);
        SET_COUNTED_LENGTH(r.shortcut);
    }
    for (MENU_TABLE &t : MENU_TABLES_ALL)
        for (int i = 0; i < t.count; i++)
            fill_row(&t.rows[i]);
    // The link rows and the two names to delete are not part of MENU_TABLES_ALL, so the loop above
    // does not reach them.
    fill_row(&LINK_ON_ROW);
    fill_row(&LINK_OFF_ROW);
    SET_COUNTED_LENGTH(link_on_name);
    SET_COUNTED_LENGTH(link_off_name);
}

// ---- building menus -------------------------------------------------------------------------------------
// The table as Excel's rows x 5 array of texts, in a movable block the caller frees.
static HGLOBAL table_as_multi(const MENU_ROW *rows, int16_t count, XLOPER *multi)
{
    // Five cells per row, title row included: the nine rows of file_rows need 45 XLOPERs.
    HGLOBAL h = GlobalAllocLabeled(GHND, (DWORD)(count * 5 * sizeof(XLOPER)), "ADD_MENU (hmenu_table)");
    if (!h) {
        _SprintfErrorBox(26, "ADD_MENU (hmenu_table)");
        return 0;
    }
    LPXLOPER cells = (LPXLOPER)GlobalLock(h);
    if (!cells) {
        _SprintfErrorBox(92, "ADD_MENU (hmenu_table)");
        GlobalFree(h);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        const char *texts[5] = {rows[i].command, rows[i].procedure, rows[i].shortcut, rows[i].status, rows[i].help};
        for (int c = 0; c < 5; c++) {
            // Cells are laid out row by row, so row 2, column 3 is cell 13. Each cell points into
            // the table row itself instead of holding a copy, so the rows must outlive the Excel
            // call.
            cells[i * 5 + c].xltype = xltypeStr;
            cells[i * 5 + c].val.str = (char *)texts[c];
        }
    }
    multi->xltype = xltypeMulti;
    multi->val.array.lparray = cells;
    multi->val.array.rows = (WORD)count;
    multi->val.array.columns = 5;
    // The block is returned still locked, because multi points into it. The caller unlocks and
    // frees it once Excel has taken the menu.
    return h;
}

int16_t ADD_MENU_TABLE(LPXLOPER bar, const MENU_TABLE *table, int16_t position)
{
    XLOPER multi;
    HGLOBAL h = table_as_multi(table->rows, table->count, &multi);
    if (!h)
        return 0;
    // With position 0 the third argument is left out altogether, which makes Excel append the menu
    // on the right.
    int16_t rc = position ? QELEXCEL("AddMenu", 0, 0, 1, xlfAddMenu, nullptr, 3, bar, &multi, TEMPNUM(position))
                          : QELEXCEL("AddMenu", 0, 0, 1, xlfAddMenu, nullptr, 2, bar, &multi);
    GlobalUnlock(h);
    GlobalFree(h);
    // Only xlretFailed is reported as 0; any other return code gives 1.
    return rc == xlretFailed ? 0 : 1;
}

// Works in two steps: delete the entry of the opposite state, then add the one that fits. With on
// = 1, "&Enable Ask Link" goes and "D&isable Ask Link" comes.
int16_t TOGGLE_LINK_MENU(int16_t on)
{
    if (HLOTUSWND)
        SetActiveWindow(HLOTUSWND);
    const MENU_ROW *add = on ? &LINK_ON_ROW : &LINK_OFF_ROW;
    char *drop = on ? link_off_name : link_on_name;
    // The cast only drops const so the row fits MENU_TABLE; the row is read, not changed.
    MENU_TABLE one = {(MENU_ROW *)add, 1};

    // The title row's command is the menu's counted name, which both bridge calls use to find the
    // menu on the bar.
    char *menu = MENU_TABLES_ALL[MENU_EXPERT].rows[0].command;
    // A failed delete ends here, before the add, so the menu cannot end up showing both link
    // entries.
    if (QELEXCEL("ToggleLinkMenu", 0, 0, 1, xlfDeleteCommand, nullptr, 3, &XKESTROVABARID, TEMPSTR(menu),
                 TEMPSTR(drop)) == xlretFailed)
        return 0;
    XLOPER multi;
    HGLOBAL h = table_as_multi(one.rows, 1, &multi);
    if (!h)
        return 0;
    // Once the old entry is gone, the separator below it has moved up to position 5. Adding at 5
    // puts the new entry before that separator, directly under "&Ask Expert...".
    int16_t rc = QELEXCEL("ToggleLinkMenu", 0, 0, 1, xlfAddCommand, nullptr, 4, &XKESTROVABARID, TEMPSTR(menu),
                          &multi, TEMPNUM(5));
    GlobalUnlock(h);
    GlobalFree(h);
    return rc == xlretFailed ? 0 : 1;
}

// ---- what commands require ---------------------------------------------------------------------------
int16_t MENU_NEEDS_EXPERT(void)
{
    if (!NO_NET_EXISTS(&CURRENTNET))
        return 1;
    // The box's result is passed on as the "not met" answer, so the callers' test with ! relies on
    // it being 0.
    return (int16_t)_SprintfErrorBox(119);
}

int16_t MENU_NEEDS_MINMAX(void)
{
    if (RECENT_TRAIN_SUCCEEDED(&MINMAX_HANDLE))
        return 1;
    return (int16_t)_SprintfErrorBox(108);
}

// Makes the same test as MENU_NEEDS_MINMAX; only the message differs, as this one names the
// command.
int16_t MENU_NEEDS_MINMAX_FOR(const char *command)
{
    if (RECENT_TRAIN_SUCCEEDED(&MINMAX_HANDLE))
        return 1;
    return (int16_t)_SprintfErrorBox(217, command);
}

int16_t MENU_NEEDS_TRAINING(const char *command)
{
    // Training is tested first, so an untrained net gets message 107 with the command's name, and
    // 108 appears only for a trained net whose min/max rows are gone.
    if (!DIDTRAINONTHISNET())
        return (int16_t)_SprintfErrorBox(107, command);
    return MENU_NEEDS_MINMAX();
}

int16_t MENU_NEEDS_TRAIN_CACHE(void)
{
    if (TRAIN_CACHE_HANDLE)
        return 1;
    return (int16_t)_SprintfErrorBox(120);
}

// ---- switching bars -------------------------------------------------------------------------------------
int16_t MenuSwitch(void)
{
    TYPE_OF_CALLER = 1;
    // Remembers the reference style in use before the switch; MenuReturn reads WAS_A1_MODE to
    // decide whether to restore it.
    IS_IT_A1_OR_R1C1(&WAS_A1_MODE);
    QELEXCEL("MenuSwitch", 1, 0, 1, xlfShowBar, nullptr, 1, &XKESTROVABARID);
    // Excel's directory must be saved before changing to NETFILEPATH. In the other order EXCELPATH
    // would hold the net directory and MenuReturn would go back to the wrong place.
    GETDIR(EXCELPATH);
    SUPERCHDIR(NETFILEPATH);
    return 1;
}

int16_t MenuReturn(void)
{
    TYPE_OF_CALLER = 1;
    SUPERCHDIR(EXCELPATH);
    // SHOW.BAR without an argument brings back Excel's own built-in bar, so no bar number has to
    // be remembered.
    QELEXCEL("MenuReturn", 0, 0, 1, xlfShowBar, nullptr, 0);
    // Switches to A1 style only if it was on at MenuSwitch; a user who worked in R1C1 keeps it.
    if (WAS_A1_MODE)
        QELEXCEL("MenuReturn", 0, 0, 1, xlcA1R1c1, nullptr, 1, TEMPBOOL(1));
    // Also ends best-net mode, since this command is on the best-net menu as well as on the File
    // menu.
    G_TNTSTRUCT.tnt_on = 0;
    G_TNTSTRUCT.tnt_fresh = 1;
    return 1;
}

int16_t MenuTntExit(void)
{
    TYPE_OF_CALLER = 1;
    G_TNTSTRUCT.tnt_on = 0;
    G_TNTSTRUCT.tnt_fresh = 1;
    // Goes back to the add-in's bar, not Excel's, so unlike MenuReturn it leaves the directory and
    // the reference style alone.
    QELEXCEL("MenuTntExit", 0, 0, 1, xlfShowBar, nullptr, 1, &XKESTROVABARID);
    return 1;
}

int16_t MenuExit(void)
{
    TYPE_OF_CALLER = 1;
    // The result of xlAutoClose is not looked at; the command answers 1 either way.
    xlAutoClose();
    return 1;
}
