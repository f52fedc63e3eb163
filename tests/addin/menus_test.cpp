// The menu tables on Excel's bars, the switching between bars, the ask-link entry and the
// commands whose work is not built yet.
#include <dlfcn.h>

#include "addin/framewrk.h"
#include "addin/pending.h"
#include "addin_fixture.h"
#include "kvmesh/kvmesh.h"

namespace {
using addintest::Addin;
using fakexl::Row;

Row cmd(const char *text, const char *proc, const char *status) { return Row{text, proc, "", status, ""}; }
// A separator is a full row of its own, so it counts in every row index and menu length used
// below.
Row sep() { return Row{"-", "", "", "", ""}; }

// The first row is the menu's heading and has no procedure. Rows are compared whole and in order,
// ampersands and status texts included, so a wording change where the menus are built needs the
// same change here.
const std::vector<Row> KESTROVA = {
    cmd("&Kestrova", "", "Get The Patterns Behind Your Data"),
    cmd("&Kestrova Menu...", "MenuSwitch", "Switch To Kestrova Menu"),
    cmd("&Close Kestrova", "MenuExit", "Close Kestrova"),
};
const std::vector<Row> BEST_NET = {
    cmd("&Best Net", "", "Try Various Net Configurations Until Best Is Found"),
    cmd("&Start Search For Best Net", "MenuStartTnt", "Try Various Net Configurations Until Best Is Found"),
    cmd("Return To &Kestrova", "MenuTntExit", "Return To Kestrova Menu"),
    cmd("Return To &Excel", "MenuReturn", "Return To The Excel Menu"),
};
// One inner vector for each menu, in bar order, and the positions matter: ADDIN_BAR[1] is the
// Expert menu, and its row 5 is the Enable Ask Link entry (heading 0, Train 1, Continue 2,
// separator 3, Ask 4) that the toggle test replaces.
const std::vector<std::vector<Row>> ADDIN_BAR = {
    {cmd("&File", "", "Creating, Deleting, Loading, Saving Nets To Disk"),
     cmd("&New Expert...", "MenuNew", "Creates A New Expert"),
     cmd("&Open Expert...", "MenuOpen", "Loads An Expert From Disk"), sep(),
     cmd("&Save", "MenuSave", "Saves An Expert To Disk"),
     cmd("Save &As...", "MenuSaveAs", "Saves An Expert To Disk Under A New Name"),
     cmd("&Delete...", "MenuDelete", "Deletes An Expert From Disk"), sep(),
     cmd("Return To &Excel", "MenuReturn", "Return To The Excel Menu")},
    {cmd("E&xpert", "", "Teach An Expert, Ask An Expert"),
     cmd("&Train Expert...", "MenuTrain", "Trains an expert on a range of data"),
     cmd("&Continue Interrupted Train", "MenuCacheTrain", "Trains Without Reading The Train Range Into Memory"), sep(),
     cmd("&Ask Expert...", "MenuAsk", "Ask Expert To Predict Answers From Input Data"),
     cmd("&Enable Ask Link", "MenuLinkOn", "Whenever You Enter Alter Ask Range Value, Answer Updates"), sep(),
     cmd("&Reset Counter", "MenuReset", "Reset Train Counter Of Cycles To Zero"),
     cmd("Randomi&ze Weights...", "MenuRandomize", "Randomize the strength of the internal connections of the expert"),
     sep(), cmd("&Display Weights...", "MenuDispWgts", "Writes internal connections of expert to a spreadsheet"),
     cmd("Re&load Weights...", "MenuUpdWgts", "Reads internal connections of expert from a spreadsheet")},
    {cmd("&Options", "", "Set And View Both System And Expert Attributes"),
     cmd("&Setup...", "MenuSetup", "Set Training Method, User Friendliness, And Other Parameters"),
     cmd("Status Of &Expert...", "MenuStatus", "Describes the expert's configuration"),
     cmd("&Notes...", "MenuNotes", "User Enters Descriptive Notes About Expert")},
    {cmd("&Preprocessing", "", "Utilities to Prepare Data Before Training"),
     cmd("&Chart Inputs", "MenuPreCharts", "Chart Relations Between Variables To Suggest Preprocessing"), sep(),
     cmd("R&eserve Predict Test Data...", "MenuReserveData", "Move Some Of The Train Data To A Different Location"),
     cmd("Cross &Multiply...", "MenuCrossProduct", "Given A Range, Make An Expanded Copy Which Includes Products")},
    {cmd("&Analysis", "", "Utilities to aid in Interpreting Results Of Training"),
     cmd("&Chart Outputs", "MenuPostCharts", "Display expert's predictive accuracy and other data in chart form"), sep(),
     cmd("&Isolate Bad Predictions...", "MenuIsolateBad", "Move data that net is bad at predicting to a seperate location"),
     cmd("&Measure Accuracy...", "MenuAccuracy", "Percent agreement between predicted data and known data")},
    {cmd("&Help", "", "Online help and Demo of kestrova at work"),
     cmd("&Index...", "MenuHelpIndex", "Index to Kestrova questions on which there is online answers"),
     cmd("&Phone Numbers", "MenuSupport", "Phone Zembra For Tech Support"),
     cmd("A&bout...", "MenuAbout", "KESTROVA addin for Excel")},
};

TEST_F(Addin, StartUpBuildsTheThreeMenuStructures)
{
    open();
    int position = 0;
    const fakexl::Menu *k = fakexl::find_menu(1, "&Kestrova", &position);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(position, 9);
    EXPECT_EQ(k->rows, KESTROVA);

    // The bar numbers are kept as Excel numbers, so they are cast to int before they can pick a
    // bar. They must differ, or the two bar checks below would be looking at the same bar.
    int addin_bar = (int)XKESTROVABARID.val.num, tnt_bar = (int)tnt_bar_id.val.num;
    ASSERT_NE(addin_bar, tnt_bar);
    ASSERT_EQ(excel.bars[tnt_bar].size(), 1u);
    EXPECT_EQ(excel.bars[tnt_bar][0].rows, BEST_NET);
    // Fatal on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(excel.bars[addin_bar].size(), ADDIN_BAR.size());
    for (size_t i = 0; i < ADDIN_BAR.size(); i++)
        EXPECT_EQ(excel.bars[addin_bar][i].rows, ADDIN_BAR[i]) << ADDIN_BAR[i][0][0];
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 1) << "only the pool: every menu block was freed";
}

