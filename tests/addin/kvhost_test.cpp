// End to end: the add-in loaded by kvhost, the way a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "common/runprog.h"

namespace {

using HostRun = kvtest::Ran;

// The line goes through a shell, so callers quote menu texts that hold blanks or '&' themselves.
HostRun kvhost(const std::string &arguments, const std::filesystem::path &root)
{
    return kvtest::run_shell(std::string(KV_BIN_DIR) + "/kvhost --root " + root.string() + " " + arguments);
}

// Gives each test an empty scratch directory as kvhost's root and skips the test when the program
// is not there to run.
struct ThroughKvhost : ::testing::Test {
    std::filesystem::path root;
    void SetUp() override
    {
#ifndef KV_HAVE_KVHOST
        GTEST_SKIP() << "kvhost is not part of this build";
#endif
        if (!std::filesystem::exists(std::string(KV_BIN_DIR) + "/kvhost"))
            GTEST_SKIP() << "kvhost has not been built";
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/kvhostXXXXXX";
        root = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, when root was never set.
        if (!root.empty())
            std::filesystem::remove_all(root);
    }
};

TEST_F(ThroughKvhost, RegistersFiftyNineProcedures)
{
    HostRun r = kvhost("registered", root);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    int rows = 0;
    // Counts only lines that have a procedure name, a type text of A, C and R, and one of the
    // three categories; other output is ignored.
    std::regex row("^(Menu|kv_)[A-Za-z_]+ +\"[ACR]+\".*\"Kestrova (Menu|Macro|Function)\"$");
    while (std::getline(lines, line))
        rows += std::regex_match(line, row);
    EXPECT_EQ(rows, 59) << r.out;
    EXPECT_NE(r.out.find("\"cycles,outlier,stop_error,learn_rate, do_autostop,do_autolearn,do_autosave,"
                         "TrainRanges,UnseenRanges...\""),
              std::string::npos);
}

TEST_F(ThroughKvhost, MenusAndCommands)
{
    HostRun menus = kvhost("menus", root);
    ASSERT_EQ(menus.status, 0) << menus.out;
    for (const char *text : {"\"&Kestrova Menu...\" -> MenuSwitch status \"Switch To Kestrova Menu\"",
                             "\"Return To &Kestrova\" -> MenuTntExit status \"Return To Kestrova Menu\"",
                             "\"A&bout...\" -> MenuAbout status \"KESTROVA addin for Excel\""})
        EXPECT_NE(menus.out.find(text), std::string::npos) << text << "\n" << menus.out;

    // Each run is a new process with no expert open, so the command is refused with a box. The
    // exit status is still 0, since the refusal is a normal answer.
    HostRun train = kvhost("command \"E&xpert\" \"&Train Expert...\"", root);
    EXPECT_EQ(train.status, 0) << train.out;
    EXPECT_NE(train.out.find("[Kestrova Error] (exclamation; OK) Cannot Select This Option Before Creating/Opening "
                             "An Expert"),
              std::string::npos)
        << train.out;
    HostRun setup = kvhost("command \"&Options\" \"&Setup...\"", root);
    EXPECT_EQ(setup.status, 0) << setup.out;
    EXPECT_NE(setup.out.find("[Kestrova Message] (OK) Setup is not available yet"), std::string::npos) << setup.out;
}

} // namespace
