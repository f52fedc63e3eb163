// sheetcache — the data cache read from a real workbook: kvhost's services in process, one
// single-sheet workbook "DATA.XLS" typed into as a user would, the Excel call bridge up, and an
// Expert shape (inputs, outputs) for the cache's column rules.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "addin/framewrk.h"
#include "addin/globals.h"
#include "cache/id3.h"
#include "common/heapcheck.h"
#include "engine/kvfile.h"
#include "host/addin.h"
#include "host/hostctx.h"
#include "host/services.h"
#include "host/workbook.h"
#include "host/xlvalue.h"
#include "kvaux/kvaux.h"
#include "resources/kvstrings.h"
#include "sheet/lch.h"
#include "util/kvlang.h"

namespace cachetest {

// Base for tests that build a cache: SetUp brings the host up from nothing, a test types cells and
// calls build, and TearDown frees what the members still hold. The settings are globals that
// outlive a test, so each one a test relies on has to be set again in SetUp.
class SheetCache : public ::testing::Test {
protected:
    std::filesystem::path root;
    KvSheet *sheet = nullptr;
    // Handles filled by build and freed in TearDown when not 0; a test that frees one early must
    // set it back to 0.
    HGLOBAL cache = 0, unseen = 0;
    uint16_t rows = 0, columns = 0, unseen_rows = 0, unseen_columns = 0;

