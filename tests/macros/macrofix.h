// macrofix — kvhost in-process with the real add-in loaded, a worksheet to put cells on, and
// short ways to build argument values and read the boxes shown.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/heapcheck.h"
#include "host/addin.h"
#include "host/hostctx.h"
#include "host/menubar.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/workbook.h"
#include "host/xlvalue.h"
#include "platform/win16/uisink.h"

namespace macrotest {

// A text argument whose storage lives as long as the object.
struct Text {
    std::string buf;
    XLOPER x{};
    explicit Text(const std::string &s) : buf(1, (char)s.size())
    {
        buf += s;
        x.xltype = xltypeStr;
        x.val.str = buf.data();
    }
    Text(const Text &o) : Text(o.buf.substr(1)) {}
    LPXLOPER operator&() { return &x; }
};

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

inline XLOPER num(double d)
{
    XLOPER x{};
    x.xltype = xltypeNum;
    x.val.num = d;
    return x;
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

class Macros : public ::testing::Test {
protected:
    std::filesystem::path root;
    KvBook *book = nullptr;
    KvSheet *sheet = nullptr;
    void SetUp() override
    {
        KVADDIN_UNLOAD();
        KVBARS_RESET();
        KVREG_RESET();
        KVWS_RESET();
        unsigned hwnd = KVHOST().main_hwnd;
        KVHOST() = KvHostState();
        KVHOST().main_hwnd = hwnd;
        root = std::filesystem::temp_directory_path() /
               ("kvmacros-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::string error;
        ASSERT_TRUE(KVHOST_SETUP(root.string(), error)) << error;
        book = KVWS_NEW_BOOK("DATA.XLS", true, KV_WORKSHEET);
        sheet = book->sheets[0].get();
        int opened = 0;
        ASSERT_TRUE(KVADDIN_LOAD(std::string(KV_BIN_DIR) + "/libkestrova.so", error, &opened)) << error;
        ASSERT_EQ(opened, 1);
        KVUI_BATCH().log.clear();
    }
    void TearDown() override
    {
        KVADDIN_UNLOAD();
        KVREG_RESET();
        KVWS_RESET();
        std::filesystem::remove_all(root);
    }
    // Types into a cell of the data sheet (1-based), as a user would.
    void put(int row, int col, const std::string &text)
    {
        std::string error;
        ASSERT_TRUE(KVCTX_ENTER(*sheet, row - 1, col - 1, text, error)) << error;
    }
    // The texts of the message boxes shown since the last call, one a line.
    std::string boxes()
    {
        std::string s;
        for (const KvUiEvent &e : KVUI_BATCH().log)
            if (e.kind == "box")
                s += "[" + e.title + "] " + e.text + "\n";
        KVUI_BATCH().log.clear();
        return s;
    }
};

} // namespace macrotest
