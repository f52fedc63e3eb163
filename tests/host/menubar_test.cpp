// Bars, menus and commands as real state: GET.BAR, ADD.BAR, ADD.MENU, ADD.COMMAND,
// DELETE.MENU, DELETE.COMMAND, ENABLE/CHECK/RENAME.COMMAND, SHOW.BAR, DELETE.BAR.
#include "hosttest.h"

using namespace hosttest;

namespace {
// Drives the menu functions through the Excel4v entry point and then looks at both the returned
// values and the host's own bar records. The helpers check only the return code of a call; a
// refusal inside a successful call arrives as an error value, which the tests look at themselves.
class Menus : public HostTest {
protected:
    // rows x 5 texts as a multi; freed by the test with KVX_FREE.
    XLOPER table(std::vector<std::vector<std::string>> rows)
    {
        // The array is stored row by row, five cells to a row, so row 1, column 2 is element 7.
        // Short rows are filled up with empty texts: {"-"} becomes "-" and four empty cells.
        XLOPER m = KVX_MULTI((WORD)rows.size(), 5);
        for (size_t r = 0; r < rows.size(); r++)
            for (size_t c = 0; c < 5; c++)
                m.val.array.lparray[r * 5 + c] = KVX_STR(c < rows[r].size() ? rows[r][c] : "");
        return m;
    }
    // Returns the position the host gave the menu, or -1 when the result is not a number. Without
    // a position the argument is left out altogether, and the menu goes to the right end of the
    // bar.
    double add_menu(double bar, std::vector<std::vector<std::string>> rows, const XLOPER *position = nullptr)
    {
        // The copy of t in args shares its array with t, so the table may be freed only after the
        // call, and only once.
        XLOPER t = table(rows), r;
        std::vector<XLOPER> args = {num(bar), t};
        if (position)
            args.push_back(*position);
        EXPECT_EQ(xl(xlfAddMenu, &r, args), xlretSuccess);
        KVX_FREE(t);
        return r.xltype == xltypeNum ? r.val.num : -1;
    }
    // A text result belongs to the host's allocator and must go to KVX_FREE, or the count checked
    // in TearDown no longer matches.
    XLOPER get_bar(double bar, XLOPER menu, XLOPER command)
    {
        XLOPER r;
        EXPECT_EQ(xl(xlfGetBar, &r, {num(bar), menu, command}), xlretSuccess);
        return r;
    }
};

// The first row describes the menu itself, with its text in column 0 and its status text in column
// 3. Each later row is a command, with its macro in column 1.
const std::vector<std::vector<std::string>> k_kestrova = {
    {"&Kestrova", "", "", "Get The Patterns Behind Your Data", ""},
    {"&Kestrova Menu...", "MenuSwitch", "", "Switch To Kestrova Menu", ""},
    {"&Close Kestrova", "MenuExit", "", "Close Kestrova", ""},
};

TEST_F(Menus, MenuAtPositionNineGoesBeforeHelpAndIsFoundWithoutItsAccessKey)
{
    XLOPER nine = num(9);
    EXPECT_EQ(get_bar(1, Text("Kestrova").x, num(0)).xltype, xltypeErr);
    // Position 9 was that of Help, the last of nine built-in menus. The new menu takes it and Help
    // moves to 10, which is index 9 in the zero-based menus list.
    EXPECT_EQ(add_menu(1, k_kestrova, &nine), 9);
    const KvBar &bar = *KVBAR_FIND(1);
    ASSERT_EQ(bar.menus.size(), 10u);
    EXPECT_EQ(bar.menus[8].text, "&Kestrova");
    EXPECT_EQ(bar.menus[9].text, "&Help");
    // The number field holds the expected value of a numeric result or the expected code of an
    // error result. It is not looked at when text is set.
    struct Case {
        XLOPER menu, command;
        WORD type;
        double number;
        const char *text;
    };
    // The cases copy only the XLOPERs, and a text XLOPER refers to its characters by pointer, so
    // these objects are named to outlive the loop. The lower-case command text checks that letter
    // case does not matter.
    Text kv("Kestrova"), amp("&Kestrova"), close_cmd("&close kestrova"), nothing("Nothing");
    const Case cases[] = {
        {kv.x, num(0), xltypeNum, 9, nullptr},          // the menu's position by its name
        {amp.x, num(0), xltypeNum, 9, nullptr},
        {num(9), num(0), xltypeStr, 0, "&Kestrova"},     // its name by its position
        {kv.x, close_cmd.x, xltypeNum, 2, nullptr},     // a command's position by its text
        {kv.x, num(1), xltypeStr, 0, "&Kestrova Menu..."},
        {kv.x, nothing.x, xltypeErr, xlerrNA, nullptr},
        {nothing.x, num(0), xltypeErr, xlerrNA, nullptr},
    };
    for (const Case &c : cases) {
        XLOPER r = get_bar(1, c.menu, c.command);
        ASSERT_EQ(r.xltype, c.type);
        if (c.text)
            EXPECT_EQ(KVX_TEXT(&r), c.text);
        else if (c.type == xltypeErr)
            EXPECT_EQ(r.val.err, c.number);
        else
            EXPECT_EQ(r.val.num, c.number);
        KVX_FREE(r);
    }
}

TEST_F(Menus, CustomBarsGetFreshIdsAndMenusGoLeftToRight)
{
    XLOPER a, b;
    ASSERT_EQ(xl(xlfAddBar, &a, {}), xlretSuccess);
    ASSERT_EQ(xl(xlfAddBar, &b, {}), xlretSuccess);
    ASSERT_EQ(a.xltype, xltypeNum);
    EXPECT_NE(a.val.num, b.val.num);
    EXPECT_GT(a.val.num, 10); // never one of the built-in bar numbers
    // No position is given here, so the menus are numbered in the order they are added: 1, then 2.
    EXPECT_EQ(add_menu(a.val.num, {{"&File", "", "", "Files", ""}, {"&New Expert...", "MenuNew"}}), 1);
    EXPECT_EQ(add_menu(a.val.num, {{"E&xpert", "", "", "Teach", ""}, {"&Train Expert...", "MenuTrain"}}), 2);
    // This reference is read only before the bar is deleted further down.
    const KvBar &bar = *KVBAR_FIND((int)a.val.num);
    ASSERT_EQ(bar.menus.size(), 2u);
    EXPECT_EQ(bar.menus[1].commands[0].macro, "MenuTrain");
    EXPECT_EQ(bar.menus[0].status, "Files");
    // A bar shown cannot be deleted; once another is shown it can, and is gone.
    XLOPER r;
    ASSERT_EQ(xl(xlfShowBar, &r, {a}), xlretSuccess);
    EXPECT_EQ(KVBARS().shown, (int)a.val.num);
    // The call itself succeeds even when the bar may not be deleted; the refusal shows only in the
    // type of the result, an error instead of a logical.
    ASSERT_EQ(xl(xlfDeleteBar, &r, {a}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    ASSERT_EQ(xl(xlfShowBar, &r, {}), xlretSuccess);
    EXPECT_EQ(KVBARS().shown, 1); // the bar of the active document, a worksheet
    ASSERT_EQ(xl(xlfDeleteBar, &r, {a}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeBool);
    EXPECT_EQ(KVBAR_FIND((int)a.val.num), nullptr);
    ASSERT_EQ(xl(xlfShowBar, &r, {a}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    // Built-in bars are never deleted.
    ASSERT_EQ(xl(xlfDeleteBar, &r, {num(1)}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    EXPECT_NE(KVBAR_FIND(1), nullptr);
    // With no document open the default bar is the no-document bar.
    KVWS_RESET();
    ASSERT_EQ(xl(xlfShowBar, &r, {}), xlretSuccess);
    EXPECT_EQ(KVBARS().shown, 3);
}

TEST_F(Menus, CommandsAreAddedDeletedEnabledCheckedAndRenamed)
{
    XLOPER bar;
    ASSERT_EQ(xl(xlfAddBar, &bar, {}), xlretSuccess);
    // The separator counts as a command, so the positions are Train 1, Continue 2, separator 3,
    // Ask 4 and Enable 5.
    add_menu(bar.val.num, {{"E&xpert"}, {"&Train Expert...", "MenuTrain"}, {"&Continue", "MenuCacheTrain"},
                           {"-"}, {"&Ask Expert...", "MenuAsk"}, {"&Enable Ask Link", "MenuLinkOn"}});
    Text expert("E&xpert");
    XLOPER r;
    // Toggling the ask link the way the add-in does: delete one entry, add the other at 5.
    for (int round = 0; round < 2; round++) {
        // The text given has a leading space that the stored command lacks, and it must still be
        // found.
        ASSERT_EQ(xl(xlfDeleteCommand, &r, {bar, expert.x, Text(" &Enable Ask Link").x}), xlretSuccess);
        EXPECT_EQ(r.xltype, xltypeBool);
        XLOPER t = table({{"D&isable Ask Link", "MenuLinkOff", "", "Does Not Respond", ""}});
        // The deletion left four commands, so position 5 is one past the end and the new command
        // becomes the last.
        ASSERT_EQ(xl(xlfAddCommand, &r, {bar, expert.x, t, num(5)}), xlretSuccess);
        EXPECT_EQ(r.val.num, 5);
        KVX_FREE(t);
        ASSERT_EQ(xl(xlfDeleteCommand, &r, {bar, expert.x, Text(" D&isable Ask Link").x}), xlretSuccess);
        t = table({{"&Enable Ask Link", "MenuLinkOn", "", "Answer Updates", ""}});
        ASSERT_EQ(xl(xlfAddCommand, &r, {bar, expert.x, t, num(5)}), xlretSuccess);
        KVX_FREE(t);
    }
    // The reference stays in use to the end of the test and shows each later change. No menu or
    // bar is added or removed meanwhile, only commands of this menu.
    const KvMenu &m = KVBAR_FIND((int)bar.val.num)->menus[0];
    ASSERT_EQ(m.commands.size(), 5u);
    EXPECT_EQ(m.commands[4].text, "&Enable Ask Link");
    EXPECT_EQ(m.commands[4].status, "Answer Updates");
    // Deleting what is not there is an error value, and changes nothing.
    ASSERT_EQ(xl(xlfDeleteCommand, &r, {bar, expert.x, Text("D&isable Ask Link").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    EXPECT_EQ(m.commands.size(), 5u);
    // Enabled and checked state, by position and by text; command 0 is the menu itself.
    ASSERT_EQ(xl(xlfEnableCommand, &r, {bar, expert.x, num(1), KVX_BOOL(false)}), xlretSuccess);
    ASSERT_EQ(xl(xlfCheckCommand, &r, {bar, expert.x, Text("&Ask Expert...").x, KVX_BOOL(true)}), xlretSuccess);
    ASSERT_EQ(xl(xlfEnableCommand, &r, {bar, expert.x, num(0), KVX_BOOL(false)}), xlretSuccess);
    ASSERT_EQ(xl(xlfRenameCommand, &r, {bar, expert.x, num(2), Text("&Go On").x}), xlretSuccess);
    // Positions count from 1 and the list from 0: position 1 is commands[0], and Ask Expert at
    // position 4 is commands[3].
    EXPECT_FALSE(m.commands[0].enabled);
    EXPECT_TRUE(m.commands[3].checked);
    EXPECT_FALSE(m.enabled);
    EXPECT_EQ(m.commands[1].text, "&Go On");
    // A command added by text position goes before that command.
    XLOPER t = table({{"&Reset Counter", "MenuReset"}});
    ASSERT_EQ(xl(xlfAddCommand, &r, {bar, expert.x, t, Text("&Go On").x}), xlretSuccess);
    KVX_FREE(t);
    // The new command takes position 2 from Go On, which moves to 3.
    EXPECT_EQ(r.val.num, 2);
    EXPECT_EQ(m.commands[1].text, "&Reset Counter");
}

TEST_F(Menus, DeletedMenusGoAndBuiltInOnesComeBack)
{
    XLOPER nine = num(9), r;
    add_menu(1, k_kestrova, &nine);
    ASSERT_EQ(xl(xlfDeleteMenu, &r, {num(1), Text("Kestrova").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeBool);
    // The first deletion named the menu without its access key. This one uses the exact stored
    // text, so the error shows that the menu is gone and not that the spelling failed to match.
    ASSERT_EQ(xl(xlfDeleteMenu, &r, {num(1), Text("&Kestrova").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    EXPECT_EQ(KVBAR_FIND(1)->menus.size(), 9u);
    ASSERT_EQ(xl(xlfDeleteMenu, &r, {num(1), Text("&Data").x}), xlretSuccess);
    // A plain name in place of a table asks for a built-in menu. It comes back with its stored
    // text, access key included, and with its commands, though the caller gave neither.
    ASSERT_EQ(xl(xlfAddMenu, &r, {num(1), Text("Data").x, num(7)}), xlretSuccess);
    EXPECT_EQ(r.val.num, 7);
    EXPECT_EQ(KVBAR_FIND(1)->menus[6].text, "&Data");
    EXPECT_FALSE(KVBAR_FIND(1)->menus[6].commands.empty());
}

TEST_F(Menus, ListingShowsWhatAnAddInBuilt)
{
    XLOPER nine = num(9), bar, r;
    add_menu(1, k_kestrova, &nine);
    ASSERT_EQ(xl(xlfAddBar, &bar, {}), xlretSuccess);
    add_menu(bar.val.num, {{"&Best Net", "", "", "Try", ""}, {"&Start", "MenuStartTnt", "", "Go", ""}, {"-"}});
    // The command is named by position and the menu by text; the mark must appear as "checked"
    // after "enabled" in the listing.
    ASSERT_EQ(xl(xlfCheckCommand, &r, {bar, Text("&Best Net").x, num(1), KVX_BOOL(true)}), xlretSuccess);
    std::string listing = KVBARS_LISTING();
    const char *expected_bar1 =
        "bar 1 (Worksheet and macro sheet, shown)\n"
        "  menus: &File | &Edit | &View | &Insert | F&ormat | &Tools | &Data | &Window | &Kestrova | &Help\n"
        "  menu 9 \"&Kestrova\" status \"Get The Patterns Behind Your Data\"\n"
        "    1. \"&Kestrova Menu...\" -> MenuSwitch status \"Switch To Kestrova Menu\" enabled\n"
        "    2. \"&Close Kestrova\" -> MenuExit status \"Close Kestrova\" enabled\n";
    // Only the start is compared, because the listing goes on with other bars. Bar 1 must
    // therefore be listed first.
    EXPECT_EQ(listing.substr(0, strlen(expected_bar1)), expected_bar1);
    // The number 30 depends on the fresh state made in SetUp, where this is the first custom bar.
    // A separator takes a number in the listing but shows no macro, status or state.
    const char *expected_custom = "bar 30 (Custom)\n"
                                  "  menus: &Best Net\n"
                                  "  menu 1 \"&Best Net\" status \"Try\"\n"
                                  "    1. \"&Start\" -> MenuStartTnt status \"Go\" enabled checked\n"
                                  "    2. -\n";
    EXPECT_NE(listing.find(expected_custom), std::string::npos) << listing;
}
} // namespace
