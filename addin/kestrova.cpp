// kestrova — the add-in's life in Excel: library start, xlAutoOpen's start-up order, the
// duplicate-load refusal, registration, the Add-in Manager's entry points and the close.
#include "addin/kestrova.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "addin/pending.h"
#include "engine/kvfile.h"
#include "engine/kvlearn.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvdlg/kvdlg.h"
#include "platform/win16/user.h"
#include "sheet/lch.h"
#include "resources/kvstrings.h"
#include "util/kvlang.h"
#include "util/kvutil1.h"

// Takes the add-in from library load to removal. LIBMAIN completes the counted texts; xlAutoOpen
// then refuses a second copy, starts the pool, registers the functions, adds the menus, fills the
// settings and starts the engine; xlAutoClose takes the functions, bars and menus out again. The
// order matters: the pool has to exist before any TEMP... argument is built, and it is freed only
// after the closing calls that use it. Entry points that answer Excel with a pointer return global
// records, since the pointer must stay valid after the routine ends. MyAbort is handed to the
// engine as its callback.
static char alert_added[] = KV_COUNTED("Kestrova.XLL Is Being Added");
static char alert_removed[] = KV_COUNTED("Kestrova.XLL Has Been Removed");
static char kestrova_menu_name[] = KV_COUNTED("Kestrova");
static char kestrova_amp_menu_name[] = KV_COUNTED("&Kestrova");

static void set_num(XLOPER *x, double d)
{
    x->xltype = xltypeNum;
    x->val.num = d;
}

// One comparison is enough because QELEXCEL turns both failed calls and xltypeErr results into
// xlretFailed.
static int is_error_answer(int16_t rc) { return rc == xlretFailed; }

// ---- library start and end -------------------------------------------------------------------------
int16_t LIBMAIN(uint16_t instance, uint16_t data_segment, uint16_t heap_size, const char *command_line)
{
    // A data segment to unlock exists only in the 16-bit library; here heap_size changes nothing.
    ADDIN_HINSTANCE = instance;
    // The name fills the 10-byte buffer exactly: one length byte, eight letters and the final 0.
    // The lengths have to be in place before xlAutoOpen hands these texts to Excel.
    strcpy(addin_name_text, KV_COUNTED("Kestrova"));
    SET_COUNTED_LENGTH(addin_name_text);
    FILL_TABLE_LENGTHS();
    SET_COUNTED_LENGTH(alert_added);
    SET_COUNTED_LENGTH(alert_removed);
    SET_COUNTED_LENGTH(kestrova_menu_name);
    SET_COUNTED_LENGTH(kestrova_amp_menu_name);
    // kvaux shows its numbered messages from the add-in's own table.
    KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
    return 1;
}

int16_t WEP(int16_t exit_type) { return 1; }

// ---- start-up -------------------------------------------------------------------------------------------
// The add-in's full file name from Excel into name; 1 on success (the caller frees it).
static int16_t get_file_name(LPXLOPER name)
{
    return QELEXCEL("xlAutoOpen", 0, xltypeStr, 1, xlGetName, name, 0) == xlretFailed ? 0 : 1;
}

// The module record is the caller's own because each QELEXCEL empties the pool; the seven TEMPSTR
// records are built anew for every row. A row that fails is reported and the loop goes on, so the
// other rows are still tried.
static void register_all_rows(LPXLOPER module)
{
    for (int row = 0; row < REGISTER_ROWS; row++) {
        REGISTER_ROW &r = REGISTRATION_TABLE[row];
        int16_t rc = QELEXCEL("xlAutoOpen", 0, 0, 1, xlfRegister, nullptr, 8, module, TEMPSTR(r.procedure),
                              TEMPSTR(r.type_text), TEMPSTR(r.function_text), TEMPSTR(r.argument_text),
                              TEMPSTR(r.macro_type), TEMPSTR(r.category), TEMPSTR(r.shortcut));
        if (is_error_answer(rc)) {
            char text[80];
            snprintf(text, sizeof text, "Internal Error: Notify ZWK Function %i Cant Be Registered", row);
            PAUSE(text);
        }
    }
}

