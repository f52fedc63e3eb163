// The add-in's life in Excel: start-up, registration, duplicate load, close, Add-in Manager.
#include <dlfcn.h>

#include "addin_fixture.h"
#include "addin/framewrk.h"

namespace {
using addintest::Addin;
using fakexl::Row;

// Checks the globals that start-up derives from Excel's answers. The add-in's own directory comes
// from the fake's file name, cut after the last backslash, while EXCELPATH keeps the fake's
// directory as it stands. Version "5.0" becomes 5, and r1c1 being false gives WAS_A1_MODE 1.
TEST_F(Addin, StartUpShowsNothingAndLeavesExcelClean)
{
    open();
    EXPECT_EQ(box_log(), "");
    EXPECT_EQ(FUNCTIONS_REGISTERED, 1);
    EXPECT_EQ(excel.outstanding(), 0);
    EXPECT_EQ(std::string(ORIGINALPATH), "C:\\KESTROVA\\");
    EXPECT_EQ(std::string(NETFILEPATH), "C:\\KESTROVA\\");
    EXPECT_EQ(std::string(EXCELPATH), "C:\\WORK");
    EXPECT_EQ(EXCELVERSION, 5);
    EXPECT_EQ(WAS_A1_MODE, 1);
    EXPECT_EQ(HLOTUSWND, excel.main_window);
    EXPECT_EQ(TRIALS_PER_CONFIG, 3);
    EXPECT_EQ(G_PRESENT, 0.5f);
    EXPECT_EQ(G_ALGOSTRUCT.lambda, 0.25f);
    EXPECT_EQ(G_KOHONEN_STRUCT.error_power, 1.0f);
    EXPECT_EQ(G_TNTSTRUCT.tnt_fresh, 1);
    // A counted string: one length byte, then one blank. Both sides are given a length of 2 so
    // that the length byte is compared too.
    EXPECT_EQ(std::string(GLOBALBLANKSTR, 2), std::string("\001 ", 2));
    EXPECT_EQ(KVFRAMEWRK_POOL_USED(), 0);
}

TEST_F(Addin, RegistersTheFiftyNineRowsWithTheirTexts)
{
    open();
    ASSERT_EQ(excel.registered.size(), 59u);
    // In a type text the first letter is the result and the rest are the arguments, so both
    // strings describe a procedure with 30 arguments, the most Excel passes. They must stay alive
    // while the table below points into them.
    const std::string R31(31, 'R'), AR30 = "A" + std::string(30, 'R');
    struct Expect {
        const char *proc, *type, *args, *macro, *category;
    };
    // A sample of the 59 rows. The letters can be checked against the argument names:
    // kv_accuracy_ask has eight letters, one result and seven arguments. Macro type "1" is a
    // worksheet function and "2" a command.
    const Expect rows[] = {
        {"MenuSwitch", "A", "", "2", "Kestrova Menu"},
        {"MenuSupport", "A", "", "2", "Kestrova Menu"},
        {"kv_array_ask", "RRR", "asktype_text,inputs_ref", "1", "Kestrova Function"},
        {"kv_accuracy_ask", "RRRRRRRR",
         "predict_ref,actual_ref,is_symbolic,tolerance,lowoutput,highoutput,answer_cell_ref", "2", "Kestrova Macro"},
        {"kv_ask", R31.c_str(), "format_text,ref,ref...", "2", "Kestrova Macro"},
        {"kv_opask", AR30.c_str(), "netname,format_text,ref,netname,format_text,ref...", "1",
         "Kestrova Function"},
        {"kv_set", "RCR", "item_text,value", "1", "Kestrova Function"},
        {"kv_get", "RCR", "item_text,cell_ref", "1", "Kestrova Function"},
        {"kv_move_badasks", "RRRRR", "input_ref,predict_output_ref,actual_output_ref,tolerance", "2", "Kestrova Macro"},
        {"kv_new", "RRRRRRRRRRRRR",
         "netname_text,password_text,inputs,outputs,direct_connections,size_hidden_layer1,size_hidden_layer2..."
         "size_hidden_layer7",
         "2", "Kestrova Macro"},
        {"kv_reserve_asks", "RRRR", "train_ref,rowpercent,bottom/random_text", "2", "Kestrova Macro"},
        {"kv_leaveout_chart", "R", "", "2", "Kestrova Macro"},
        {"kv_setup", "RRRR", "user_mode_text,quick_exit(TRUE/FALSE),task_switching(TRUE/FALSE)", "2",
         "Kestrova Macro"},
        {"kv_train", R31.c_str(), "cycles,outlier,stop_error,learn_rate,do_autolearn,do_autosave,ref1,ref2...", "2",
         "Kestrova Macro"},
        {"kv_train_unseen", R31.c_str(),
         "cycles,outlier,stop_error,learn_rate, do_autostop,do_autolearn,do_autosave,TrainRanges,UnseenRanges...", "2",
         "Kestrova Macro"},
        {"kv_repeat_ask", "A", "", "2", "Kestrova Macro"},
        {"kv_hotlink", "AR", "true/false", "2", "Kestrova Macro"},
        {"kv_sum", "AR", "range", "1", "Kestrova Function"},
    };
    for (const Expect &e : rows) {
        auto it = excel.registered.find(e.proc);
        ASSERT_NE(it, excel.registered.end()) << e.proc;
        const fakexl::Registered &r = it->second;
        EXPECT_EQ(r.module, "C:\\KESTROVA\\KESTROVA.XLL");
        EXPECT_EQ(r.type_text, e.type) << e.proc;
        EXPECT_EQ(r.function_text, e.proc);
        EXPECT_EQ(r.argument_text, e.args) << e.proc;
        EXPECT_EQ(r.macro_type, e.macro) << e.proc;
        EXPECT_EQ(r.category, e.category) << e.proc;
        EXPECT_EQ(r.shortcut, "");
    }
    // Every row's procedure is exported under its name in upper case.
    void *self = dlopen(nullptr, RTLD_NOW);
    // The handle from dlopen(nullptr) covers the test program itself, so the procedures must be
    // visible in its dynamic symbols.
    for (const REGISTER_ROW &row : REGISTRATION_TABLE) {
        // Table texts are counted strings. The cast keeps a length above 127 from turning
        // negative.
        std::string name(row.procedure + 1, (uint8_t)row.procedure[0]);
        for (char &c : name)
            c = (char)toupper((unsigned char)c);
        EXPECT_NE(dlsym(self, name.c_str()), nullptr) << name;
    }
    dlclose(self);
}

TEST_F(Addin, ARowThatCannotBeRegisteredIsReportedAndSkipped)
{
    // Each refusal gives two boxes, the bridge's explanation of the error value and then
    // start-up's own message with the function's number. Start-up goes on after the first, so the
    // second is reported too, and 59 - 2 = 57 rows are registered.
    excel.fail_register = {"MenuSave", "kv_sum"};
    open();
    EXPECT_EQ(excel.registered.size(), 57u);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "[Kestrova Error] Internal Error: Notify ZWK - Routine [xlAutoOpen] Called QELEXCEL(149) - "
                           "xltypeErr is xlerrValue",
                           "[Kestrova Message] Internal Error: Notify ZWK Function 7 Cant Be Registered",
                           "[Kestrova Error] Internal Error: Notify ZWK - Routine [xlAutoOpen] Called QELEXCEL(149) - "
                           "xltypeErr is xlerrValue",
                           "[Kestrova Message] Internal Error: Notify ZWK Function 58 Cant Be Registered"}));
}