TEST_F(Addin, SwitchingBarsAndBack)
{
    open();
    int addin_bar = (int)XKESTROVABARID.val.num;
    // The trailing backslash is deliberate: the switch must store the path without it, as the
    // EXCELPATH check shows.
    excel.directory = "C:\\DATA\\";
    // The directory has to exist on disk, since MenuReturn is expected to make it current again at
    // the end of the test.
    std::filesystem::create_directories(root / "DATA");
    EXPECT_EQ(MenuSwitch(), 1);
    EXPECT_EQ(excel.shown_bar, addin_bar);
    EXPECT_EQ(std::string(EXCELPATH), "C:\\DATA");
    char cwd[KV_PATH_SIZE];
    // Drive 3 is C. The switch must have moved the current directory from Excel's to the add-in's
    // own.
    KVDOS_GETCWD(3, cwd, sizeof cwd);
    EXPECT_EQ(std::string(cwd), "C:\\KESTROVA");

    // Both flags start at the opposite of what MenuTntExit must leave, so a call that did nothing
    // would fail the checks.
    G_TNTSTRUCT.tnt_on = 1;
    G_TNTSTRUCT.tnt_fresh = 0;
    EXPECT_EQ(MenuTntExit(), 1);
    EXPECT_EQ(excel.shown_bar, addin_bar);
    EXPECT_EQ(G_TNTSTRUCT.tnt_on, 0);
    EXPECT_EQ(G_TNTSTRUCT.tnt_fresh, 1);

    EXPECT_EQ(MenuReturn(), 1);
    EXPECT_EQ(excel.shown_bar, 1);
    KVDOS_GETCWD(3, cwd, sizeof cwd);
    EXPECT_EQ(std::string(cwd), "C:\\DATA");
    // Covers the whole test: neither the switches nor the returns may put up a box.
    EXPECT_EQ(box_log(), "");
}

