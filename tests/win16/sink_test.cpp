// Message boxes and beeps through the UI sink; the batch sink's log, answers and script.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/heapcheck.h"
#include "platform/win16/uisink.h"
#include "platform/win16/win16.h"

namespace {

// Sends message boxes and beeps through the sink layer and checks what is logged, answered and
// formatted. With no other sink installed, a call becomes one event in the log of the batch sink,
// and a box takes its answer from the queue of scripted answers or falls back to its default
// button. Tests fill that queue directly, from script text or from a file. KVUI_BATCH hands out
// one shared sink, so a test that does not clear it counts on finding no old events or answers.
// The last test covers the tick clock, both frozen and running.
TEST(Sink, BoxLogsTitleTextButtonsIconAndDefaultAnswer)
{
    struct Case {
        unsigned style;
        const char *buttons;
        const char *icon;
        // No answers are scripted here, so the default button decides: MB_DEFBUTTON2 on an OK
        // Cancel box gives IDCANCEL. A default that points past the last button falls back to the
        // first, so MB_DEFBUTTON3 on a Yes No box gives IDYES.
        int answer;
        const char *line;
    } cases[] = {
        {MB_OK | MB_ICONEXCLAMATION, "OK", "exclamation", IDOK, "[Kestrova Error] (exclamation; OK) Text -> OK"},
        {MB_OKCANCEL | MB_ICONQUESTION, "OK Cancel", "question", IDOK, "[Kestrova Error] (question; OK Cancel) Text -> OK"},
        {MB_OKCANCEL | MB_DEFBUTTON2, "OK Cancel", "", IDCANCEL, "[Kestrova Error] (OK Cancel) Text -> Cancel"},
        {MB_ABORTRETRYIGNORE | MB_ICONHAND, "Abort Retry Ignore", "stop", IDABORT,
         "[Kestrova Error] (stop; Abort Retry Ignore) Text -> Abort"},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "Abort Retry Ignore", "", IDIGNORE,
         "[Kestrova Error] (Abort Retry Ignore) Text -> Ignore"},
        {MB_YESNOCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2, "Yes No Cancel", "information", IDNO,
         "[Kestrova Error] (information; Yes No Cancel) Text -> No"},
        {MB_YESNO | MB_DEFBUTTON3, "Yes No", "", IDYES, "[Kestrova Error] (Yes No) Text -> Yes"},
        {MB_RETRYCANCEL | MB_ICONSTOP, "Retry Cancel", "stop", IDRETRY, "[Kestrova Error] (stop; Retry Cancel) Text -> Retry"},
    };
    KvBatchSink &sink = KVUI_BATCH();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case must start from an empty log, since the checks below expect exactly one event
        // and read it at index 0.
        sink.clear();
        EXPECT_EQ(MessageBox(0, "Text", "Kestrova Error", c.style), c.answer);
        ASSERT_EQ(sink.log.size(), 1u);
        const KvUiEvent &e = sink.log[0];
        EXPECT_EQ(e.kind, "box");
        EXPECT_EQ(e.title, "Kestrova Error");
        EXPECT_EQ(e.text, "Text");
        EXPECT_EQ(e.buttons, c.buttons);
        EXPECT_EQ(e.icon, c.icon);
        EXPECT_EQ(e.answer, c.answer);
        EXPECT_EQ(KVUI_FORMAT_EVENT(e), c.line);
    }
}