static void add_all_menus(void)
{
    XLOPER bar1, answer;
    set_num(&bar1, 1);
    if (is_error_answer(QELEXCEL("xlAutoOpen", 0, 0, 0, xlfGetBar, &answer, 3, &bar1,
                                 TEMPSTR(kestrova_menu_name), TEMPNUM(0)))) {
        ADD_MENU_TABLE(&bar1, &MENU_TABLES_ALL[MENU_KESTROVA], 9);
    } else {
        JustExcel4(xlFree, nullptr, 1, &answer);
    }

    // The bar ids must be stored before menus can be attached, and xlAutoClose needs them again to
    // delete the bars.
    QELEXCEL("xlAutoOpen", 0, xltypeNum, 1, xlfAddBar, &XKESTROVABARID, 0);
    QELEXCEL("xlAutoOpen", 0, xltypeNum, 1, xlfAddBar, &tnt_bar_id, 0);

    ADD_MENU_TABLE(&tnt_bar_id, &MENU_TABLES_ALL[MENU_BESTNET], 0);
    for (int t = MENU_FILE; t <= MENU_HELP; t++)
        ADD_MENU_TABLE(&XKESTROVABARID, &MENU_TABLES_ALL[t], 0);
}

// ORIGINALPATH from the add-in's file name: its directory with the final backslash.
static void find_original_path(void)
{
    ORIGINALPATH[0] = 0;
    if (get_file_name(&ALLPURPOSEXLOPER)) {
        const char *name = ALLPURPOSEXLOPER.val.str;
        int len = (uint8_t)name[0];
        int cut = 0;
        for (int i = 1; i <= len; i++)
            if (name[i] == '\\')
                cut = i;
        // A cut of 109 still leaves room for the final 0 in the 110-byte buffer; 110 does not.
        if (cut >= KV_PATH_SIZE)
            cut = 0; // a directory too long for our paths is no directory at all
        memcpy(ORIGINALPATH, name + 1, (size_t)cut);
        ORIGINALPATH[cut] = 0;
        JustExcel4(xlFree, nullptr, 1, &ALLPURPOSEXLOPER);
    }
    strcpy(NETFILEPATH, ORIGINALPATH);
    GETDIR(EXCELPATH);
}

// Has to follow find_original_path, since the method defaults take ORIGINALPATH.
static void set_settings_defaults(void)
{
    SET_NETSIZE_DEFAULTS(&G_NETSIZES_STRUCT);
    SET_METHODPROC_DEFAULTS(&G_MB_STRUCT, ORIGINALPATH);
    SET_ALGOPROC_DEFAULTS(&G_ALGOSTRUCT);
    SET_DEFAULTS_ALL_SCREENS(&G_SENSESTRUCT, &G_ACCUSTRUCT, &G_ISOSTRUCT, &G_TRAINPARSTRUCT, &TRAINRECALL,
                             &G_CHARTSTRUCT, &G_HISTSTRUCT, &G_TRANSFER_WGTS, &G_NETSIZES_STRUCT, &CURRENTRECALL,
                             &G_TNTSTRUCT);
}

static void clear_cache_state(void)
{
    OP_SYMTAB_PTR = nullptr;
    PTR_XLOPERARRAY = nullptr;
    HXLOPERARRAY = 0;
    OP_SYMTAB_HANDLE = 0;
    OUTPUT_CACHE_HANDLE = 0;
    MINMAX_HANDLE = 0;
    IN_WAITINGMSG = 0;
    BNEEDSAVE = 0;
    GLOBALBLANKSTR[0] = 1;
    GLOBALBLANKSTR[1] = ' ';
    GLOBALBLANKSTR[2] = 0;
}

