// The add-in's message boxes: titles, icons, buttons and exact texts as the user sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/heapcheck.h"
#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "resources/kvstrings.h"
#include "util/kvutil1.h"
#include "util/xlhook.h"

// Shows message boxes and waiting messages without a screen and checks what was logged for them. A
// test calls a box routine, which takes its text from the string table or from the caller; the box
// then lands in the log of KVUI_BATCH(), where last_box(), boxes_shown() and beeps() find it.
// Answers for the boxes are queued there beforehand. The tests also watch the global counts of
// window hooks and waiting messages, which must come back to where they were after each box. The
// heap check is installed while statics are initialised, before the first test runs.
static const bool heap_checked = kvtest::install_heap_check();

namespace {

// The log also holds beeps and other events, so the search goes backwards to the nearest box. With
// no box it gives an empty event, whose title and text are both empty.
KvUiEvent last_box()
{
    const auto &log = KVUI_BATCH().log;
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->kind == "box")
            return *it;
    return {};
}

int boxes_shown()
{
    int n = 0;
    for (const auto &e : KVUI_BATCH().log)
        n += e.kind == "box";
    return n;
}

int beeps()
{
    int n = 0;
    for (const auto &e : KVUI_BATCH().log)
        n += e.kind == "beep";
    return n;
}

} // namespace

TEST(StringTable, HoldsEveryNumberButTheTwoUnused)
{
    // Numbers 1 to 302 less the gaps at 90 and 208 make 300. The loop below checks both ways: the
    // gaps have no text, and no other number lacks one.
    EXPECT_EQ(KV_STRING_COUNT(), 300);
    for (int id = KV_STRING_FIRST; id <= KV_STRING_LAST; id++)
        EXPECT_EQ(KV_STRING_TEXT(id) == nullptr, id == 90 || id == 208) << id;
    EXPECT_EQ(KV_STRING_TEXT(0), nullptr);
    EXPECT_EQ(KV_STRING_TEXT(303), nullptr);
}

