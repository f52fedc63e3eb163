// `kvhost demo` as a user runs it: what it prints, what it writes, and that the committed
// example stays as it is.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "common/runprog.h"

namespace fs = std::filesystem;

namespace {
using kvtest::Ran;

// Runs the demo through the shell in a temporary folder and compares its printed report, its exit
// status and the files it writes. One test follows a full training run and reads the saved
// workbook back with a second kvhost process; the other feeds it example folders prepared to fail.
// Both keep the root and the output under the fixture's work folder, so the committed examples are
// only read or copied from.
Ran run(const std::string &command)
{
    return kvtest::run_shell(command);
}

// Maps each regular file's path, relative to dir, to its bytes, so two snapshots are equal only
// when no file was added, removed, renamed or altered. Empty folders do not show.
std::map<std::string, std::string> folder_contents(const fs::path &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            files[fs::relative(e.path(), dir).string()] = ss.str();
        }
    return files;
}

class Demo : public ::testing::Test {
protected:
    std::string kvhost = std::string(KV_BIN_DIR) + "/kvhost";
    fs::path examples = fs::path(KV_SOURCE_DIR) / "examples";
    fs::path work;
    void SetUp() override
    {
        if (!fs::exists(kvhost) || !fs::exists(std::string(KV_BIN_DIR) + "/libkestrova.so"))
            GTEST_SKIP() << "kvhost or the add-in has not been built";
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable
        // array and not a literal.
        char pattern[] = "/tmp/kvdemoXXXXXX";
        work = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when work is still empty and there is nothing
        // to remove.
        if (!work.empty())
            fs::remove_all(work);
    }
    Ran demo(const std::string &options)
    {
        // Options are appended unquoted, so each caller puts its own quotes around paths.
        return run("'" + kvhost + "' --root '" + (work / "root").string() + "' demo " + options);
    }
};

TEST_F(Demo, TrainsAsksScoresAndSavesWithoutTouchingTheExamples)
{
    auto before = folder_contents(examples);
    Ran r = demo("--examples '" + examples.string() + "' --out '" + (work / "out").string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("kvhost demo: creating Expert IRIS.NET (4 inputs, 4 hidden, 1 output), training on 81 "
                          "iris rows with 24 unseen rows and auto-stop, asking 45 test rows\n",
                          0),
              0u)
        << r.out;
    // The match points into r.out, and m[1] is read again near the end of the test, so r.out must
    // stay unchanged until then.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\naccuracy on the 45 test rows: ([0-9]+\\.[0-9][0-9]) %\n")))
        << r.out;
    // With 45 rows, 90 % means at least 41 right: 41/45 is 91.11, 40/45 only 88.89.
    EXPECT_GE(std::stod(m[1]), 90.0) << r.out;
    fs::path saved = work / "out" / "iris-predicted.xlsx";
    EXPECT_NE(r.out.find("\nsaved the workbook with its predictions as " + saved.string() + "\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(work / "root" / "KESTROVA" / "IRIS.NET")) << r.out;
    // The run's boxes follow; the date and time of the saved Expert are no longer errors.
    EXPECT_NE(r.out.find("\nmessage boxes:\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Invalid Function Number"), std::string::npos) << r.out;

    // The saved workbook holds the accuracy printed and the predicted words.
    Ran cells = run("'" + kvhost + "' --root '" + (work / "root").string() + "' --no-addin cells '" + saved.string() +
                    "!J6'");
    ASSERT_EQ(cells.out.rfind("J6\t", 0), 0u) << cells.out;
    // The report has two decimals while the cell may hold more: 43/45 is 95.5556 and prints as
    // 95.56, a gap of 0.0044 that stays within 0.005. substr(3) skips "J6" and the tab.
    EXPECT_NEAR(std::stod(cells.out.substr(3)), std::stod(m[1]), 0.005) << cells.out;
    EXPECT_TRUE(folder_contents(examples) == before) << "the committed examples changed";
}

// The demo fails loudly, never with a success status, when it cannot do its job.
TEST_F(Demo, RefusalsAndFailuresExitWithStatusOneAndSayWhy)
{
    fs::path broken = work / "broken";
    fs::create_directories(broken / "iris");
    fs::copy_file(examples / "iris" / "IRIS.XLSX", broken / "iris" / "IRIS.XLSX");
    std::ofstream(broken / "iris" / "DEMO.XLM") << "IRIS DEMO\n=RETURN(0)\n"; // no training: ACCURACY stays blank
    fs::path stops = work / "stops";
    fs::create_directories(stops / "iris");
    fs::copy_file(examples / "iris" / "IRIS.XLSX", stops / "iris" / "IRIS.XLSX");
    // The first line of the file is A1, so the formula that stops is the A2 named in the expected
    // message.
    std::ofstream(stops / "iris" / "DEMO.XLM") << "IRIS DEMO\n=NO.SUCH.MACRO.OR.NAME()\n";
    struct Case {
        std::string options;
        int status;
        std::string says;
    } cases[] = {
        {"--examples '" + (work / "none").string() + "'", 1, "kvhost: demo: " + (work / "none").string() +
                                                                  " holds no iris/IRIS.XLSX\n"},
        {"--examples '" + broken.string() + "' --out '" + (work / "out1").string() + "'", 1,
         "kvhost: demo: the cell ACCURACY of IRIS.XLS holds no number ()\n"},
        {"--examples '" + stops.string() + "' --out '" + (work / "out2").string() + "'", 1,
         "kvhost: the macro DEMO.XLM!A2 stopped: "},
        {"--examples", 2, "usage: kvhost demo [--examples DIR] [--out DIR]\n"},
    };
    // Only the message fragment and the status are compared, since some runs print more around it.
    // A missing option value gives status 2, a demo that could not finish gives 1.
    for (const Case &c : cases) {
        Ran r = demo(c.options);
        EXPECT_EQ(r.status, c.status) << c.options << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.options << "\n" << r.out;
    }
}
} // namespace