void STARTLOTUS(void)
{
    XLOPER hwnd;
    HLOTUSWND = 0;
    // Excel may answer with an integer or a floating-point number, so both types are accepted and
    // converted.
    if (!is_error_answer(QELEXCEL("StartLotus", 0, xltypeInt | xltypeNum, 1, xlGetHwnd, &hwnd, 0))) {
        HLOTUSWND = (hwnd.xltype & XLTYPE_MASK) == xltypeNum ? (HWND)hwnd.val.num : (HWND)hwnd.val.w;
    }
    MAKEICONWIN(HLOTUSWND, ADDIN_HINSTANCE, &HWNDICON);
    TELL_ICON_NOT_TRAINING();
}

// Returns 1 when start-up completes and 0 when another copy is present or the pool cannot be made.
// On a normal start FUNCTIONS_REGISTERED stays 0 until the last step, so code that reads it can
// tell that start-up is still going on.
int16_t xlAutoOpen(void)
{
    int16_t was_registered = FUNCTIONS_REGISTERED;
    ALLPURPOSEXLOPER.xltype = xltypeStr;
    ALLPURPOSEXLOPER.val.str = addin_name_text;
    FUNCTIONS_REGISTERED = 0;

    // Our menu on Excel's worksheet bar means another copy is running.
    // The pool does not exist yet: the arguments are our own records.
    XLOPER bar1, zero, answer;
    set_num(&bar1, 1);
    set_num(&zero, 0);
    if (!is_error_answer(QELEXCEL("xlAutoOpen", 0, 0, 0, xlfGetBar, &answer, 3, &bar1, &ALLPURPOSEXLOPER,
                                  &zero))) {
        JustExcel4(xlFree, nullptr, 1, &answer);
        _SprintfErrorBox(105);
        FUNCTIONS_REGISTERED = was_registered; // the running copy keeps answering its ask links
        return 0;
    }

    PTR_OLDRECT = nullptr;
    if (!INITFRAMEWORK())
        return 0; // without the pool no Excel call could carry an argument

    XLOPER file_name;
    if (get_file_name(&file_name)) {
        register_all_rows(&file_name);
        JustExcel4(xlFree, nullptr, 1, &file_name);
    } else {
        XLOPER module;
        module.xltype = xltypeStr;
        module.val.str = addin_name_text;
        register_all_rows(&module);
    }

    add_all_menus();
    SET_ADDIN_START_VALUES();
    INIT_KVRUN_NETSTRUCT(&CURRENTNET);
    find_original_path();
    set_settings_defaults();
    clear_cache_state();
    STARTLOTUS();

    HWND intro = 0;
    CALLINTROBOX(IntroProc, &intro);
    if (HLOTUSWND)
        SetActiveWindow(HLOTUSWND);
    GET_EXCEL_VERSION(&EXCELVERSION);
    GET_LANGUAGE_SPECIFICS(&INTERNATIONAL_STRUCT);
    HOTLINK = 0;
    ERASE_ALL_EMPTY_FILES();
    READ_INI_FILE();
    IS_IT_A1_OR_R1C1(&WAS_A1_MODE);
    CHECK_ENOUGH_DISKSPACE_FOR_SWP();
    DESTROYINTROBOX(&intro);

    // A native function is its own callable instance, so the engine always gets one.
    abort_proc = MyAbort;
    INIT_KVLEARN(abort_proc);
    SHOWICON(0);
    READ_ME_MESSAGE();
    FUNCTIONS_REGISTERED = 1;
    return 1;
}

void READ_ME_MESSAGE(void)
{
    // The buffer holds a directory of up to 109 characters, a name of up to 15 and the final 0,
    // which is 125 of its 126 bytes.
    char path[KV_PATH_SIZE + 16];
    char name[16];
    snprintf(name, sizeof name, KV_MARKER_FILE_FORMAT, KV_MARKER_VERSION);
    snprintf(path, sizeof path, "%s%s", ORIGINALPATH, name);
    OFSTRUCT of;
    // The marker file's presence suppresses the message; where the file cannot be created, the
    // message returns at each start.
    if (OpenFile(path, &of, OF_EXIST) != HFILE_ERROR)
        return;
    HFILE f = _lcreat(path, 0);
    if (f != HFILE_ERROR) {
        _lwrite(f, "!", 1);
        _lclose(f);
    }
    char text[KV_MESSAGE_ROOM];
    if (_SprintfMessage(text, 273))
        PAUSE(text);
}