    void SetUp() override
    {
        KVWS_RESET();
        KVHOST() = KvHostState();
        // Process id and test name together keep tests running at the same time out of each
        // other's directories.
        root = std::filesystem::temp_directory_path() /
               ("kvcache-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run that ended abruptly may have left under the same name.
        std::filesystem::remove_all(root);
        std::string error;
        ASSERT_TRUE(KVHOST_SETUP(root.string(), error)) << error;
        KvBook *book = KVWS_NEW_BOOK("DATA.XLS", true, KV_WORKSHEET);
        // A borrowed pointer: the book owns the sheet, so it is not to be used after KVWS_RESET.
        sheet = book->sheets[0].get();
        strcpy(ORIGINALPATH, "C:\\KESTROVA\\");
        EXCELVERSION = 5;
        TYPE_OF_CALLER = 2;
        KV_ENGLISH_SPECIFICS(&INTERNATIONAL_STRUCT);
        KVAUX_SET_MESSAGE_SOURCE(KV_LOADSTRING);
        ASSERT_EQ(INITFRAMEWORK(), 1);
        G_ALGOSTRUCT.low_scale = -1.0f, G_ALGOSTRUCT.high_scale = 1.0f;
        shape(2, 1);
        G_TRAINPARSTRUCT.use_unseen = 0;
        G_MINMAX_IS_BOUNDED = 1;
        memset(&TRAINRECALL, 0, sizeof TRAINRECALL);
        G_TRAINPARSTRUCT.train_file[0] = G_TRAINPARSTRUCT.train_ranges[0] = 0;
        memset(&CURRENTRECALL, 0, sizeof CURRENTRECALL);
        // Anything logged during setup is dropped, so the first call of boxes reports only what
        // the test caused.
        KVUI_BATCH().log.clear();
    }
    void TearDown() override
    {
        if (cache)
            GlobalFree(cache);
        if (unseen)
            GlobalFree(unseen);
        // The min/max table is a global and not a member, but it is released here too so that no
        // test inherits it.
        FREEMINMAX(&MINMAX_HANDLE);
        CLOSEFRAMEWRK();
        KVWS_RESET();
        std::filesystem::remove_all(root);
    }
    static void shape(int inputs, int outputs)
    {
        // One hidden layer of 3 nodes between the two: entry 0 is the inputs, entry 1 the hidden
        // layer, entry 2 the outputs.
        G_NETSIZES_STRUCT.hidden_layers = 1;
        G_NETSIZES_STRUCT.layer_nodes[0] = (uint16_t)inputs;
        G_NETSIZES_STRUCT.layer_nodes[1] = 3;
        G_NETSIZES_STRUCT.layer_nodes[2] = (uint16_t)outputs;
    }
    // Types into a cell (1-based), as a user would.
    void put(int row, int col, const std::string &text)
    {
        std::string error;
        // A failed assertion here returns from put only; the calling test carries on.
        ASSERT_TRUE(KVCTX_ENTER(*sheet, row - 1, col - 1, text, error)) << error;
    }
    void put(int row, int col, double value)
    {
        char text[64];
        // Nine significant digits are enough for a float to survive the trip through text
        // unchanged.
        snprintf(text, sizeof text, "%.9g", value);
        put(row, col, std::string(text));
    }
    double number_at(int row, int col)
    {
        XLOPER v = KVCELL_VALUE(*sheet, row - 1, col - 1);
        // Text, blanks and errors all give NaN, so a test for NaN means "no number here", not
        // "empty".
        return v.xltype == xltypeNum ? v.val.num : NAN;
    }
    bool blank_at(int row, int col) { return KVCELL_VALUE(*sheet, row - 1, col - 1).xltype == xltypeNil; }
    // A mode-0 build of the training ranges of DATA.XLS (with the unseen ranges when given).
    int16_t build(const char *ranges, int16_t mode = 0, const char *unseen_ranges = nullptr)
    {
        // The unseen settings stay in force until the next SetUp, so a later build in the same
        // test without unseen ranges still runs with use_unseen at 1.
        if (unseen_ranges) {
            strcpy(TRAINRECALL.data_file, "DATA.XLS");
            strcpy(TRAINRECALL.data_ranges, unseen_ranges);
            G_TRAINPARSTRUCT.use_unseen = 1;
        }
        if (mode == 0) { // where the add-in keeps the training data; the scr array reads it
            strcpy(G_TRAINPARSTRUCT.train_file, "DATA.XLS");
            snprintf(G_TRAINPARSTRUCT.train_ranges, sizeof G_TRAINPARSTRUCT.train_ranges, "%s", ranges);
        }
        // Without unseen ranges the file, the ranges and the handle are all passed as null, and
        // unseen stays 0.
        return BUILD_CACHE("DATA.XLS", ranges, &rows, &columns, mode, &cache, unseen_ranges ? "DATA.XLS" : nullptr,
                           unseen_ranges, &unseen_rows, &unseen_columns, unseen_ranges ? &unseen : nullptr);
    }
    // Returns a copy, so the block is unlocked again before the test looks at the values. The
    // length comes from the size of the block, not from rows times columns; a block that cannot be
    // locked gives an empty vector.
    std::vector<float> cells(HGLOBAL h)
    {
        std::vector<float> out;
        const float *p = (const float *)GlobalLock(h);
        if (!p)
            return out;
        out.assign(p, p + GlobalSize(h) / sizeof(float));
        GlobalUnlock(h);
        return out;
    }
    // The min/max entry of cache column c: "N:<value>", "T:<text>", "B" or "O".
    std::string minmax_entry(uint16_t index)
    {
        const TRI_TYPE_CELL *t = (const TRI_TYPE_CELL *)GlobalLock(MINMAX_HANDLE);
        if (!t)
            return "<none>";
        // Copies the entry only; the block it refers to still belongs to the table and is just
        // locked for reading below. A number 0.5 comes out as "N:0.5".
        TRI_TYPE_CELL e = t[index];
        GlobalUnlock(MINMAX_HANDLE);
        std::string out;
        if (e.kind == TRI_NUMBER) {
            char b[40];
            snprintf(b, sizeof b, "N:%g", *(const float *)GlobalLock(e.block));
            GlobalUnlock(e.block);
            out = b;
        } else if (e.kind == TRI_TEXT) {
            out = std::string("T:") + (const char *)GlobalLock(e.block);
            GlobalUnlock(e.block);
        } else {
            out = e.kind == TRI_BLANK ? "B" : "O";
        }
        return out;
    }
    // The message boxes and questions shown since the last call, one a line.
    std::string boxes()
    {
        std::string s;
        for (const KvUiEvent &e : KVUI_BATCH().log)
            if (e.kind == "box")
                s += e.text + "\n";
        // Emptying the log makes each call report new boxes only, and a bare call serves to
        // discard them.
        KVUI_BATCH().log.clear();
        return s;
    }
    // The framework's pool counts as one block while it exists, so it is taken off to leave the
    // blocks the tests care about.
    static int live_blocks() { return KVHEAP_LIVE_BLOCKS() - (KVFRAMEWRK_POOL_SIZE() ? 1 : 0); }
};

} // namespace cachetest
