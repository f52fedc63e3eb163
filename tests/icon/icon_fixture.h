// icon_fixture — an Excel main window and the add-in's icon made the way start-up makes it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/heapcheck.h"
#include "kvaux/kvaux.h"

namespace icontest {

inline LRESULT excel_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// The cursor's show count (shown while >= 0), asked without changing it.
inline int cursor_count()
{
    int shown = ShowCursor(TRUE);
    ShowCursor(FALSE);
    return shown - 1;
}

inline std::string item_text(HWND dialog, int id)
{
    char text[256];
    GetDlgItemText(dialog, id, text, sizeof text);
    return text;
}

inline std::string shown_text(HWND dialog, int id)
{
    char text[256] = "";
    KVCTL_SHOWN_TEXT(GetDlgItem(dialog, id), text, sizeof text);
    return text;
}

class IconTest : public ::testing::Test {
protected:
    HWND excel = 0;
    HWND icon = 0;

    void SetUp() override
    {
        excel = KVWIN_CREATE("XLMAIN", excel_proc, 0);
        ASSERT_NE(excel, 0);
        INFORMKVAUXOFSPECIFICS(0);
        // The recorded dialog outlives a test; window handles start again after the reset.
        SET_CURRENT_HDLG(0);
    }
    // Start-up's order: the window, not training, hidden.
    void open_icon()
    {
        ASSERT_EQ(MAKEICONWIN(excel, 0x1234, &icon), 1);
        ASSERT_NE(icon, 0);
        TELL_ICON_NOT_TRAINING();
        SHOWICON(0);
    }
    void TearDown() override
    {
        // The module keeps its windows across tests; the next test's reset would orphan them.
        DESTROYICONWIN();
        SHOWWAITMSG(nullptr);
        DestroyWindow(excel);
    }
};

} // namespace icontest
