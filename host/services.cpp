// services — the Excel4v dispatcher and the core services every add-in needs.
#include "host/services.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/valuetext.h"
#include "host/workbook.h"
#include "host/xlvalue.h"
#include "platform/win16/user.h"
#include "platform/win16/win16.h"

namespace {
// Takes the Excel4v calls of an add-in, finds the handler for the function number in one table,
// checks the argument count and pointers, and hands the handler's result back or releases it. The
// handlers here cover memory, coercion, sheet ids, the break key, alerts and the current
// directory. KVHOST_COERCE is the shared conversion path: it reads references through their cells,
// and the KVARG helpers wrap it for handlers. Handlers share one KvHostState, and
// KVHOST_INIT_SERVICES has to fill the table before a call can find its handler.
struct ServiceEntry {
    std::string name;
    KvService fn = nullptr;
    int min_args = 0, max_args = 0;
};
std::map<int, ServiceEntry> g_services; // function number (flag bits included) -> handler
KvHostState g_state;
} // namespace

// Hands out the one shared state by reference, so a value written through it is what the next
// handler reads.
KvHostState &KVHOST(void)
{
    return g_state;
}

// The count is tested first, so args is not read past its end or when it is null.
bool KvCall::missing(int i) const
{
    return i >= count || KVX_IS_MISSING(args[i]);
}

void KVHOST_ADD_SERVICE(int xlfn, const char *name, KvService fn, int min_args, int max_args)
{
    // A second registration of the same number replaces the first.
    g_services[xlfn] = ServiceEntry{name, fn, min_args, max_args};
}

std::string KVHOST_SERVICE_NAME(int xlfn)
{
    // Looks the number up exactly as given; unlike the dispatcher it does not strip the prompt
    // bit.
    auto it = g_services.find(xlfn);
    return it == g_services.end() ? std::string() : it->second.name;
}

int KVHOST_EXCEL4V(int xlfn, LPXLOPER result, int count, LPXLOPER *args)
{
    // Rejected calls count too, since this runs before the checks.
    g_state.calls++;
    // Commands are known with or without the prompt bit; the dialog form is not offered.
    auto it = g_services.find(xlfn & ~xlPrompt);
    // A known command still answers xlretInvXlfn when its prompt bit is set.
    if (it == g_services.end() || (xlfn & xlPrompt))
        return xlretInvXlfn;
    if (count < it->second.min_args || count > it->second.max_args)
        return xlretInvCount;
    // Past this loop a handler may dereference every argument below count; a null args is accepted
    // only with a count of 0.
    for (int i = 0; i < count; i++)
        if (!args || !args[i])
            return xlretInvXloper;
    KvCall call;
    call.xlfn = xlfn;
    call.count = count;
    call.args = args;
    // Preset so that a handler returning success without setting a result answers #VALUE!.
    call.result = KVX_ERR(xlerrValue);
    int rc = it->second.fn(call);
    // What a handler made for a failed call, or for a caller who wants no result, is
    // released here so that nothing is left allocated that the add-in cannot free.
    if (rc != xlretSuccess || !result)
        KVX_FREE(call.result);
    else
        *result = call.result;
    // The caller's result is written only on success; after a failure code it keeps its old
    // contents.
    return rc;
}