TEST_F(Addin, StartUpWithoutThePoolStopsAtOnce)
{
    KVHEAP_FAIL_ALLOC_AT(1); // the pool is start-up's first block
    EXPECT_EQ(xlAutoOpen(), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "[Kestrova Error] Internal Programmer Error: Notify ZWK - InitFramewrk Allocation Failed"});
    EXPECT_TRUE(excel.registered.empty());
    EXPECT_EQ(fakexl::find_menu(1, "Kestrova"), nullptr);
    // The fake starts with bars 1 and 10, so two means that start-up stopped before adding its
    // own.
    EXPECT_EQ(excel.bars.size(), 2u);
    EXPECT_EQ(FUNCTIONS_REGISTERED, 0);
}

TEST_F(Addin, AMenuThatCannotBeBuiltIsReportedAndStartUpGoesOn)
{
    KVHEAP_FAIL_ALLOC_AT(2); // after the pool, the block of the first menu table
    open();
    EXPECT_EQ(boxes(), std::vector<std::string>{"[Kestrova Error] Unable To Allocate Memory Needed To Continue - "
                                                "(Procedure ADD_MENU (hmenu_table)) Please Reboot Now"});
    EXPECT_EQ(fakexl::find_menu(1, "Kestrova"), nullptr);
    // Bar ids are kept as numeric XLOPERs, hence the cast for the map key. Both of the add-in's
    // bars are still filled although the menu on Excel's bar failed.
    EXPECT_EQ(excel.bars[(int)XKESTROVABARID.val.num].size(), 6u);
    EXPECT_EQ(excel.bars[(int)tnt_bar_id.val.num].size(), 1u);
    EXPECT_EQ(excel.registered.size(), 59u);
}

