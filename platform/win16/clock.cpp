// clock — milliseconds since the process started, with a frozen clock for tests.
#include "win16.h"

#include <chrono>

namespace {

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();
DWORD g_frozen = 0; // non-zero: the clock reads this
DWORD g_skew = 0;   // added to the real clock by KVCLOCK_ADVANCE while not frozen

} // namespace

extern "C" DWORD GetTickCount(void)
{
    if (g_frozen)
        return g_frozen;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    // Wraps after 49.7 days, as the Windows counter does.
    return static_cast<DWORD>(ms.count()) + g_skew;
}

extern "C" DWORD GetCurrentTime(void)
{
    return GetTickCount();
}

extern "C" void KVCLOCK_FREEZE(DWORD ms)
{
    g_frozen = ms;
    if (!ms)
        g_skew = 0;
}

extern "C" void KVCLOCK_ADVANCE(DWORD ms)
{
    if (g_frozen) {
        g_frozen += ms;
        if (!g_frozen) // wrapped onto the "not frozen" value; stay frozen
            g_frozen = 1;
    } else {
        g_skew += ms;
    }
}