TEST_F(Addin, ReturnRestoresA1OnlyWhenA1WasInUseAtTheSwitch)
{
    open();
    struct Case {
        bool r1c1_at_switch, r1c1_before_return, r1c1_after;
    } cases[] = {
        {false, true, false}, // the user switched to R1C1 on our bar: A1 comes back
        {true, true, true},   // R1C1 was the user's own choice: left alone
        {false, false, false},
    };
    // All cases run in one session, so each MenuSwitch must record the reference style afresh. If
    // the A1 remembered in the first case survived into the second, the return would wrongly turn
    // R1C1 off there.
    for (const Case &c : cases) {
        excel.r1c1 = c.r1c1_at_switch;
        MenuSwitch();
        excel.r1c1 = c.r1c1_before_return;
        MenuReturn();
        EXPECT_EQ(excel.r1c1, c.r1c1_after) << c.r1c1_at_switch << c.r1c1_before_return;
    }
}

TEST_F(Addin, ExitClosesTheAddinFromAnyBar)
{
    open();
    // Leaves the add-in's bar on show, so the exit has to bring bar 1 back itself.
    MenuSwitch();
    EXPECT_EQ(MenuExit(), 1);
    // MenuExit did the closing here, so the fixture's flag is cleared by hand.
    opened = false;
    EXPECT_EQ(excel.shown_bar, 1);
    EXPECT_TRUE(excel.registered.empty());
    EXPECT_EQ(excel.bars.size(), 2u);
    EXPECT_EQ(fakexl::find_menu(1, "Kestrova"), nullptr);
    // An open add-in keeps one live block, its pool; after the exit that one must be gone too.
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 0);
}

TEST_F(Addin, AskLinkEntryTogglesInPlace)
{
    open();
    int addin_bar = (int)XKESTROVABARID.val.num;
    // Returns a fresh copy of the rows at each call, so every check sees the menu as the last
    // toggle left it.
    auto expert = [&]() { return excel.bars[addin_bar][1].rows; };
    const Row on = cmd("D&isable Ask Link", "MenuLinkOff", "When You Alter An Ask Range Value, Kestrova Does Not Respond");
    // Taken from the start-up table, so switching the link off must restore exactly the row the
    // menu was built with.
    const Row off = ADDIN_BAR[1][5];
    // The second round shows that a full on and off leaves a menu that can be toggled again.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(TOGGLE_LINK_MENU(1), 1);
        // Twelve rows before and after means the entry was replaced, not added beside the old one.
        // It is fatal because the next line reads row 5.
        ASSERT_EQ(expert().size(), 12u);
        EXPECT_EQ(expert()[5], on);
        EXPECT_EQ(TOGGLE_LINK_MENU(0), 1);
        ASSERT_EQ(expert().size(), 12u);
        EXPECT_EQ(expert()[5], off);
    }
    EXPECT_EQ(expert(), ADDIN_BAR[1]);
    // Deleting what is not there fails, and then nothing is added.
    excel.calls.clear();
    // Drops the earlier events, so the single box counted below can come only from the failing
    // call.
    sink.clear();
    EXPECT_EQ(TOGGLE_LINK_MENU(0), 0);
    // The old entry is deleted before the new one is added, and this order keeps a failed toggle
    // from leaving a second Enable entry in the menu.
    EXPECT_EQ(excel.count_calls(xlfAddCommand), 0);
    EXPECT_EQ(expert(), ADDIN_BAR[1]);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(KVHEAP_LIVE_BLOCKS(), 1);
}

// Every command whose work is not built yet: what it says before an Expert exists, and what it
// says once one does (an empty text: the same as before).
struct CommandCase {
    // The symbol is the upper-case name that dlsym looks up. A text starting with '[' is a
    // complete box; any other is just the command's title, which expected_box completes.
    const char *symbol, *without_expert, *with_expert;
};
const char NO_EXPERT[] = "[Kestrova Error] Cannot Select This Option Before Creating/Opening An Expert";
const char NOT_TRAINED_ASK[] = "[Kestrova Error] You Must Train The Expert Before Selecting ASK";
const char NOT_TRAINED_CONTINUE[] = "[Kestrova Error] You Must Train The Expert Before Selecting CONTINUE TRAIN";
const char NO_MINMAX[] = "[Kestrova Error] Memory Destroyed; You Must Retrain The Expert For At Least One Cycle Before Proceeding";
const char NO_MINMAX_INPUT_CHARTS[] = "[Kestrova Error] You Must Train At Least 1 Cycle Before Doing Input Charts, So "
                                      "That Kestrova Can Read Mins & Maxes Off The Training Spreadsheet";