// ---- coercion ------------------------------------------------------------------------------
namespace {
// A single value (never a reference) converted to one type; an error value when it cannot.
XLOPER convert_scalar(const XLOPER &v, WORD type)
{
    WORD t = KVX_TYPE(&v);
    // An error value owns no memory, so a plain copy stays valid after the caller frees the
    // source.
    if (t == xltypeErr)
        return v; // errors travel as errors whatever was asked
    double d = 0;
    switch (type) {
    case xltypeNum:
    case xltypeInt:
        if (t == xltypeStr) {
            if (!KVTEXT_TO_NUMBER(KVX_TEXT(&v), d))
                return KVX_ERR(xlerrValue);
        } else if (!KVX_NUMBER(&v, d))
            d = 0; // blank and missing read as 0
        if (type == xltypeNum)
            return KVX_NUM(d);
        // The bounds apply before truncation so that the result fits 16 bits: 32767.9 gives 32767,
        // -32768.5 gives -32768, and 32768 gives #NUM!. The negated form makes NaN fail as well.
        if (!(d > -32769 && d < 32768))
            return KVX_ERR(xlerrNum);
        return KVX_INT((int)std::trunc(d));
    case xltypeStr:
        // Copied because KVHOST_COERCE frees the source value right after the conversion.
        if (t == xltypeStr)
            return KVX_COPY(v);
        // Tested ahead of the numeric path so that a logical reads as its word and not as a
        // number.
        if (t == xltypeBool)
            return KVX_STR(v.val.xbool ? "TRUE" : "FALSE");
        if (KVX_NUMBER(&v, d))
            return KVX_STR(KVTEXT_NUMBER(d));
        return KVX_STR("");
    case xltypeBool:
        // Only the two words convert, with case and surrounding blanks ignored: " true " gives
        // TRUE, but the text "1" gives #VALUE!.
        if (t == xltypeStr) {
            std::string s = KVTEXT_UPPER(KVTEXT_TRIM(KVX_TEXT(&v)));
            if (s == "TRUE" || s == "FALSE")
                return KVX_BOOL(s == "TRUE");
            return KVX_ERR(xlerrValue);
        }
        if (KVX_NUMBER(&v, d))
            return KVX_BOOL(d != 0);
        return KVX_BOOL(false);
    case xltypeNil:
        return KVX_NIL();
    default:
        return KVX_ERR(xlerrValue);
    }
}

// The value of a reference: one cell's value, or a multi of the first area's cells.
bool reference_value(const XLOPER &ref, XLOPER &out, bool want_multi)
{
    DWORD sheet_id = 0;
    std::vector<XLREF> areas;
    // The active sheet's id is supplied for references that carry no sheet of their own, and is 0
    // when no sheet is active.
    KvSheet *active = KVWS_ACTIVE_SHEET();
    if (!KVX_AREAS(&ref, active ? active->id : 0, sheet_id, areas) || areas.empty())
        return false;
    KvSheet *s = KVWS_SHEET_BY_ID(sheet_id);
    if (!s)
        return false;
    const XLREF &a = areas[0];
    int rows = a.rwLast - a.rwFirst + 1, cols = a.colLast - a.colFirst + 1;
    // Rejects an area whose last row or column lies before its first.
    if (rows <= 0 || cols <= 0)
        return false;
    if ((rows == 1 && cols == 1 && !want_multi) || !want_multi) {
        // Just the top-left cell is read here, however large the area is.
        out = KVCELL_VALUE(*s, a.rwFirst, a.colFirst);
        return true;
    }
    out = KVX_MULTI((WORD)rows, (WORD)cols);
    // Elements are stored row by row: in an area 3 columns wide, row 1, column 2 goes to element 1
    // * 3 + 2 = 5.
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            out.val.array.lparray[r * cols + c] = KVCELL_VALUE(*s, a.rwFirst + r, a.colFirst + c);
    return true;
}
} // namespace