// ---- the close --------------------------------------------------------------------------------------------
static void unregister_all_rows(void)
{
    XLOPER file_name;
    if (!get_file_name(&file_name))
        return;
    // Each id is asked for by procedure name and then passed to xlfUnregister. Both file_name and
    // id are local records because they have to outlast the pool reset at the end of each call.
    for (REGISTER_ROW &r : REGISTRATION_TABLE) {
        XLOPER id;
        if (!is_error_answer(QELEXCEL("xlAutoClose", 0, 0, 1, xlfRegisterId, &id, 2, &file_name,
                                      TEMPSTR(r.procedure))))
            QELEXCEL("xlAutoClose", 0, 0, 1, xlfUnregister, nullptr, 1, &id);
    }
    JustExcel4(xlFree, nullptr, 1, &file_name);
}

// Tries both spellings, with and without the ampersand, through JustExcel4, so the one that is not
// there causes no message. The bar number is a local record because it serves both calls.
static void delete_kestrova_menu(int bar_number)
{
    XLOPER bar;
    set_num(&bar, bar_number);
    JustExcel4(xlfDeleteMenu, nullptr, 2, &bar, TEMPSTR(kestrova_menu_name));
    JustExcel4(xlfDeleteMenu, nullptr, 2, &bar, TEMPSTR(kestrova_amp_menu_name));
}

int16_t xlAutoClose(void)
{
    // CLOSEFRAMEWRK leaves the size at 0, so a second close stops here before using the pool.
    if (!KVFRAMEWRK_POOL_SIZE())
        return 1; // already closed: nothing of ours is left in Excel

    CLEANUP();
    MenuReturn();
    unregister_all_rows();
    // SET.NAME with only a name deletes that name. Function texts shorter than two characters are
    // passed over.
    for (REGISTER_ROW &r : REGISTRATION_TABLE)
        if ((uint8_t)r.function_text[0] >= 2)
            QELEXCEL("xlAutoClose", 0, 0, 0, xlfSetName, nullptr, 1, TEMPSTR(r.function_text));

    QELEXCEL("xlAutoClose", 1, 0, 1, xlfDeleteBar, &ALLPURPOSEXLOPER, 1, &XKESTROVABARID);
    QELEXCEL("xlAutoClose", 1, 0, 1, xlfDeleteBar, &ALLPURPOSEXLOPER, 1, &tnt_bar_id);

    XLOPER bar1, answer;
    set_num(&bar1, 1);
    if (!is_error_answer(QELEXCEL("xlAutoClose", 0, 0, 0, xlfGetBar, &answer, 3, &bar1,
                                  TEMPSTR(kestrova_amp_menu_name), TEMPNUM(0)))) {
        delete_kestrova_menu(1);
        if (EXCELVERSION >= 5)
            delete_kestrova_menu(10);
        JustExcel4(xlFree, nullptr, 1, &answer);
    }

    GENERAL_JUNK(); // an array answer still held would outlive the add-in
    DESTROYICONWIN();
    HWNDICON = 0;
    CLOSEFRAMEWRK();
    abort_proc = nullptr;
    FUNCTIONS_REGISTERED = 0;
    return 1;
}

