// macrofix — kvhost in-process with the real add-in loaded, a worksheet to put cells on, and
// short ways to build argument values and read the boxes shown.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kvhostfix.h"

namespace macrotest {

using kvhostfix::num;
using kvhostfix::Text;

// A reference argument of one or more areas (1-based rows and columns) on one sheet.
struct Ref {
    std::vector<char> block;
    XLOPER x{};
    Ref(DWORD sheet, std::vector<XLREF> areas) : block(XLMREF_SIZE(areas.size()))
    {
        LPXLMREF m = (LPXLMREF)block.data();
        m->count = (WORD)areas.size();
        for (size_t i = 0; i < areas.size(); i++)
            m->reftbl[i] = areas[i];
        x.xltype = xltypeRef;
        x.val.mref.lpmref = m;
        x.val.mref.idSheet = sheet;
    }
    Ref(const Ref &) = delete;
};
inline XLREF area(int r1, int c1, int r2, int c2)
{
    return XLREF{(WORD)(r1 - 1), (WORD)(r2 - 1), (BYTE)(c1 - 1), (BYTE)(c2 - 1)};
}

inline XLOPER boolean(bool b)
{
    XLOPER x{};
    x.xltype = xltypeBool;
    x.val.xbool = b ? 1 : 0;
    return x;
}
inline XLOPER missing()
{
    XLOPER x{};
    x.xltype = xltypeMissing;
    return x;
}

class Macros : public kvhostfix::AddinHost {
protected:
    Macros() : AddinHost("kvmacros") {}
};

} // namespace macrotest