// Works in stages: read a reference's cells, return the value if its type is in the mask, reduce a
// multi to its first element, wrap into a multi, and last convert. xlretFailed means the reference
// could not be read. A value that does not convert is a success carrying an error value, so
// callers must check the type of out.
int KVHOST_COERCE(const XLOPER &src, WORD mask, XLOPER &out)
{
    WORD t = KVX_TYPE(&src);
    XLOPER v;
    if (t == xltypeRef || t == xltypeSRef) {
        bool multi_cell = false;
        if (t == xltypeSRef)
            multi_cell = src.val.sref.ref.rwFirst != src.val.sref.ref.rwLast ||
                         src.val.sref.ref.colFirst != src.val.sref.ref.colLast;
        else if (src.val.mref.lpmref && src.val.mref.lpmref->count > 0) {
            const XLREF &a = src.val.mref.lpmref->reftbl[0];
            multi_cell = a.rwFirst != a.rwLast || a.colFirst != a.colLast;
        }
        // Several cells are read only if the caller can take a multi: A1:B2 with a number mask
        // gives the value of A1.
        bool want_multi = multi_cell && (mask == 0 || (mask & xltypeMulti));
        if (!reference_value(src, v, want_multi))
            return xlretFailed;
        // A mask that admits references gets the reference itself, and the value just read only
        // proved that it resolves. When a multi is accepted too and the area has several cells,
        // the values win.
        if (mask & (xltypeRef | xltypeSRef) && !want_multi) {
            KVX_FREE(v);
            out = KVX_COPY(src);
            return xlretSuccess;
        }
    } else if (t == xltypeMissing)
        v = KVX_NIL();
    else
        v = KVX_COPY(src);
    WORD vt = KVX_TYPE(&v);
    // Ownership of v moves to out, so it is not freed on this path.
    if (mask == 0 || (mask & vt)) {
        out = v;
        return xlretSuccess;
    }
    if (vt == xltypeMulti) {
        // A multi asked for as a single value gives its first element.
        XLOPER first = v.val.array.lparray[0];
        // The element still points into the array's memory, so it is copied before the array is
        // freed.
        XLOPER copy = KVX_COPY(first);
        KVX_FREE(v);
        v = copy;
        vt = KVX_TYPE(&v);
        if (mask & vt) {
            out = v;
            return xlretSuccess;
        }
    }
    // Reached with a single value, which becomes the sole element of a 1 by 1 multi and is freed
    // along with it.
    if (mask & xltypeMulti) {
        XLOPER m = KVX_MULTI(1, 1);
        m.val.array.lparray[0] = v;
        out = m;
        return xlretSuccess;
    }
    // The first type in this order whose bit is set decides, and later ones are not tried: a
    // non-numeric text with number and logical both allowed gives #VALUE!.
    static const WORD order[] = {xltypeNum, xltypeStr, xltypeBool, xltypeInt, xltypeNil};
    for (WORD type : order)
        if (mask & type) {
            out = convert_scalar(v, type);
            KVX_FREE(v);
            return xlretSuccess;
        }
    // The mask held none of the convertible types, for example only a reference bit for a plain
    // number.
    KVX_FREE(v);
    out = KVX_ERR(xlerrValue);
    return xlretSuccess;
}

// The output changes only on success, so callers can preset a default. A missing or nil argument
// succeeds as 0, which is why handlers with another default test missing() first.
bool KVARG_NUMBER(const XLOPER *v, double &out)
{
    if (!v)
        return false;
    XLOPER r;
    if (KVHOST_COERCE(*v, xltypeNum, r) != xlretSuccess)
        return false;
    // A failed conversion still returns xlretSuccess with an error value, so the type is what
    // tells.
    bool ok = KVX_TYPE(&r) == xltypeNum;
    if (ok)
        out = r.val.num;
    KVX_FREE(r);
    return ok;
}

// Blank input succeeds as an empty text, so a handler that needs some text must test for that
// itself.
bool KVARG_TEXT(const XLOPER *v, std::string &out)
{
    if (!v)
        return false;
    XLOPER r;
    if (KVHOST_COERCE(*v, xltypeStr, r) != xlretSuccess)
        return false;
    bool ok = KVX_TYPE(&r) == xltypeStr;
    if (ok)
        out = KVX_TEXT(&r);
    KVX_FREE(r);
    return ok;
}

// Any number but 0 is true and blank is false; a text other than TRUE or FALSE fails.
bool KVARG_BOOL(const XLOPER *v, bool &out)
{
    if (!v)
        return false;
    XLOPER r;
    if (KVHOST_COERCE(*v, xltypeBool, r) != xlretSuccess)
        return false;
    bool ok = KVX_TYPE(&r) == xltypeBool;
    if (ok)
        out = r.val.xbool != 0;
    KVX_FREE(r);
    return ok;
}