TEST_F(Addin, LoadingTwiceIsRefusedOnceAndChangesNothing)
{
    open();
    // A copy, taken before the second load, to compare against afterwards.
    auto bars = excel.bars;
    auto registered_count = excel.registered.size();
    sink.clear();
    EXPECT_EQ(xlAutoOpen(), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"[Kestrova Error] Do Not Load Kestrova Twice - Reboot Recommended"});
    EXPECT_EQ(excel.registered.size(), registered_count);
    ASSERT_EQ(excel.bars.size(), bars.size());
    // Menu has no comparison of its own, so the bars are compared through the rows of each menu.
    for (auto &[id, menus] : bars) {
        ASSERT_EQ(excel.bars[id].size(), menus.size()) << id;
        for (size_t i = 0; i < menus.size(); i++)
            EXPECT_EQ(excel.bars[id][i].rows, menus[i].rows);
    }
    EXPECT_EQ(FUNCTIONS_REGISTERED, 1); // the running copy still answers its ask links
    // The refused load must leave the running copy's pool open and at its starting size.
    EXPECT_EQ(KVFRAMEWRK_POOL_SIZE(), 200);
}

TEST_F(Addin, CloseLeavesNothingOfTheAddinInExcel)
{
    open();
    close();
    EXPECT_TRUE(excel.registered.empty());
    // Closing sends Excel one name for each of the 59 rows; the sixth entry stands in for a check
    // of the order.
    EXPECT_EQ(excel.set_names.size(), 59u);
    EXPECT_EQ(excel.set_names[5], "MenuNew");
    EXPECT_EQ(excel.bars.size(), 2u); // Excel's own bars 1 and 10
    EXPECT_EQ(fakexl::find_menu(1, "Kestrova"), nullptr);
    // The nine menus the fake gives bar 1 at the start.
    EXPECT_EQ(excel.bars[1].size(), 9u);
    EXPECT_EQ(excel.shown_bar, 1);
    EXPECT_EQ(excel.outstanding(), 0);
    // The pool has to be gone as well, not just the menu tables, because an open pool counts as
    // one live block.
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
    EXPECT_EQ(box_log(), "");
    // A second close finds nothing left to do and says nothing.
    excel.calls.clear();
    // A repeated close still answers 1, but makes no call to Excel.
    EXPECT_EQ(xlAutoClose(), 1);
    EXPECT_TRUE(excel.calls.empty());
    // And the add-in can be opened again.
    open();
    EXPECT_EQ(excel.registered.size(), 59u);
    EXPECT_NE(fakexl::find_menu(1, "&Kestrova"), nullptr);
}

