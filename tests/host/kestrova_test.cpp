// End to end with the real add-in, when it is built beside kvhost.
#include <filesystem>

#include "common/runprog.h"
#include "hosttest.h"

namespace {
// Runs the kvhost program through the shell and returns what it printed, so the tests here compare
// its listings as text. The root stands between single quotes, so it must not hold a single quote
// itself.
std::string run(const std::string &root, const std::string &args)
{
    return kvtest::run_shell(std::string(KV_BIN_DIR) + "/kvhost --root '" + root + "' " + args).out;
}

class Kestrova : public hosttest::HostTest {};

TEST_F(Kestrova, MenusOnBarOneAndTheFiftyNineRegistrations)
{
    // The add-in is an optional build product, so its absence skips the test instead of failing
    // it.
    if (!std::filesystem::exists(std::string(KV_BIN_DIR) + "/libkestrova.so"))
        GTEST_SKIP() << "libkestrova.so is not built";
    std::string out = run(root.string(), "menus");
    EXPECT_NE(out.find("  menu 9 \"&Kestrova\" status \"Get The Patterns Behind Your Data\"\n"
                       "    1. \"&Kestrova Menu...\" -> MenuSwitch status \"Switch To Kestrova Menu\" enabled\n"
                       "    2. \"&Close Kestrova\" -> MenuExit status \"Close Kestrova\" enabled\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  menus: &File | E&xpert | &Options | &Preprocessing | &Analysis | &Help\n"), std::string::npos);
    // A second run of the program: its table is built anew, not carried over from the menus run.
    out = run(root.string(), "registered");
    EXPECT_NE(out.find("MenuSwitch  \"A\"  \"MenuSwitch\"  \"\"  2  \"Kestrova Menu\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("59 procedures registered\n"), std::string::npos) << out;
}
} // namespace