// ---- the other entry points ----------------------------------------------------------------------------------
LPXLOPER xlAutoRegister(LPXLOPER procedure_name)
{
    // The answer starts as #VALUE!, so a bad argument or an unknown procedure needs no further
    // handling. The record is global because Excel reads it after the return.
    register_result.xltype = xltypeErr;
    register_result.val.err = xlerrValue;
    if (!procedure_name || (procedure_name->xltype & XLTYPE_MASK) != xltypeStr || !procedure_name->val.str)
        return &register_result;
    const char *wanted = procedure_name->val.str;
    uint8_t len = (uint8_t)wanted[0];
    for (REGISTER_ROW &r : REGISTRATION_TABLE) {
        if ((uint8_t)r.procedure[0] != len || strncasecmp(r.procedure + 1, wanted + 1, len) != 0)
            continue;
        XLOPER module;
        module.xltype = xltypeStr;
        module.val.str = addin_name_text;
        if (is_error_answer(QELEXCEL("xlAutoRegister", 0, 0, 1, xlfRegister, &register_result, 8, &module,
                                     TEMPSTR(r.procedure), TEMPSTR(r.type_text), TEMPSTR(r.function_text),
                                     TEMPSTR(r.argument_text), TEMPSTR(r.macro_type), TEMPSTR(r.category),
                                     TEMPSTR(r.shortcut))) &&
            (register_result.xltype & XLTYPE_MASK) != xltypeErr) {
            register_result.xltype = xltypeErr; // a failed call leaves no answer worth passing on
            register_result.val.err = xlerrValue;
        }
        break;
    }
    return &register_result;
}

// Uses local records only, so it works whether or not the pool exists.
static int16_t alert(char *counted_text)
{
    XLOPER text, type;
    text.xltype = xltypeStr;
    text.val.str = counted_text;
    set_num(&type, 2);
    QELEXCEL("xlAutoAdd", 1, 0, 1, xlcAlert, nullptr, 2, &text, &type);
    return 1;
}

int16_t xlAutoAdd(void) { return alert(alert_added); }
int16_t xlAutoRemove(void) { return alert(alert_removed); }

LPXLOPER xlAddInManagerInfo(LPXLOPER action)
{
    XLOPER coerced, target;
    coerced.xltype = xltypeNil;
    // xlCoerce takes the wanted type as its second argument, here the xltypeInt code, so an action
    // given as a floating-point number becomes an integer.
    target.xltype = xltypeInt;
    target.val.w = xltypeInt;
    // A null action skips the call. Only a coerced value of 1 gets the name; anything else ends as
    // #VALUE!.
    int ok = action && !is_error_answer(QELEXCEL("xlAddInManagerInfo", 0, 0, 0, xlCoerce, &coerced, 2, action,
                                                 &target));
    if (ok && (coerced.xltype & XLTYPE_MASK) == xltypeInt && coerced.val.w == 1) {
        ALLPURPOSEXLOPER.xltype = xltypeStr;
        ALLPURPOSEXLOPER.val.str = addin_name_text;
    } else {
        ALLPURPOSEXLOPER.xltype = xltypeErr;
        ALLPURPOSEXLOPER.val.err = xlerrValue;
    }
    return &ALLPURPOSEXLOPER;
}

// Unlocks before freeing and clears both globals, so a repeated call, from xlAutoFree or
// xlAutoClose, does nothing.
void GENERAL_JUNK(void)
{
    if (PTR_CONTAIN_ARRAY && H_CONTAIN_ARRAY)
        GlobalUnlock(H_CONTAIN_ARRAY);
    PTR_CONTAIN_ARRAY = nullptr;
    if (H_CONTAIN_ARRAY)
        GlobalFree(H_CONTAIN_ARRAY);
    H_CONTAIN_ARRAY = 0;
}

// The value is not looked at, because the memory to release is found through the globals that
// GENERAL_JUNK clears.
void xlAutoFree(LPXLOPER value) { GENERAL_JUNK(); }

// Does its work on each fifth call: G_TC goes through 1, 2, 3 and 4 with an early return, then 5
// resets it to 0. With switch_tasks off the counter does not move.
void MyAbort(void)
{
    if (!G_MB_STRUCT.switch_tasks)
        return;
    if (++G_TC < 5)
        return;
    G_TC = 0;
    // TRUE: yield to other tasks but keep a pending break for the ESC check.
    XLOPER keep_break, answer;
    keep_break.xltype = xltypeBool;
    keep_break.val.xbool = 1;
    answer.xltype = xltypeNil;
    JustExcel4(xlAbort, &answer, 1, &keep_break);
    MSG msg;
    // Empties the message queue without waiting. Dispatching runs window procedures, so other
    // add-in code may be entered before this returns.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}