TEST_F(Addin, AutoRegisterFindsTheRowWhateverTheCase)
{
    open();
    // Forgets start-up's rows so that the final count shows only what xlAutoRegister added.
    excel.registered.clear();
    // Names are counted strings and must agree in full length: "Menu" is the beginning of many
    // rows yet finds none, "MenuNex" differs in its last letter only, and the last name has length
    // 0. A match is registered under the table's spelling, not the caller's.
    struct Case {
        const char *name;
        bool found;
        const char *registered;
    } cases[] = {
        {"\007menunew", true, "MenuNew"},
        {"\006KV_SUM", true, "kv_sum"},
        {"\007MenuNex", false, nullptr},
        {"\004Menu", false, nullptr},
        {"\000", false, nullptr},
    };
    for (const Case &c : cases) {
        XLOPER name = fakexl::str(c.name);
        LPXLOPER r = xlAutoRegister(&name);
        if (c.found) {
            EXPECT_EQ(r->xltype, xltypeNum) << c.name + 1;
            ASSERT_TRUE(excel.registered.count(c.registered));
            // Unlike the rows registered at start-up, which carry the full path, this one carries
            // the name that the add-in answers to.
            EXPECT_EQ(excel.registered[c.registered].module, "Kestrova");
            // The answer is the register id itself, so Excel can call the procedure with it.
            EXPECT_EQ(excel.registered[c.registered].id, r->val.num);
        } else {
            // For the empty name, + 1 still points into the literal, since "\000" holds its own
            // zero byte and then the terminator.
            EXPECT_EQ(r->xltype, xltypeErr) << c.name + 1;
            EXPECT_EQ(r->val.err, xlerrValue);
        }
    }
    // Two of the five names were found, and the failed searches registered nothing.
    EXPECT_EQ(excel.registered.size(), 2u);
    XLOPER number = fakexl::num(5);
    EXPECT_EQ(xlAutoRegister(&number)->xltype, xltypeErr);
}

TEST_F(Addin, AddInManagerAsksForTheName)
{
    open();
    // Action 1 is accepted as a number or as text. An octal escape takes at most three digits, so
    // "\0011" is the length byte 1 followed by the character '1'.
    struct Case {
        XLOPER action;
        bool name;
    } cases[] = {
        {fakexl::num(1), true},
        {fakexl::num(2), false},
        {fakexl::str("\0011"), true},
        {fakexl::str("\003two"), false},
    };
    for (Case &c : cases) {
        LPXLOPER r = xlAddInManagerInfo(&c.action);
        if (c.name) {
            EXPECT_EQ(fakexl::text_of(r), "Kestrova");
        } else {
            EXPECT_EQ(r->xltype, xltypeErr);
            EXPECT_EQ(r->val.err, xlerrValue);
        }
    }
    // Text that is no number is answered with an error value and without a box.
    EXPECT_EQ(box_log(), "");
}

TEST_F(Addin, AddAndRemoveShowExcelAlerts)
{
    // Both entries run here without open(). Their messages go through Excel's own alert, where the
    // leading 2 is the alert type, and not through a message box.
    EXPECT_EQ(xlAutoAdd(), 1);
    EXPECT_EQ(xlAutoRemove(), 1);
    EXPECT_EQ(excel.alerts, (std::vector<std::string>{"2:Kestrova.XLL Is Being Added", "2:Kestrova.XLL Has Been Removed"}));
}

TEST_F(Addin, FirstRunNoticeShowsOncePerInstallation)
{
    // Without the marker file the add-in takes this for a first run. Removing a file that is not
    // there is no error.
    std::filesystem::remove(marker());
    open();
    EXPECT_EQ(boxes(), std::vector<std::string>{"[Kestrova Message] Since This Is Your First Time Using This Version, "
                                                "Please See READ.ME file In Kestrova's Directory"});
    std::ifstream in(marker());
    // The extra parentheses keep this from being read as a function declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "!");
    close();
    sink.clear();
    // The marker written by the first start is still there, so this start stays silent.
    open();
    EXPECT_EQ(box_log(), "");
}