// ---- the core services -------------------------------------------------------------------
namespace {
int svc_free(KvCall &c)
{
    for (int i = 0; i < c.count; i++)
        KVX_FREE(*c.args[i]);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_coerce(KvCall &c)
{
    double mask = 0;
    // The mask is read without coercion, so an unsuitable type is refused. When it is left out the
    // mask stays 0 and the value is returned as it stands.
    if (!c.missing(1) && !KVX_NUMBER(c.arg(1), mask))
        return xlretInvXloper;
    return KVHOST_COERCE(*c.arg(0), (WORD)mask, c.result);
}

int svc_get_name(KvCall &c)
{
    c.result = KVX_STR(g_state.addin_dos_name);
    return xlretSuccess;
}

int svc_get_hwnd(KvCall &c)
{
    c.result = KVX_INT((int)g_state.main_hwnd);
    return xlretSuccess;
}

int svc_get_inst(KvCall &c)
{
    c.result = KVX_INT(1);
    return xlretSuccess;
}

int svc_abort(KvCall &c)
{
    bool retain = true;
    if (!c.missing(0) && !KVARG_BOOL(c.arg(0), retain))
        retain = true;
    // With abort_after at 2, two calls count it down to 0 and the third sets the break. It then
    // rests at -1, so the script fires once.
    if (g_state.abort_after >= 0 && g_state.abort_after-- == 0)
        g_state.break_pending = true; // the scripted ESC arrives now
    if (GetKeyState(VK_ESCAPE) < 0)
        g_state.break_pending = true; // ESC is held down
    bool pending = g_state.break_pending;
    // The state was saved just before, so the call that clears the break still reports it.
    if (!retain)
        g_state.break_pending = false;
    c.result = KVX_BOOL(pending);
    return xlretSuccess;
}

// A name must be real text, as nothing is coerced here. An unknown sheet is a successful call
// answering #REF!.
int svc_sheet_id(KvCall &c)
{
    KvSheet *s = nullptr;
    if (c.missing(0))
        s = KVWS_ACTIVE_SHEET();
    else {
        std::string name;
        if (KVX_TYPE(c.arg(0)) == xltypeStr)
            name = KVX_TEXT(c.arg(0));
        else
            return xlretInvXloper;
        s = KVWS_FIND_SHEET(name);
    }
    if (!s) {
        c.result = KVX_ERR(xlerrRef);
        return xlretSuccess;
    }
    // The reference carries just the sheet id and no areas; svc_sheet_nm reads the id back from
    // such a reference.
    c.result = KVX_REF(s->id, {});
    return xlretSuccess;
}

int svc_sheet_nm(KvCall &c)
{
    const XLOPER *r = c.arg(0);
    DWORD id = 0;
    // An xltypeRef names its sheet, while an xltypeSRef has none and so means the active one.
    if (KVX_TYPE(r) == xltypeRef)
        id = r->val.mref.idSheet;
    else if (KVX_TYPE(r) == xltypeSRef) {
        KvSheet *s = KVWS_ACTIVE_SHEET();
        id = s ? s->id : 0;
    } else
        return xlretInvXloper;
    std::string name = KVWS_SHEET_NAME(id);
    if (name.empty()) {
        c.result = KVX_ERR(xlerrRef);
        return xlretSuccess;
    }
    c.result = KVX_STR(name);
    return xlretSuccess;
}

int svc_alert(KvCall &c)
{
    std::string text;
    if (!KVARG_TEXT(c.arg(0), text))
        return xlretFailed;
    double type = 2;
    if (!c.missing(1) && !KVARG_NUMBER(c.arg(1), type))
        return xlretFailed;
    UINT style = MB_OK | MB_ICONINFORMATION;
    // Type 1 offers Cancel and type 3 shows the exclamation icon; any other number gets the
    // information box. Only Cancel makes the answer FALSE.
    if ((int)type == 1)
        style = MB_OKCANCEL | MB_ICONQUESTION;
    else if ((int)type == 3)
        style = MB_OK | MB_ICONEXCLAMATION;
    int answer = MessageBox((HWND)g_state.main_hwnd, text.c_str(), KVHOST_TITLE, style);
    c.result = KVX_BOOL(answer != IDCANCEL);
    return xlretSuccess;
}

int svc_echo(KvCall &c)
{
    bool on = !KVWS().echo; // no argument toggles
    if (!c.missing(0) && !KVARG_BOOL(c.arg(0), on))
        return xlretFailed;
    KVWS().echo = on;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_error(KvCall &c)
{
    bool on = true;
    // A missing argument coerces to FALSE and so turns error checking off.
    if (!KVARG_BOOL(c.arg(0), on))
        return xlretFailed;
    KVWS().error_checking = on;
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}

int svc_directory(KvCall &c)
{
    if (!c.missing(0)) {
        std::string path;
        if (!KVARG_TEXT(c.arg(0), path))
            return xlretFailed;
        // DIRECTORY changes the drive as well when the path names one.
        bool drive_ok = !(path.size() >= 2 && path[1] == ':') ||
                        KVDOS_SETDRIVE(toupper((unsigned char)path[0]) - 'A' + 1);
        // Drives count from 1, so "C:" gives 'C' - 'A' + 1 = 3. The directory is tried only after
        // the drive change succeeded or was not needed.
        if (!drive_ok || !KVDOS_CHDIR(path.c_str())) {
            c.result = KVX_ERR(xlerrValue);
            return xlretSuccess;
        }
    }
    char cwd[260] = {0};
    // Read back after any change, so the answer is the directory now in force.
    if (!KVDOS_GETCWD(KVDOS_GETDRIVE(), cwd, sizeof cwd)) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    c.result = KVX_STR(cwd);
    return xlretSuccess;
}
} // namespace

void KVHOST_ADD_CORE_SERVICES(void)
{
    KVHOST_ADD_SERVICE(xlFree, "xlFree", svc_free, 0, 30);
    KVHOST_ADD_SERVICE(xlCoerce, "xlCoerce", svc_coerce, 1, 2);
    KVHOST_ADD_SERVICE(xlGetName, "xlGetName", svc_get_name, 0, 0);
    KVHOST_ADD_SERVICE(xlGetHwnd, "xlGetHwnd", svc_get_hwnd, 0, 0);
    KVHOST_ADD_SERVICE(xlGetInst, "xlGetInst", svc_get_inst, 0, 0);
    KVHOST_ADD_SERVICE(xlAbort, "xlAbort", svc_abort, 0, 1);
    KVHOST_ADD_SERVICE(xlSheetId, "xlSheetId", svc_sheet_id, 0, 1);
    KVHOST_ADD_SERVICE(xlSheetNm, "xlSheetNm", svc_sheet_nm, 1, 1);
    KVHOST_ADD_SERVICE(xlcAlert, "ALERT", svc_alert, 1, 3);
    KVHOST_ADD_SERVICE(xlfEcho, "ECHO", svc_echo, 0, 1);
    KVHOST_ADD_SERVICE(xlfError, "ERROR", svc_error, 1, 2);
    KVHOST_ADD_SERVICE(xlfDirectory, "DIRECTORY", svc_directory, 0, 1);
}

void KVHOST_INIT_SERVICES(void)
{
    // The empty table is the once-only guard. A handler added before the first call would make
    // this test fail and leave out every group below.
    if (g_services.empty()) {
        KVHOST_ADD_CORE_SERVICES();
        KVHOST_ADD_MENU_SERVICES();
        KVHOST_ADD_REGISTER_SERVICES();
        KVHOST_ADD_SHEET_SERVICES();
        KVHOST_ADD_DOCUMENT_SERVICES();
        KVHOST_ADD_EDIT_SERVICES();
        KVHOST_ADD_DATE_SERVICES();
    }
    XLCALL_SET_HOST(KVHOST_EXCEL4V);
}
