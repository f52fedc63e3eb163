// sheetfix — the worksheet layer's tests run against kvhost's real services, in process: each
// test gets a fresh workspace (C: mapped to its own folder, the add-in's directory
// C:\KESTROVA\, the start-up book "Book1"), English settings and the Excel call bridge up.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "common/kvhostfix.h"
#include "kvaux/kvaux.h"
#include "sheet/lch.h"
#include "sheet/port.h"
#include "util/kvlang.h"

namespace sheettest {

// A length-prefixed copy of a text, as Excel takes it.
inline std::string counted(const std::string &text)
{
    return std::string(1, (char)text.size()) + text;
}

// The boxes shown so far, one "[title] text" a line.
inline std::string boxes()
{
    return kvhostfix::box_lines(false);
}

class SheetHost : public kvhostfix::BridgeHost {
protected:
    SheetHost() : BridgeHost("kvsheet") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BridgeHost::SetUp());
        std::filesystem::create_directories(root / "WORK");
        EXCELVERSION = 5;
        TYPE_OF_CALLER = 1;
        START_NEW_WORKFILE_COUNT = 0;
    }

    // Copies a fixture of tests/sheet/fixtures into C:\WORK\ and opens it as a user would.
    void open_fixture(const std::string &name)
    {
        std::filesystem::copy_file(std::string(KV_SOURCE_DIR) + "/tests/sheet/fixtures/" + name, root / "WORK" / name);
        ASSERT_EQ(OPEN_WORKSHEET_FILE(("C:\\WORK\\" + name).c_str()), 1) << boxes();
    }

    static std::string boxes() { return sheettest::boxes(); }
    static void clear_boxes() { KVUI_BATCH().log.clear(); }
    // Heap blocks live besides the bridge's own pool (held from INITFRAMEWORK to CLOSEFRAMEWRK).
    static int live_blocks() { return KVHEAP_LIVE_BLOCKS() - (KVFRAMEWRK_POOL_SIZE() ? 1 : 0); }

    // A cell of the open document `file` as the host holds it.
    static const KvCell *host_cell(const std::string &file, int row, int col)
    {
        KvSheet *s = KVWS_FIND_SHEET(file);
        return s ? KVCELL_GET(*s, row - 1, col - 1) : nullptr;
    }
    static std::string host_text(const std::string &file, int row, int col)
    {
        const KvCell *c = host_cell(file, row, col);
        if (!c)
            return "<none>";
        if (c->type == xltypeStr)
            return "'" + c->text + "'";
        if (c->type == xltypeNum) {
            char b[40];
            snprintf(b, sizeof b, "%g", c->num);
            return b;
        }
        if (c->type == xltypeNil)
            return "<blank>";
        return "<other>";
    }
};

} // namespace sheettest
