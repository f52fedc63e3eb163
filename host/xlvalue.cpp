// xlvalue — host-built result values and their release.
#include "host/xlvalue.h"

#include <cstring>
#include <unordered_set>

namespace {
// Builds XLOPER results, reads them and releases them. Text, arrays and references need a heap
// block, which is recorded in g_owned when made. KVX_FREE deletes a block only if it finds it
// there, so memory that came from elsewhere is left alone. The reading functions take a null
// pointer as a missing value.
std::unordered_set<const void *> g_owned; // every block handed out and not yet released

void *own(void *p)
{
    g_owned.insert(p);
    return p;
}

// True (and forgets it) when p was handed out here.
bool disown(const void *p)
{
    return p && g_owned.erase(p) == 1;
}
} // namespace

XLOPER KVX_NUM(double v)
{
    XLOPER x{};
    x.xltype = xltypeNum;
    x.val.num = v;
    return x;
}

XLOPER KVX_INT(int v)
{
    XLOPER x{};
    x.xltype = xltypeInt;
    // The field is a short, so v must fit in one to keep its value.
    x.val.w = (short)v;
    return x;
}

XLOPER KVX_BOOL(bool v)
{
    XLOPER x{};
    x.xltype = xltypeBool;
    x.val.xbool = v ? 1 : 0;
    return x;
}

XLOPER KVX_ERR(WORD code)
{
    XLOPER x{};
    x.xltype = xltypeErr;
    x.val.err = code;
    return x;
}

XLOPER KVX_NIL(void)
{
    XLOPER x{};
    x.xltype = xltypeNil;
    return x;
}

XLOPER KVX_MISSING(void)
{
    XLOPER x{};
    x.xltype = xltypeMissing;
    return x;
}

XLOPER KVX_STR(const std::string &text)
{
    // The length is kept in a single byte, so longer text is cut to 255 bytes.
    size_t n = text.size() > 255 ? 255 : text.size();
    // Two extra bytes hold the length and the terminator: "abc" takes 5 bytes, namely 3, a, b, c,
    // 0.
    char *p = (char *)own(new char[n + 2]);
    p[0] = (char)(unsigned char)n;
    memcpy(p + 1, text.data(), n);
    p[n + 1] = 0; // a terminator too, for callers that read it as C text
    XLOPER x{};
    x.xltype = xltypeStr;
    x.val.str = p;
    return x;
}

XLOPER KVX_MULTI(WORD rows, WORD columns)
{
    size_t n = (size_t)rows * columns;
    // At least one element is allocated, even for zero rows or columns. All start as nil, so
    // KVX_FREE can walk an array that was only partly filled.
    XLOPER *a = (XLOPER *)own(new XLOPER[n ? n : 1]);
    for (size_t i = 0; i < (n ? n : 1); i++)
        a[i] = KVX_NIL();
    XLOPER x{};
    x.xltype = xltypeMulti;
    x.val.array.lparray = a;
    x.val.array.rows = rows;
    x.val.array.columns = columns;
    return x;
}

XLOPER KVX_REF(DWORD sheet, const std::vector<XLREF> &areas)
{
    // Room for one area is kept even when there are none; count is then 0.
    size_t n = areas.empty() ? 1 : areas.size();
    XLMREF *m = (XLMREF *)own(new char[XLMREF_SIZE(n)]);
    m->count = (WORD)areas.size();
    for (size_t i = 0; i < areas.size(); i++)
        m->reftbl[i] = areas[i];
    XLOPER x{};
    x.xltype = xltypeRef;
    x.val.mref.lpmref = m;
    x.val.mref.idSheet = sheet;
    return x;
}

XLOPER KVX_COPY(const XLOPER &v)
{
    switch (KVX_TYPE(&v)) {
    case xltypeStr:
        return KVX_STR(KVX_TEXT(&v));
    case xltypeMulti: {
        XLOPER m = KVX_MULTI(v.val.array.rows, v.val.array.columns);
        size_t n = (size_t)v.val.array.rows * v.val.array.columns;
        // Each element is copied in depth, so the copy shares no text with the source. A null
        // source array leaves the new elements nil.
        for (size_t i = 0; i < n && v.val.array.lparray; i++)
            m.val.array.lparray[i] = KVX_COPY(v.val.array.lparray[i]);
        return m;
    }
    case xltypeRef: {
        DWORD sheet = 0;
        std::vector<XLREF> areas;
        // The 0 is not used here, because a reference of this type carries its own sheet id.
        KVX_AREAS(&v, 0, sheet, areas);
        return KVX_REF(sheet, areas);
    }
    default: {
        XLOPER x = v;
        // Masking drops the flag bits, so the copy has the plain type only.
        x.xltype = KVX_TYPE(&v);
        return x;
    }
    }
}

void KVX_FREE(XLOPER &v)
{
    switch (KVX_TYPE(&v)) {
    case xltypeStr:
        if (disown(v.val.str))
            delete[] v.val.str;
        break;
    case xltypeMulti:
        if (disown(v.val.array.lparray)) {
            size_t n = (size_t)v.val.array.rows * v.val.array.columns;
            // Elements go before the array that holds them, and each passes its own ownership
            // test.
            for (size_t i = 0; i < n; i++)
                KVX_FREE(v.val.array.lparray[i]);
            delete[] v.val.array.lparray;
        }
        break;
    case xltypeRef:
        if (disown(v.val.mref.lpmref))
            delete[] (char *)v.val.mref.lpmref;
        break;
    default:
        // These types own no block, so the record keeps its value instead of becoming nil.
        return;
    }
    v = KVX_NIL(); // a second xlFree of the same record finds nothing to release
}

int KVX_OUTSTANDING(void)
{
    // Counts blocks, not results: an array of three texts made here counts as 4.
    return (int)g_owned.size();
}

WORD KVX_TYPE(const XLOPER *v)
{
    return v ? (WORD)(v->xltype & XLTYPE_MASK) : (WORD)xltypeMissing;
}

std::string KVX_TEXT(const XLOPER *v)
{
    if (KVX_TYPE(v) != xltypeStr || !v->val.str)
        return std::string();
    // The length byte is read as unsigned, since 200 would be negative in a signed char.
    return std::string(v->val.str + 1, (unsigned char)v->val.str[0]);
}

bool KVX_IS_MISSING(const XLOPER *v)
{
    WORD t = KVX_TYPE(v);
    // Nil counts as missing too, so a blank cell's value is treated like an argument left out.
    return t == xltypeMissing || t == xltypeNil;
}

bool KVX_NUMBER(const XLOPER *v, double &out)
{
    switch (KVX_TYPE(v)) {
    case xltypeNum:
        out = v->val.num;
        return true;
    case xltypeInt:
        out = v->val.w;
        return true;
    case xltypeBool:
        out = v->val.xbool ? 1 : 0;
        return true;
    // Text is not converted, and out keeps its former value on failure.
    default:
        return false;
    }
}

bool KVX_AREAS(const XLOPER *v, DWORD current_sheet, DWORD &sheet, std::vector<XLREF> &areas)
{
    // Cleared before the type is known, so areas is empty after a failure too, while sheet is left
    // untouched.
    areas.clear();
    switch (KVX_TYPE(v)) {
    case xltypeSRef:
        sheet = current_sheet;
        areas.push_back(v->val.sref.ref);
        return true;
    case xltypeRef:
        sheet = v->val.mref.idSheet;
        if (v->val.mref.lpmref)
            for (WORD i = 0; i < v->val.mref.lpmref->count; i++)
                areas.push_back(v->val.mref.lpmref->reftbl[i]);
        return true;
    default:
        return false;
    }
}