// The commands run in this order within one session, so whatever one of them changes is seen by
// the next. MENUCACHETRAIN has the same answer in both states because it asks for a past training,
// not for an Expert. MENULINKOFF and MENURESERVELOG have no row in the start-up menus but are
// still callable.
const CommandCase COMMANDS[] = {
    {"MENUSTARTTNT", "Start Search For Best Net", ""}, {"MENUNEW", "New Expert", ""},
    {"MENUOPEN", "Open Expert", ""}, {"MENUSAVE", NO_EXPERT, "Save"}, {"MENUSAVEAS", NO_EXPERT, "Save As"},
    {"MENUDELETE", "Delete", ""}, {"MENUTRAIN", NO_EXPERT, "Train Expert"}, {"MENUASK", NO_EXPERT, NOT_TRAINED_ASK},
    {"MENULINKON", "Enable Ask Link", ""}, {"MENULINKOFF", "Disable Ask Link", ""},
    {"MENUCACHETRAIN", NOT_TRAINED_CONTINUE, ""}, {"MENURESET", NO_EXPERT, "Reset Counter"},
    {"MENURANDOMIZE", NO_EXPERT, "Randomize Weights"}, {"MENUDISPWGTS", NO_EXPERT, "Display Weights"},
    {"MENUUPDWGTS", NO_EXPERT, "Reload Weights"}, {"MENUSETUP", "Setup", ""},
    {"MENUPOSTCHARTS", NO_EXPERT, NO_MINMAX}, {"MENUPRECHARTS", NO_EXPERT, NO_MINMAX_INPUT_CHARTS},
    {"MENUSTATUS", NO_EXPERT, "Status Of Expert"}, {"MENUNOTES", NO_EXPERT, "Notes"},
    {"MENUISOLATEBAD", "Isolate Bad Predictions", ""}, {"MENUACCURACY", "Measure Accuracy", ""},
    {"MENURESERVEDATA", "Reserve Predict Test Data", ""}, {"MENUCROSSPRODUCT", "Cross Multiply", ""},
    {"MENUHELPINDEX", "Help Index", ""}, {"MENUABOUT", "About", ""}, {"MENUSUPPORT", "Phone Numbers", ""},
    {"MENURESERVELOG", "Reserve Log", ""},
};

std::string expected_box(const char *text)
{
    // "Save" becomes "[Kestrova Message] Save is not available yet", while NO_EXPERT starts with
    // '[' and passes through unchanged.
    return text[0] == '[' ? std::string(text) : "[Kestrova Message] " + std::string(text) + " is not available yet";
}

void run_commands(Addin &t, bool with_expert)
{
    // A null name opens the running program itself, so the commands are found by their exported
    // names, as a menu row would name them.
    void *self = dlopen(nullptr, RTLD_NOW);
    for (const CommandCase &c : COMMANDS) {
        t.sink.clear();
        // Set to 2 before each call to prove that the command itself writes 1, the value for a
        // menu caller; the macros at the end of the file leave 2.
        TYPE_OF_CALLER = 2;
        auto proc = (int16_t(*)(void))dlsym(self, c.symbol);
        ASSERT_NE(proc, nullptr) << c.symbol;
        EXPECT_EQ(proc(), 1);
        EXPECT_EQ(TYPE_OF_CALLER, 1);
        // With an Expert, MENUSAVE expects "Save", but MENUNEW has an empty second text and falls
        // back to "New Expert".
        const char *text = with_expert && c.with_expert[0] ? c.with_expert : c.without_expert;
        // Comparing the whole list also rules out a second box.
        EXPECT_EQ(t.boxes(), std::vector<std::string>{expected_box(text)}) << c.symbol;
    }
    dlclose(self);
}

