// sheetsvc — services over the workbook model: names, documents, cells.
#include "host/registry.h"
#include "host/services.h"
#include "host/valuetext.h"
#include "host/workbook.h"
#include "host/xlvalue.h"

namespace {
int svc_set_name(KvCall &c)
{
    std::string name;
    if (!KVARG_TEXT(c.arg(0), name) || KVTEXT_TRIM(name).empty()) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    if (c.missing(1)) {
        // No value deletes the name: a name registration made, else a name of the active book.
        if (!KVREG_DELETE_NAME(name))
            if (KvBook *b = KVWS_ACTIVE_BOOK())
                std::erase_if(b->names, [&](const KvName &n) { return KVTEXT_SAME(n.name, name); });
        c.result = KVX_BOOL(true);
        return xlretSuccess;
    }
    KvBook *b = KVWS_ACTIVE_BOOK();
    if (!b) {
        c.result = KVX_ERR(xlerrValue);
        return xlretSuccess;
    }
    KvName n;
    n.name = name;
    const XLOPER *v = c.arg(1);
    DWORD sheet = 0;
    KvSheet *active = KVWS_ACTIVE_SHEET();
    if (KVX_AREAS(v, active ? active->id : 0, sheet, n.areas))
        n.sheet = sheet;
    else {
        std::string t;
        if (KVX_TYPE(v) == xltypeStr)
            t = "=\"" + KVX_TEXT(v) + "\"";
        else if (KVARG_TEXT(v, t))
            t = "=" + t;
        n.refers_to = t;
    }
    std::erase_if(b->names, [&](const KvName &x) { return KVTEXT_SAME(x.name, name); });
    b->names.push_back(n);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}
} // namespace

void KVHOST_ADD_SHEET_SERVICES(void)
{
    KVHOST_ADD_SERVICE(xlfSetName, "SET.NAME", svc_set_name, 1, 2);
}
