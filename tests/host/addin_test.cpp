// Loading an add-in, running its menu commands as a user would, closing it; and the kvhost
// program's own commands over the same add-in.
#include <cstdio>

#include "common/runprog.h"
#include "hosttest.h"

using namespace hosttest;

namespace {
// Loads the fake add-in and checks what its open, its commands and its close leave in the host:
// registrations, menus, bars and logged message boxes. The first three tests work inside the test
// process through KVADDIN_LOAD and KVHOST_RUN_COMMAND; the last two start the kvhost program and
// judge it by exit status and printed text. The counts and texts expected here mirror the tables
// in fakeaddin.cpp, so a changed row or menu there has to be matched here.
class Addin : public HostTest {};

TEST_F(Addin, LoadBuildsMenusAndCloseTakesEverythingAway)
{
    std::string error;
    int opened = -1;
    ASSERT_TRUE(KVADDIN_LOAD(fake_addin_path(), error, &opened)) << error;
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(KVREG_ENTRIES().size(), 7u);
    EXPECT_EQ(KVREG_ENTRIES()[0].module, "C:\\KESTROVA\\KESTROVA.XLL");
    // The add-in asks for position 9, counted from 1, so its menu lands at index 8 and the bar
    // grows from nine menus to ten.
    EXPECT_EQ(KVBAR_FIND(1)->menus[8].text, "&Fake");
    EXPECT_EQ(KVBARS().bars.size(), 5u); // four built-in bars and the add-in's own
    // A second open is refused by the add-in, and its menus stay as they were.
    EXPECT_EQ(KVADDIN_AUTO_OPEN(), 0);
    EXPECT_EQ(KVBAR_FIND(1)->menus.size(), 10u);
    KVADDIN_UNLOAD();
    EXPECT_TRUE(KVREG_ENTRIES().empty());
    EXPECT_FALSE(KVREG_NAME_DEFINED("FakeHello"));
    EXPECT_EQ(KVBAR_FIND(1)->menus.size(), 9u);
    EXPECT_EQ(KVBARS().bars.size(), 4u);
    // Compared with the fixture's starting count, so a value still held after the close fails the
    // test.
    EXPECT_EQ(KVX_OUTSTANDING(), outstanding_at_start);
}

TEST_F(Addin, CommandsOnAnotherBarAreReachedThroughTheSwitchingMenu)
{
    std::string error;
    ASSERT_TRUE(KVADDIN_LOAD(fake_addin_path(), error)) << error;
    ASSERT_EQ(KVBARS().shown, 1);
    // &Work is only on the add-in's own bar, so the host has to get there through "&Fake Menu...",
    // whose FakeSwitch shows that bar, before &Greet can run.
    ASSERT_TRUE(KVHOST_RUN_COMMAND("&Work", "&Greet", error)) << error;
    EXPECT_EQ(KVBARS().shown, 30) << "the fake bar was switched to on the way";
    ASSERT_EQ(KVUI_BATCH().log.size(), 1u);
    EXPECT_EQ(KVUI_BATCH().log[0].text, "Hello from the fake add-in");
    // Back on bar 1 by its own command, then a command of bar 1 runs directly.
    ASSERT_TRUE(KVHOST_RUN_COMMAND("Work", "Return To Excel", error)) << error;
    EXPECT_EQ(KVBARS().shown, 1);
    ASSERT_TRUE(KVHOST_RUN_COMMAND("&Fake", "&Hello", error)) << error;
    EXPECT_EQ(KVBARS().shown, 1);
    // Two greetings, one from each bar; switching and returning show no box.
    EXPECT_EQ(KVUI_BATCH().log.size(), 2u);
}

TEST_F(Addin, CommandsThatCannotRunSayWhy)
{
    std::string error;
    ASSERT_TRUE(KVADDIN_LOAD(fake_addin_path(), error)) << error;
    struct Case {
        const char *menu, *command, *message;
    };
    const Case cases[] = {
        {"&Fake", "&Nothing", "no menu \"&Fake\" with a command \"&Nothing\" on any bar"},
        {"&File", "&Open...", "\"&Open...\" is one of the host's own commands; it does nothing here"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(KVHOST_RUN_COMMAND(c.menu, c.command, error));
        EXPECT_EQ(error, c.message);
    }
    XLOPER r;
    // Bar 1, menu, command, then false to disable it. The command still exists, so the refusal
    // below has to differ from the "no menu" message above.
    ASSERT_EQ(xl(xlfEnableCommand, &r, {num(1), Text("&Fake").x, Text("&Hello").x, KVX_BOOL(false)}), xlretSuccess);
    EXPECT_FALSE(KVHOST_RUN_COMMAND("&Fake", "&Hello", error));
    EXPECT_EQ(error, "the command \"&Hello\" of menu \"&Fake\" is disabled");
    EXPECT_TRUE(KVUI_BATCH().log.empty());
}

// Runs kvhost with the fake add-in; returns the exit status and fills out with stdout.
int run_kvhost(const std::string &root, const std::string &args, std::string &out)
{
    // Both paths are put in single quotes here, but args reaches the shell as written, so callers
    // must quote names holding & themselves.
    kvtest::Ran r = kvtest::run_shell(std::string(KV_BIN_DIR) + "/kvhost --root '" + root + "' --addin '" +
                                      fake_addin_path() + "' " + args);
    out = r.out;
    return r.status;
}

TEST_F(Addin, ProgramListsMenusAndRegistrationsAndRunsCommands)
{
    std::string out;
    ASSERT_EQ(run_kvhost(root.string(), "menus", out), 0) << out;
    EXPECT_NE(out.find("  menu 9 \"&Fake\" status \"The fake add-in\"\n"
                       "    1. \"&Fake Menu...\" -> FakeSwitch status \"Switch to the fake bar\" enabled\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(run_kvhost(root.string(), "registered", out), 0) << out;
    EXPECT_NE(out.find("fake_join  \"CCC\"  \"fake_join\"  \"a,b\"  1  \"\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("7 procedures registered\n"), std::string::npos) << out;
    ASSERT_EQ(run_kvhost(root.string(), "command \"&Work\" \"&Greet\"", out), 0) << out;
    EXPECT_NE(out.find("message boxes:\n  [Kestrova Host] (information; OK) Hello from the fake add-in -> OK\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(run_kvhost(root.string(), "command \"&Work\" \"&Nothing\"", out), 1);
    EXPECT_NE(out.find("kvhost: no menu \"&Work\" with a command \"&Nothing\" on any bar"), std::string::npos) << out;
    // Status 2 is for a command word kvhost does not know; a known command that fails, as above,
    // gives 1.
    EXPECT_EQ(run_kvhost(root.string(), "frobnicate", out), 2);
    EXPECT_NE(out.find("kvhost: unknown command frobnicate"), std::string::npos) << out;
}

TEST_F(Addin, ProgramRefusesAnAddInItCannotLoad)
{
    std::string out;
    std::string cmd = std::string(KV_BIN_DIR) + "/kvhost --root '" + root.string() + "' --addin /nonexistent/lib.so menus 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    // Drains the pipe to its end before pclose, so the child cannot block on a full pipe while the
    // test waits for it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // rfind with position 0 matches only at the start; the reason after the colon is left
    // unchecked.
    EXPECT_EQ(out.rfind("kvhost: cannot load the add-in /nonexistent/lib.so: ", 0), 0u) << out;
}
} // namespace
