// The iris demo as a user runs it: kvhost runs the macro sheet on a copy of the workbook, the
// accuracy cell holds at least 93 %, and the written .xlsx opens in LibreOffice with the
// predicted species in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/runprog.h"

namespace fs = std::filesystem;

namespace {
// Runs the demo through shell commands in a temporary folder, then reads the result back in two
// independent ways. One kvhost process trains and saves the workbook, a second reads the accuracy
// cell from the saved file, and LibreOffice converts that file to CSV so the predictions can be
// counted again. The helper hands back only a command's output, so success is judged by the files
// and cells produced, and the output goes into the failure messages. A missing kvhost skips
// everything, a missing LibreOffice only the last part.
std::string capture(const std::string &command)
{
    return kvtest::run_shell(command).out;
}

TEST(IrisDemo, ReachesNinetyThreePercentAndLibreOfficeSeesThePredictions)
{
    std::string kvhost = std::string(KV_BIN_DIR) + "/kvhost";
    if (!fs::exists(kvhost))
        GTEST_SKIP() << "kvhost has not been built";
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/kvirisXXXXXX";
    fs::path work = mkdtemp(pattern);
    fs::path examples = fs::path(KV_SOURCE_DIR) / "examples" / "iris";
    fs::copy_file(examples / "IRIS.XLSX", work / "IRIS.XLSX");
    fs::copy_file(examples / "DEMO.XLM", work / "DEMO.XLM");
    fs::create_directories(work / "root");
    std::string run = capture("cd '" + work.string() + "' && '" + kvhost + "' --root '" + (work / "root").string() +
                              "' run IRIS.XLSX DEMO.XLM --macro DEMO.XLM!A2 --save-as '" +
                              (work / "iris-predicted.xlsx").string() + "'");
    ASSERT_TRUE(fs::exists(work / "iris-predicted.xlsx")) << run;
    EXPECT_TRUE(fs::exists(work / "root" / "KESTROVA" / "IRIS.NET")) << "the Expert was not saved\n" << run;

    std::string cell =
        capture("'" + kvhost + "' --root '" + (work / "root").string() + "' --no-addin cells '" +
                (work / "iris-predicted.xlsx").string() + "!J6'");
    // Searching from position 0 only makes this a test of the prefix, whose 3 characters are then
    // skipped to reach the number.
    ASSERT_EQ(cell.rfind("J6\t", 0), 0u) << cell << run;
    double accuracy = atof(cell.c_str() + 3);
    EXPECT_GE(accuracy, 93.0) << run;

    if (system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "LibreOffice is not installed";
    // A profile of its own keeps the conversion apart from the user's LibreOffice settings.
    std::string convert = capture("cd '" + work.string() + "' && soffice -env:UserInstallation=file://" +
                                  (work / "profile").string() +
                                  " --headless --convert-to csv --outdir out iris-predicted.xlsx");
    std::ifstream csv(work / "out" / "iris-predicted.csv");
    ASSERT_TRUE(csv) << convert;
    std::string line;
    int row = 0, predicted = 0, agree = 0;
    while (std::getline(csv, line)) {
        row++;
        // Rows count from 1, so 113 to 157 are the 45 predicted rows.
        if (row < 113 || row > 157)
            continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, ','))
            fields.push_back(f);
        ASSERT_GE(fields.size(), 7u) << "row " << row << ": " << line;
        // Fields count from 0: the prediction is in column G and the known species in column E.
        const std::string &word = fields[6];
        EXPECT_TRUE(word == "SETOSA" || word == "VERSICOLOR" || word == "VIRGINICA" ||
                    word.rfind("PROBABLE ", 0) == 0 || word == "UNDECIDED")
            << "row " << row << ": " << line;
        predicted += !word.empty();
        agree += word == fields[4];
    }
    EXPECT_EQ(predicted, 45);
    // One row is worth 2.22 points, so the tolerance allows for rounding but not for a single
    // differing word. 42 of 45 give 93.33.
    EXPECT_NEAR(agree * 100.0 / 45, accuracy, 0.01) << "LibreOffice sees other words than the accuracy counted";
    fs::remove_all(work);
}
} // namespace
