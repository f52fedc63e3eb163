// Forwards the add-in's Excel calls to the registered host.
#include "xlcall.h"

#include <cstdarg>

namespace {
// Passes each accepted call to one replaceable host; the variadic form packs its arguments into an
// array and then takes the same path.
XLCALL_HOST_FN g_host = nullptr; // the host answering Excel4v, or null
}

extern "C" XLCALL_HOST_FN XLCALL_SET_HOST(XLCALL_HOST_FN host)
{
    XLCALL_HOST_FN old = g_host;
    g_host = host;
    return old;
}

extern "C" int Excel4v(int xlfn, LPXLOPER result, int count, LPXLOPER *args)
{
    if (!g_host)
        return xlretFailed;
    if (count < 0 || count > 30)
        return xlretInvCount;
    return g_host(xlfn, result, count, args);
}

extern "C" int Excel4(int xlfn, LPXLOPER result, int count, ...)
{
    // Checked before reading, as args holds only 30 entries and the check in Excel4v would come
    // too late.
    if (count < 0 || count > 30)
        return xlretInvCount;
    LPXLOPER args[30];
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; i++)
        args[i] = va_arg(ap, LPXLOPER);
    va_end(ap);
    return Excel4v(xlfn, result, count, args);
}