TEST(Sink, ScriptedAnswersAreUsedInOrderAndUnusableOnesAreNoted)
{
    KvBatchSink &sink = KVUI_BATCH();
    // Each box takes one answer from the front. The third box uses up IDRETRY although it has no
    // such button, so the fourth finds the queue empty and takes its default without a note.
    sink.answers = {IDNO, IDCANCEL, IDRETRY};
    EXPECT_EQ(MessageBox(0, "Save?", "Kestrova", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(MessageBox(0, "Go on?", "Kestrova", MB_OKCANCEL), IDCANCEL);
    // Retry is not a button of an OK box: the box takes its default and says why.
    EXPECT_EQ(MessageBox(0, "Done", "Kestrova", MB_OK), IDOK);
    EXPECT_EQ(MessageBox(0, "Again", "Kestrova", MB_OK), IDOK);
    ASSERT_EQ(sink.log.size(), 4u);
    EXPECT_EQ(KVUI_FORMAT_EVENT(sink.log[2]),
              "[Kestrova] (OK) Done -> OK  (scripted answer Retry is not a button of this box)");
    EXPECT_TRUE(sink.log[3].note.empty());
    EXPECT_TRUE(sink.answers.empty());
}

TEST(Sink, NullTextsAndLineBreaks)
{
    EXPECT_EQ(MessageBox(0, nullptr, nullptr, MB_OK), IDOK);
    MessageBox(0, "First line\nSecond line", "T", MB_OK);
    KvBatchSink &sink = KVUI_BATCH();
    ASSERT_EQ(sink.log.size(), 2u);
    // A null title is logged as "Error", while a null text is logged as an empty one.
    EXPECT_EQ(sink.log[0].title, "Error");
    EXPECT_EQ(sink.log[0].text, "");
    EXPECT_EQ(sink.log[1].text, "First line\nSecond line");
    // The event keeps the real line break; only the formatted line writes it as a backslash and n,
    // so that one event stays on one line.
    EXPECT_EQ(KVUI_FORMAT_EVENT(sink.log[1]), "[T] (OK) First line\\nSecond line -> OK");
}

TEST(Sink, BeepsAreLogged)
{
    struct Case {
        unsigned type;
        const char *line;
    } cases[] = {
        {0, "beep (default)"},
        {0xFFFFFFFFu, "beep (speaker)"},
        {MB_ICONEXCLAMATION, "beep (exclamation)"},
        {MB_ICONHAND, "beep (stop)"},
    };
    KvBatchSink &sink = KVUI_BATCH();
    for (const Case &c : cases) {
        sink.clear();
        EXPECT_NE(MessageBeep(c.type), 0);
        ASSERT_EQ(sink.log.size(), 1u);
        EXPECT_EQ(sink.log[0].kind, "beep");
        EXPECT_EQ(KVUI_FORMAT_EVENT(sink.log[0]), c.line);
    }
}

TEST(Sink, InstalledSinkReceivesBoxesAndNullRestoresTheBatchSink)
{
    // Returns IDRETRY whatever the style, so the answer seen by the caller shows that it came from
    // this sink.
    struct Recorder : KvUiSink {
        std::string seen;
        int message_box(const std::string &title, const std::string &text, unsigned style) override
        {
            seen += title + "|" + text + "|" + std::to_string(style) + ";";
            return IDRETRY;
        }
        void beep(unsigned type) override { seen += "beep" + std::to_string(type) + ";"; }
    } rec;
    // The null result means that no sink had been installed; the batch sink is the fallback and is
    // not reported as the previous one.
    EXPECT_EQ(KVUI_SET_SINK(&rec), nullptr);
    EXPECT_EQ(KVUI_SINK(), &rec);
    EXPECT_EQ(MessageBox(0, "x", "y", MB_RETRYCANCEL), IDRETRY);
    MessageBeep(MB_ICONQUESTION);
    // The title comes before the text, and the style arrives as the plain number: 5 is
    // MB_RETRYCANCEL and 32 is MB_ICONQUESTION.
    EXPECT_EQ(rec.seen, "y|x|5;beep32;");
    EXPECT_TRUE(KVUI_BATCH().log.empty());
    // rec is a local object, so it has to be uninstalled before the test ends or later boxes would
    // call a dead sink.
    EXPECT_EQ(KVUI_SET_SINK(nullptr), &rec);
    MessageBox(0, "x", "y", MB_OK);
    EXPECT_EQ(KVUI_BATCH().log.size(), 1u);
}

TEST(Sink, AnswerWords)
{
    struct Case {
        const char *word;
        // An id of 0 means the word is no answer. Case, surrounding blanks and a missing ID prefix
        // do not matter, but a number must stand alone and name a button: "7" is IDNO, while "8"
        // and "7x" give 0.
        int id;
    } cases[] = {
        {"IDNO", IDNO}, {"idyes", IDYES}, {"No", IDNO}, {" cancel ", IDCANCEL}, {"7", IDNO}, {"1", IDOK},
        {"IDIGNORE", IDIGNORE}, {"8", 0}, {"0", 0}, {"", 0}, {"Maybe", 0}, {"7x", 0}, {"ID", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KVUI_ANSWER_FROM_TEXT(c.word), c.id) << '"' << c.word << '"';
}

TEST(Sink, ScriptKeepsBoxAnswersAndOtherLines)
{
    KvBatchSink &sink = KVUI_BATCH();
    std::string error;
    ASSERT_TRUE(sink.add_script("# answers for a run\n"
                                "box IDNO\n"
                                "\n"
                                "  box 6\r\n"
                                "dialog TrainBox 101=500\n"
                                "BOX cancel\n"
                                "esc after 3\n"
                                "lonely\n",
                                &error))
        << error;
    // Only the box lines become answers, in script order; the 6 is IDYES, read despite the leading
    // blanks and the carriage return.
    EXPECT_EQ(sink.answers, (std::vector<int>{IDNO, IDYES, IDCANCEL}));
    ASSERT_EQ(sink.script.size(), 3u);
    // Line numbers start at 1 and count comments, blank lines and box lines too, so the dialog
    // line is number 5.
    EXPECT_EQ(sink.script[0].number, 5);
    EXPECT_EQ(sink.script[0].verb, "dialog");
    EXPECT_EQ(sink.script[0].rest, "TrainBox 101=500");
    EXPECT_EQ(sink.script[1].verb, "esc");
    EXPECT_EQ(sink.script[1].rest, "after 3");
    EXPECT_EQ(sink.script[2].verb, "lonely");
    EXPECT_EQ(sink.script[2].rest, "");

    // Reading stops at the bad line: the OK before it is appended to the earlier answers, and the
    // No after it is not reached.
    EXPECT_FALSE(sink.add_script("box OK\nbox Perhaps\nbox No\n", &error));
    EXPECT_EQ(error, "line 2: \"Perhaps\" is not a box answer");
    EXPECT_EQ(sink.answers.back(), IDOK) << "lines before the bad one are kept";
}

TEST(Sink, ScriptFromFile)
{
    std::string path = ::testing::TempDir() + "win16_answers.txt";
    {
        // The inner block closes the stream, so the text is on disk before the script is loaded.
        std::ofstream out(path);
        out << "box Yes\nbox Retry\n";
    }
    KvBatchSink &sink = KVUI_BATCH();
    std::string error;
    ASSERT_TRUE(sink.load_script(path, &error)) << error;
    EXPECT_EQ(sink.answers, (std::vector<int>{IDYES, IDRETRY}));
    std::remove(path.c_str());
    EXPECT_FALSE(sink.load_script(path, &error));
    EXPECT_EQ(error, "cannot read " + path);
}

TEST(Sink, OtherKindsFormatGenerically)
{
    KvUiEvent e;
    e.kind = "dialog";
    e.title = "TrainBox";
    e.text = "fields";
    e.answer = 1;
    EXPECT_EQ(KVUI_FORMAT_EVENT(e), "dialog [TrainBox] fields -> 1");
    e.title.clear();
    // An answer of 0 and an empty title are left out of the line, along with the arrow and the
    // brackets.
    e.answer = 0;
    EXPECT_EQ(KVUI_FORMAT_EVENT(e), "dialog fields");
}

TEST(Clock, FrozenClockAdvancesOnlyWhenTold)
{
    KVCLOCK_FREEZE(5000);
    EXPECT_EQ(GetTickCount(), 5000u);
    EXPECT_EQ(GetCurrentTime(), 5000u);
    KVCLOCK_ADVANCE(250);
    EXPECT_EQ(GetTickCount(), 5250u);
    // Freezing at 0 lets the clock run again, so from here on the differences are given bounds
    // instead of exact values.
    KVCLOCK_FREEZE(0);
    DWORD a = GetTickCount();
    KVCLOCK_ADVANCE(100000);
    DWORD b = GetTickCount();
    EXPECT_GE(b - a, 100000u);
    EXPECT_LT(b - a, 200000u);
    KVCLOCK_FREEZE(0); // drops the skew again
    // The subtraction is unsigned: a clock that fell behind a would wrap to a huge difference and
    // fail here as well.
    EXPECT_LT(GetTickCount() - a, 100000u);
}

} // namespace