TEST_F(Addin, CommandsBeforeAnExpertExistsRefuseOrSayTheyAreNotBuilt)
{
    open();
    ASSERT_TRUE(NO_NET_EXISTS(&CURRENTNET));
    run_commands(*this, false);
    // Commands that refuse or are not built must not mark anything as needing a save.
    EXPECT_EQ(BNEEDSAVE, 0);
}

TEST_F(Addin, CommandsWithAnExpertSayTheyAreNotBuilt)
{
    open();
    // Describes a 2-2-1 network: the sizes run from the inputs at index 0 to the output at index
    // num_hidden_layers + 1, and must be filled in before MAKENET.
    CURRENTNET.num_hidden_layers = 1;
    CURRENTNET.layer_size[0] = 2;
    CURRENTNET.layer_size[1] = 2;
    CURRENTNET.layer_size[2] = 1;
    ASSERT_EQ(MAKENET(&CURRENTNET), 1);
    run_commands(*this, true);
    close(); // the close lets go of the network: the heap check sees nothing left
    EXPECT_TRUE(NO_NET_EXISTS(&CURRENTNET));
}

TEST_F(Addin, ContinueInterruptedTrainNeedsTheCacheOfARecentTrain)
{
    open();
    // A train file name gets the command past the "must train" refusal that the command table
    // expects. The min/max handle is tested next and the cache last, which is why the first case,
    // lacking both, reports only the min/max.
    strcpy(G_TRAINPARSTRUCT.train_file, "[IRIS.XLS]IRIS");
    struct Case {
        bool minmax, cache;
        std::string box;
    } cases[] = {
        {false, false, NO_MINMAX},
        {true, false, "[Kestrova Error] Cant Continue Training. Either No Prior Train Was Done This Session, Or "
                      "Memory Of It Was Erased"},
        {true, true, "[Kestrova Message] Continue Interrupted Train is not available yet"},
    };
    for (const Case &c : cases) {
        sink.clear();
        MINMAX_HANDLE = c.minmax ? 1 : 0; // only tested for being there
        TRAIN_CACHE_HANDLE = c.cache ? GlobalAlloc(GHND, 16) : 0;
        EXPECT_EQ(MenuCacheTrain(), 1);
        EXPECT_EQ(boxes(), std::vector<std::string>{c.box});
        if (TRAIN_CACHE_HANDLE)
            GlobalFree(TRAIN_CACHE_HANDLE);
        // Cleared after the free, so that no stale handle stays in the global for the next case or
        // the close.
        TRAIN_CACHE_HANDLE = 0;
    }
    // The planted 1 is not a real handle, so it is taken back before anything can try to free it.
    MINMAX_HANDLE = 0;
    G_TRAINPARSTRUCT.train_file[0] = 0;
}

TEST_F(Addin, MacrosNotBuiltYetSaySoAndAnswerValueError)
{
    open();
    XLOPER a = fakexl::num(1);
    struct Case {
        const char *name;
        LPXLOPER result;
    } cases[] = {
        {"KV_SET", nullptr},
        {"KV_GET", nullptr},
    };
    // Both macros run before either result is read, so KV_SET's answer must still hold the error
    // value after KV_GET has run.
    cases[0].result = KV_SET("LAMBDA", &a);
    cases[1].result = KV_GET("LAMBDA", &a);
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        EXPECT_EQ(c.result->xltype, xltypeErr) << c.name;
        EXPECT_EQ(c.result->val.err, xlerrValue) << c.name;
        expected.push_back("[Kestrova Error] " + std::string(c.name) + " is not available yet");
    }
    // These two return a plain 0 instead of an error cell, so only their boxes tell the user that
    // nothing was done.
    EXPECT_EQ(KV_SUM(&a), 0);
    EXPECT_EQ(KV_REPEAT_ASK(), 0);
    expected.push_back("[Kestrova Error] KV_SUM is not available yet");
    expected.push_back("[Kestrova Error] KV_REPEAT_ASK is not available yet");
    EXPECT_EQ(boxes(), expected);
    EXPECT_EQ(TYPE_OF_CALLER, 2);
}

} // namespace