TEST_F(Addin, StartUpOpensTheWorksheetsListedInTheIniFile)
{
    std::filesystem::create_directories(root / "DATA");
    std::ofstream(root / "DATA" / "IRIS.XLS") << "x";
    // Only the first line leads to an open: its blanks are trimmed, its path is put in upper case
    // and the file exists. The missing workbook, the text file and the empty line are passed over
    // without a message.
    std::ofstream(addin_dir() / "KESTROVA.INI") << "  c:\\data\\iris.xls \r\nC:\\NOPE.XLS\r\nnotes.txt\r\n\r\n";
    open();
    EXPECT_EQ(excel.opened, std::vector<std::string>{"C:\\DATA\\IRIS.XLS"});
    // Excel's own errors kept quiet around the open (and around the scratch files of start-up).
    ASSERT_GE(excel.error_switches.size(), 2u);
    // Flags alternate from false to true: errors are switched off before each guarded step and
    // back on after it.
    for (size_t i = 0; i < excel.error_switches.size(); i++)
        EXPECT_EQ(excel.error_switches[i], i % 2 == 1) << i;
    EXPECT_EQ(box_log(), "");
}

TEST_F(Addin, MyAbortYieldsEveryFifthCallOnlyWithTaskSwitching)
{
    open();
    int dispatched = 0;
    // The window procedure must convert to a plain function pointer, so the lambda cannot capture
    // the counter; a static pointer is reachable without a capture.
    static int *seen;
    seen = &dispatched;
    HWND w = KVWIN_CREATE("AbortProbe", [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 1)
            ++*seen;
        return DefWindowProc(h, m, wp, lp);
    }, 0);
    // With task switching on, the fifth and tenth of 14 calls yield, giving 2 aborts, while 4
    // calls give none. With it off, even 12 calls never yield.
    struct Case {
        uint16_t switch_tasks;
        int calls, aborts;
    } cases[] = {{0, 12, 0}, {1, 4, 0}, {1, 5, 1}, {1, 14, 2}};
    for (const Case &c : cases) {
        G_MB_STRUCT.switch_tasks = c.switch_tasks;
        // Restarts the count of calls, so that a case does not inherit the remainder of the one
        // before.
        G_TC = 0;
        excel.calls.clear();
        excel.aborts = 0;
        dispatched = 0;
        PostMessage(w, WM_USER + 1, 0, 0);
        for (int i = 0; i < c.calls; i++)
            MyAbort();
        EXPECT_EQ(excel.aborts, c.aborts) << c.calls;
        EXPECT_EQ(excel.calls.size(), (size_t)c.aborts) << "only xlAbort is called";
        // Only one message was posted, so two yields still dispatch it once.
        EXPECT_EQ(dispatched, c.aborts ? 1 : 0) << "waiting messages are dispatched when yielding";
        MSG drain;
        // Removes the message if no yield took it, so that it cannot be counted in the next case.
        while (PeekMessage(&drain, 0, 0, 0, PM_REMOVE))
            ;
    }
}

TEST_F(Addin, ReleasedArrayIsFreedByEitherEntry)
{
    for (int use_autofree = 0; use_autofree < 2; use_autofree++) {
        // Fills the two globals by hand, a handle and its locked pointer, as if an array had been
        // returned to Excel.
        H_CONTAIN_ARRAY = GlobalAlloc(GHND, 240);
        PTR_CONTAIN_ARRAY = (LPXLOPER)GlobalLock(H_CONTAIN_ARRAY);
        // xlAutoFree gets a null argument and still releases the array, so it works from the
        // globals and not from what it is passed.
        if (use_autofree)
            xlAutoFree(nullptr);
        else
            GENERAL_JUNK();
        EXPECT_EQ(H_CONTAIN_ARRAY, 0);
        EXPECT_EQ(PTR_CONTAIN_ARRAY, nullptr);
        // Zero, not one, because open() was not called and no pool is held.
        EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
    }
    GENERAL_JUNK(); // nothing held: harmless
}

} // namespace