TEST(StringTable, SampleTextsAreExact)
{
    struct { int id; const char *text; } cases[] = {
        {1, "%s Must Be Between %i and %i"},
        {26, "Unable To Allocate Memory Needed To Continue - (Procedure %s) Please Reboot Now"},
        {38, "KV_ASK: First Parameter Must Be One Of The Following: 'STANDARD,'SYMASNUM','UNSCALED','OUTHIDDEN'"},
        {60, "%s: You Cant Assume A Default Value For Field %s "},
        {183, "Save Changes To Setup?"},
        {189, "Stop At Train Error (%%)"},
        {302, "Column #%u Of Cache: Minimum Must Be Less Than Maximum"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(KV_STRING_TEXT(c.id), c.text) << c.id;
}

// The room counts the closing zero: 8 bytes hold 7 characters, and 7 is also the result. A number
// without a text gives 0 and empties the buffer.
TEST(StringTable, LoadStringCutsToTheRoomGiven)
{
    char out[8];
    EXPECT_EQ(KV_LOADSTRING(183, out, sizeof out), 7);
    EXPECT_STREQ(out, "Save Ch");
    EXPECT_EQ(KV_LOADSTRING(90, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(MessageTexts, FormattedAsTheUserReadsThem)
{
    struct Case { int id; std::string expected; } ;
    char out[KV_MESSAGE_ROOM];
    std::vector<std::pair<std::string, std::string>> got;

    // Each call writes over out, so its text is copied into got before the next one. The arguments
    // are read as the format says; the casts give 32-bit values where the numbers do not fit 16
    // signed bits.
    ASSERT_EQ(_SprintfMessage(out, 26, "sense (hinput_vector)"), 1);
    got.push_back({out, "Unable To Allocate Memory Needed To Continue - (Procedure sense (hinput_vector)) Please Reboot Now"});
    ASSERT_EQ(_SprintfMessage(out, 155, 3u, "Train", 1u, "Train"), 1);
    got.push_back({out, "3 Rows Of The Train Range Had Some Blank Cells, (1 Rows Were Completely Empty); Train Anyway?"});
    ASSERT_EQ(_SprintfMessage(out, 1, "Hidden Nodes", 1, 255), 1);
    got.push_back({out, "Hidden Nodes Must Be Between 1 and 255"});
    ASSERT_EQ(_SprintfMessage(out, 186, (uint32_t)63999, 'C'), 1);
    got.push_back({out, "Warning, Disk Space is 63999 Bytes. Directory C May Not Be Able To Store A Large Temporary History File"});
    ASSERT_EQ(_SprintfMessage(out, 4, "Cycles", (int32_t)-2000000000), 1);
    got.push_back({out, "Cycles Cannot Be Greater Than -2000000000"});
    // The table holds "(%%)", since its texts are formats. Even without arguments the text goes
    // through the formatting, which leaves a single percent sign.
    ASSERT_EQ(_SprintfMessage(out, 190), 1);
    got.push_back({out, "Stop At Unseen Error (%)"});
    ASSERT_EQ(_SprintfMessage(out, 64, 'D'), 1);
    got.push_back({out, "Drive D: Not Accessible"});
    for (const auto &g : got)
        EXPECT_EQ(g.first, g.second);
    EXPECT_EQ(boxes_shown(), 0);
}

TEST(MessageTexts, LongArgumentsAreCutAt200Characters)
{
    std::string name(400, 'X');
    char out[KV_MESSAGE_ROOM + 16];
    // Filling the buffer beforehand shows how far the routine writes. The text takes bytes 0 to
    // 199 and its closing zero byte 200, so byte 201 must still be '#'.
    memset(out, '#', sizeof out);
    ASSERT_EQ(_SprintfMessage(out, 44, name.c_str()), 1);
    EXPECT_EQ(strlen(out), 200u);
    // "Worksheet " is 10 characters, which leaves 190 of the 400 X's.
    EXPECT_EQ(std::string(out), "Worksheet " + std::string(190, 'X'));
    EXPECT_EQ(out[201], '#'); // nothing written past the message's room
}

TEST(MessageTexts, UnknownNumberReportsTheTableFailure)
{
    char out[KV_MESSAGE_ROOM] = "old";
    // A number without a text fails in three ways at once: the result is 0, the old contents of
    // out are gone, and a box tells the user.
    EXPECT_EQ(_SprintfMessage(out, 208), 0);
    EXPECT_STREQ(out, "");
    KvUiEvent box = last_box();
    EXPECT_EQ(box.title, "Kestrova Error");
    EXPECT_EQ(box.text, "LoadString Error: Cannot Load Error Message To Tell You Whats Wrong!");
}

TEST(Boxes, EachKindHasItsTitleIconAndButtons)
{
    struct Case {
        const char *what;
        // A lambda that captures nothing converts to a plain function pointer, so each row can
        // hold its own call.
        void (*show)();
        const char *title, *text, *buttons, *icon;
        int beeps;
    } cases[] = {
        {"ERRORBOX", [] { ERRORBOX("Plain kvaux error"); }, "Kestrova Error", "Plain kvaux error", "OK", "exclamation", 1},
        {"ERRORBOXWITHHOOK", [] { ERRORBOXWITHHOOK("Hooked error"); }, "Kestrova Error", "Hooked error", "OK", "exclamation", 1},
        {"_SprintfErrorBox", [] { _SprintfErrorBox(47, "SALES.NET"); }, "Kestrova Error", "Unable To Open File SALES.NET", "OK", "exclamation", 1},
        {"CANCELBOX", [] { CANCELBOX("Careful"); }, "Kestrova Warning", "Careful", "OK Cancel", "exclamation", 1},
        {"_SprintfCancelBox", [] { _SprintfCancelBox(143, "A.NET"); }, "Kestrova Warning", "File A.NET Already Exists On Disk: Proceed Anyway?", "OK Cancel", "exclamation", 1},
        {"QUESTIONBOX", [] { QUESTIONBOX("Save Changes To Setup?", MB_YESNO); }, "Kestrova Message", "Save Changes To Setup?", "Yes No", "question", 0},
        {"POPUP_OK", [] { POPUP_OK("Done", "Kestrova Status"); }, "Kestrova Status", "Done", "OK", "", 1},
        {"PAUSE", [] { PAUSE("Please wait for the chart"); }, "Kestrova Message", "Please wait for the chart", "OK", "", 1},
    };
    for (const auto &c : cases) {
        // The counts run over the whole log, so it is emptied before each kind; otherwise the
        // second pass would find two boxes.
        KVUI_BATCH().clear();
        c.show();
        ASSERT_EQ(boxes_shown(), 1) << c.what;
        KvUiEvent box = last_box();
        EXPECT_EQ(box.title, c.title) << c.what;
        EXPECT_EQ(box.text, c.text) << c.what;
        EXPECT_EQ(box.buttons, c.buttons) << c.what;
        EXPECT_EQ(box.icon, c.icon) << c.what;
        EXPECT_EQ(beeps(), c.beeps) << c.what;
        // A box may hook the window and change the message state while it is up, but both counts
        // must be back at 0 when it returns, or the next box would start nested.
        EXPECT_EQ(HOOKCOUNT, 0) << c.what;
        EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 0) << c.what;
    }
}

TEST(Boxes, AnswersComeBackToTheCaller)
{
    // Answers are taken in the order the boxes come up. The error box at the end gives 0, not the
    // 1 of IDOK, so a caller can return its result straight on as a failure.
    KVUI_BATCH().answers = {IDCANCEL, IDNO, IDYES};
    EXPECT_EQ(_SprintfCancelBox(158, "SALES.NET"), IDCANCEL);
    EXPECT_EQ(QUESTIONBOX("Q1", MB_YESNO), IDNO);
    EXPECT_EQ(QUESTIONBOX("Q2", MB_YESNO), IDYES);
    EXPECT_EQ(_SprintfErrorBox(118), 0); // failures return 0 for their callers
}

TEST(Boxes, UnknownNumberShowsAnEmptyText)
{
    _SprintfErrorBox(90);
    EXPECT_EQ(last_box().text, "");
    // The title proves that a box came up: an empty text alone would also be last_box()'s answer
    // for an empty log.
    EXPECT_EQ(last_box().title, "Kestrova Error");
    _SprintfCancelBox(208);
    EXPECT_EQ(last_box().text, "");
    EXPECT_EQ(last_box().title, "Kestrova Warning");
}

TEST(Boxes, QuestionClearsTheHiddenCursorAndKeepsTheHookNested)
{
    HookExcelWindow(); // a long operation has the window hooked
    WANT_CURSOR_INVISIBLE = 1;
    // The window is already hooked once. The question may hook it again but must undo only its own
    // hook, so the count is 1 afterwards and the long operation keeps its hook.
    QUESTIONBOX("Are You Sure You Wish To Interrupt The Train?", MB_YESNO);
    EXPECT_EQ(WANT_CURSOR_INVISIBLE, 0);
    EXPECT_EQ(HOOKCOUNT, 1);
    UnhookExcelWindow();
    EXPECT_EQ(HOOKCOUNT, 0);
}

TEST(Boxes, AWaitingMessageGetsInputBackOnlyForTheBox)
{
    WAITINGMSG("Reading Data");
    ASSERT_EQ(KVAUX_INPUT_IS_ON(), 0);
    PAUSE("Look at this");
    EXPECT_EQ(KVAUX_INPUT_IS_ON(), 0); // still waiting: taken away again
    QUESTIONBOX("Go on?", MB_YESNO);
    EXPECT_EQ(KVAUX_INPUT_IS_ON(), 0);
    // Unlike the pause and the question, an error leaves input on, so the user is not locked out
    // when the failed operation ends early. The closing WAITINGMSG(nullptr) must then leave it on.
    ERRORBOXWITHHOOK("Failure while waiting");
    EXPECT_EQ(KVAUX_INPUT_IS_ON(), 1); // an error ends the wait's hold on input
    WAITINGMSG(nullptr);
    EXPECT_EQ(KVAUX_INPUT_IS_ON(), 1);
    EXPECT_EQ(KVAUX_CURSOR_IS_SHOWN(), 1);
}

TEST(WaitingMessage, NestsAndReportsANegativeCount)
{
    WAITINGMSG("Creating Expert");
    WAITINGMSG("Reading Data");
    ASSERT_NE(KVAUX_WAITMSG_TEXT(), nullptr);
    EXPECT_STREQ(KVAUX_WAITMSG_TEXT(), "Creating Expert"); // the inner call shows nothing new
    EXPECT_EQ(IN_WAITINGMSG, 1);
    // The count goes 1, 2, 1, 0. The box stays up at 1 and comes down at 0, so each call with a
    // text needs one with nullptr.
    WAITINGMSG(nullptr);
    EXPECT_STREQ(KVAUX_WAITMSG_TEXT(), "Creating Expert");
    WAITINGMSG(nullptr);
    EXPECT_EQ(KVAUX_WAITMSG_TEXT(), nullptr);
    EXPECT_EQ(IN_WAITINGMSG, 0);
    EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 0);
    EXPECT_EQ(boxes_shown(), 0);

    // A call too many would take the count to -1. It is reported in a box and the count set back
    // to 0; left at -1, the next message would only bring it to 0.
    WAITINGMSG(nullptr);
    ASSERT_EQ(boxes_shown(), 1);
    EXPECT_EQ(last_box().text, "Internal Error: waitcount is negative");
    EXPECT_EQ(WAITCOUNT, 0);
    // The count recovered: the next pair shows and takes down the box once more.
    WAITINGMSG("Again");
    EXPECT_STREQ(KVAUX_WAITMSG_TEXT(), "Again");
    WAITINGMSG(nullptr);
    EXPECT_EQ(KVAUX_WAITMSG_TEXT(), nullptr);
    EXPECT_EQ(KVDLG_XL_MESSAGES_DEPTH(), 0);
}
