// Workspace names and uploads: nothing may leave the folder, and a refusal changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/web/webfiles.h"

namespace fs = std::filesystem;

namespace {
// A workspace folder of its own for each test. The destructor removes it with its contents, also
// when a failed ASSERT leaves the test early.
struct TempRoot {
    fs::path path;
    TempRoot()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char buf[] = "/tmp/kvweb-root-XXXXXX";
        path = mkdtemp(buf);
    }
    ~TempRoot() { fs::remove_all(path); }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        for (auto &e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        // The directory is read in no particular order; sorting makes the list comparable with a
        // fixed one.
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string read(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Begins with the signature of a zip package, and the rest is plain text. The upload test below
// accepts it as .xlsx, so the check does not open the package.
const std::string k_zip = std::string("PK\x03\x04", 4) + "rest of a package";
} // namespace

TEST(WebFiles, NamesThatCouldLeaveTheFolderAreRefused)
{
    // Backslashes and drive letters are refused although they are ordinary characters in a file
    // name here. So are a leading point, two points in a row even inside a name, and a line break.
    const char *bad[] = {"", "..", "../x.xlsx", "a/../../b.csv", "/etc/passwd", "sub/x.xlsx", "C:\\x.xlsx",
                         "C:x.xlsx", "a\\b.csv", ".hidden.csv", "x..xlsx", "line\nbreak.csv"};
    for (const char *name : bad) {
        std::string error;
        EXPECT_FALSE(KVWEB_CHECK_NAME(name, error)) << name;
        EXPECT_EQ(error, std::string("The name \"") + name +
                             "\" is not allowed: give a plain file name inside the workspace folder.");
    }
    // Blanks, brackets and letters outside ASCII are allowed; the rule is about leaving the
    // folder, not about keeping names simple.
    const char *good[] = {"sales.xlsx", "Sales Report 2024.ods", "data.csv", "ümlaut.xlsx", "a-b_c (1).csv"};
    for (const char *name : good) {
        std::string error;
        EXPECT_TRUE(KVWEB_CHECK_NAME(name, error)) << name;
    }
}

TEST(WebFiles, WorkspacePathRefusesLinksAndMissingFiles)
{
    TempRoot root;
    std::ofstream(root.path / "real.xlsx") << "x";
    std::ofstream(root.path / "Kestrova.set") << "settings, not a workbook";
    std::ofstream(root.path / "MACROS.XLM") << "=RETURN()";
    // A folder with a workbook's extension shows that the listing looks at the kind of entry and
    // not just at the name.
    fs::create_directory(root.path / "folder.xlsx");
    // The link's target really exists, so the refusal below comes from the link itself and not
    // from a missing file.
    std::ofstream("/tmp/kvweb-outside.csv") << "secret";
    ASSERT_EQ(symlink("/tmp/kvweb-outside.csv", (root.path / "link.csv").c_str()), 0);
    std::string path, error;

    // The third argument says whether the file must already exist: true for opening, false for a
    // name about to be written.
    EXPECT_TRUE(KVWEB_WORKSPACE_PATH(root.path, "real.xlsx", true, path, error));
    EXPECT_EQ(path, (root.path / "real.xlsx").string());

    EXPECT_FALSE(KVWEB_WORKSPACE_PATH(root.path, "link.csv", true, path, error));
    EXPECT_EQ(error, "\"link.csv\" is a link: the workbench uses only plain files inside the workspace folder.");
    EXPECT_FALSE(KVWEB_WORKSPACE_PATH(root.path, "link.csv", false, path, error)); // nor writes through one

    EXPECT_FALSE(KVWEB_WORKSPACE_PATH(root.path, "none.xlsx", true, path, error));
    EXPECT_EQ(error, "There is no file named \"none.xlsx\" in the workspace folder.");
    EXPECT_TRUE(KVWEB_WORKSPACE_PATH(root.path, "new.xlsx", false, path, error)); // Save As may create it

    EXPECT_FALSE(KVWEB_WORKSPACE_PATH(root.path, "../real.xlsx", true, path, error));

    // The listing comes sorted by name, with sizes in bytes; real.xlsx holds the single character
    // written above.
    std::vector<KvWebFile> files = KVWEB_LIST_FILES(root.path);
    ASSERT_EQ(files.size(), 2u); // not the link, the folder or the settings file
    EXPECT_EQ(files[0].name, "MACROS.XLM");
    EXPECT_EQ(files[1].name, "real.xlsx");
    EXPECT_EQ(files[1].bytes, 1);
    // This file lies outside the temporary folder, so TempRoot does not remove it.
    unlink("/tmp/kvweb-outside.csv");
}

TEST(WebFiles, UploadsAreCheckedBeforeAnythingIsWritten)
{
    TempRoot root;
    std::ofstream(root.path / "taken.csv") << "old";
    // Each case breaks one rule. The limit is in bytes, and 2 * 1024 * 1024 is reported as 2 MB. A
    // zip signature does not help a wrong extension, as book.xls shows. The text for binary.csv is
    // built with its length, 5, because otherwise it would end at the zero byte it is meant to
    // contain.
    struct Case {
        const char *name;
        std::string content;
        size_t limit;
        const char *error;
    } cases[] = {
        {"tool.exe", k_zip, 1000, "Only .xlsx, .ods and .csv files can be uploaded."},
        {"book.xls", k_zip, 1000, "Only .xlsx, .ods and .csv files can be uploaded."},
        {"noext", "a,b", 1000, "Only .xlsx, .ods and .csv files can be uploaded."},
        {"big.csv", std::string(3 * 1024 * 1024, 'a'), 2 * 1024 * 1024, "\"big.csv\" is too large to upload: the limit is 2 MB."},
        {"fake.xlsx", "just text", 1000, "\"fake.xlsx\" is not an .xlsx workbook."},
        {"fake.ods", "just text", 1000, "\"fake.ods\" is not an .ods workbook."},
        {"binary.csv", std::string("a,b\0c", 5), 1000, "\"binary.csv\" is not a text file."},
        {"taken.csv", "new", 1000, "A file named \"taken.csv\" is already in the workspace folder."},
        {"../up.csv", "a", 1000, "The name \"../up.csv\" is not allowed: give a plain file name inside the workspace folder."},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(KVWEB_STORE_UPLOAD(root.path, c.name, c.content, c.limit, error)) << c.name;
        EXPECT_EQ(error, c.error);
    }
    // Listing the whole folder also catches temporary or half-written files under other names,
    // which checking the refused names alone would miss.
    EXPECT_EQ(root.entries(), std::vector<std::string>{"taken.csv"}); // nothing left behind
    EXPECT_EQ(read(root.path / "taken.csv"), "old");
    // The refused "../up.csv" would have landed beside the folder, where the listing above does
    // not look.
    EXPECT_FALSE(fs::exists(root.path.parent_path() / "up.csv"));
}

TEST(WebFiles, AnUploadLandsWholeUnderItsName)
{
    TempRoot root;
    std::string error;
    ASSERT_TRUE(KVWEB_STORE_UPLOAD(root.path, "Book One.xlsx", k_zip, 1000, error)) << error;
    // The extension is matched without regard to case, but the file keeps its name as given,
    // "data.CSV".
    ASSERT_TRUE(KVWEB_STORE_UPLOAD(root.path, "data.CSV", "x,y\n1,2\n", 1000, error)) << error;
    EXPECT_EQ(root.entries(), (std::vector<std::string>{"Book One.xlsx", "data.CSV"}));
    EXPECT_EQ(read(root.path / "Book One.xlsx"), k_zip);
    EXPECT_EQ(read(root.path / "data.CSV"), "x,y\n1,2\n");
}
