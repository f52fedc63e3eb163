// Texts, paths, 8.3 names and kvaux's number texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/heapcheck.h"
#include "kvaux/kvaux.h"
#include "kvaux_fixture.h"

// Drives kvaux's text and path helpers, mostly through tables of an input, the expected result
// code and the expected output. Output buffers often start with junk, so a helper that leaves one
// unwritten is noticed. Where a refusal should be silent the batch UI log must stay empty, and
// where it should speak the log is checked for the box. The drive tests at the end work on a
// scratch C: and depend on its current directory. The heap check is installed before the first
// test runs.
static const bool heap_checked = kvtest::install_heap_check();

TEST(Dtoa, WholeNumbersAndSignificantDigits)
{
    // With 0 decimals halves round away from zero and no point is written; -0.4 gives "0", not
    // "-0". Otherwise trailing zeros go but the point stays: 12 with 2 decimals is "12.". 0.05
    // turns to an exponent of three digits. 1.0e30 is written out in full as the exact value of
    // the nearest float, 31 digits and a point, so the caller's buffer must have room for that.
    struct { float value; int16_t decimals; const char *text; } cases[] = {
        {2.5f, 0, "3"},         {-2.5f, 0, "-3"},      {0.4f, 0, "0"},
        {-0.4f, 0, "0"},        {12.0f, 2, "12."},     {3.14159f, 3, "3.142"},
        {12.3f, 1, "12.3"},     {0.5f, 2, "0.5"},      {9.996f, 1, "10."}, {99.996f, 2, "99.996"},
        {0.05f, 2, "5.e-002"},  {0.0f, 2, "0."},       {123456.0f, 1, "123456."},
        {-3.14159f, 3, "-3.14159"}, // one digit more for the sign, as the whole text counts it
        {1.0e30f, 2, "1000000015047466219876688855040."},
    };
    for (const auto &c : cases) {
        char out[64];
        DTOA(c.value, out, c.decimals);
        EXPECT_STREQ(out, c.text) << c.value << " with " << c.decimals;
    }
}

TEST(Wsprintf, ConversionsAsWindowsFormatsThem)
{
    char out[64];
    KV_WSPRINTF(out, sizeof out, "%s|%5s|%-4s|%.2s", "ab", "cd", "e", "xyz");
    EXPECT_STREQ(out, "ab|   cd|e   |xy");
    // %ld and %lu take 32 bits here, as on Windows, whatever the size of the host's long; hence
    // the casts.
    KV_WSPRINTF(out, sizeof out, "%i %d %u %03u %ld %lu %x %X %c %%", -7, 8, 9u, 5u, (int32_t)-70000,
                (uint32_t)4000000000u, 255u, 255u, 'Q');
    EXPECT_STREQ(out, "-7 8 9 005 -70000 4000000000 ff FF Q %");
    // A null text prints as nothing, and an unknown conversion is copied as it stands.
    KV_WSPRINTF(out, sizeof out, "%s and %q", (const char *)nullptr);
    EXPECT_STREQ(out, " and %q");
    // The size counts the terminator: 6 leaves 5 characters. The result is what was written, not
    // the full length of 8.
    EXPECT_EQ(KV_WSPRINTF(out, 6, "%s", "overlong"), 5);
    EXPECT_STREQ(out, "overl");
}

TEST(Texts, FindsCopiesAndCompares)
{
    // Positions count from 0, and -1 means not found.
    EXPECT_EQ(CHARFIND("A,B,C", ','), 1);
    EXPECT_EQ(CHARFIND("ABC", ','), -1);
    EXPECT_EQ(REVERSECHARFIND("A,B,C", ','), 3);
    EXPECT_EQ(REVERSECHARFIND("", ','), -1);
    EXPECT_EQ(STRINGHASCHAR("A:B", ':'), 1);
    EXPECT_EQ(STRINGHASCHAR("AB", ':'), 0);
    EXPECT_EQ(FSTRFIND("R1C1:R2C2", "R2"), 5);
    // Looking for an empty text finds nothing, even in an empty text, unlike strstr.
    EXPECT_EQ(FSTRFIND("", ""), -1);
    EXPECT_EQ(FSTRFIND("abc", "B"), -1);
    // Tests for a prefix, and a text shorter than the prefix does not match.
    EXPECT_EQ(INPLACEMATCH("KV_TRAIN", "KV_"), 1);
    EXPECT_EQ(INPLACEMATCH("KV", "KV_"), 0);
    EXPECT_EQ(LSTRNCMP("SALES.NET", "SALES.XLS", 6), 0);
    // The seventh characters are N and X. The result is 1 although N sorts before X, so it says
    // that the texts differ and not which comes first.
    EXPECT_EQ(LSTRNCMP("SALES.NET", "SALES.XLS", 7), 1);
    EXPECT_EQ(LSTRNCMP("abc", "ABC", 3), 1);

    char dest[16] = "unchanged";
    // A count of 0 writes nothing at all, not even a terminator.
    EXPECT_EQ(LSTRNCPY(dest, "XYZ", 0), 0);
    EXPECT_STREQ(dest, "unchanged");
    EXPECT_EQ(LSTRNCPY(dest, "ABCDEF", 3), 3);
    EXPECT_STREQ(dest, "ABC"); // terminated after the copied bytes
    // The byte E9 lies outside ASCII and is left alone in both directions.
    char up[] = "MixEd 1-x\xE9";
    LSTRUPR(up);
    EXPECT_STREQ(up, "MIXED 1-X\xE9");
    LSTRLWR(up);
    EXPECT_STREQ(up, "mixed 1-x\xE9");
}

TEST(Texts, BlanksAndInsertion)
{
    EXPECT_EQ(ALLBLANKS(" \t\r\n\v\f"), 1);
    EXPECT_EQ(ALLBLANKS(""), 1);
    EXPECT_EQ(ALLBLANKS(" x "), 0);
    char text[16] = " 1 2\t3 ";
    // Takes out spaces only; the tab stays, although ALLBLANKS counts it as blank.
    REMOVE_BLANKS(text);
    EXPECT_STREQ(text, "12\t3");
    char padded[16] = "AB";
    // 3 is how many blanks are added, not the width to reach: "AB" becomes 5 characters long.
    EXPECT_EQ(APPEND_BLANKS_TO_STRING(padded, 3), 3);
    EXPECT_STREQ(padded, "AB   ");
    char name[8] = "C:DATA";
    // 7 is the most characters the text may have, which with the terminator fills name[8].
    // "C:DATA" grows from 6 to 7, so the second insertion is refused.
    EXPECT_EQ(INSERTCHAR(name, 2, '\\', 7), 1);
    EXPECT_STREQ(name, "C:\\DATA");
    EXPECT_EQ(INSERTCHAR(name, 2, '\\', 7), 0); // full: 7 characters already
    EXPECT_STREQ(name, "C:\\DATA");
    EXPECT_EQ(QEL_ISALNUM('z'), 1);
    EXPECT_EQ(QEL_ISALNUM('_'), 0);
    EXPECT_EQ(QEL_ISALNUM(0xE9), 0);
}

TEST(Paths, SplitPath)
{
    // The directory comes back without its last backslash, so the root is "C:". A plain name after
    // a path gets a dot, "SALES.", while a sheet name like "[BOOK1]SHEET1" stays as it is. Names
    // must keep to 8.3, but a leading book in brackets does not count towards that.
    struct { const char *path; int result; const char *directory, *file; } cases[] = {
        {"C:\\DATA\\SALES.NET", 1, "C:\\DATA", "SALES.NET"},
        {"C:SALES.NET", 1, "C:", "SALES.NET"},
        {"[BOOK1]SHEET1", 1, "", "[BOOK1]SHEET1"},
        {"C:\\SALES", 1, "C:", "SALES."},
        {"\\DATA\\SALES.XLS", 1, "\\DATA", "SALES.XLS"},
        {"C:\\DATA\\[BOOK1.XLW]SHEET1.XLS", 1, "C:\\DATA", "[BOOK1.XLW]SHEET1.XLS"},
        {"SHEET1.XLS", 1, "", "SHEET1.XLS"},
        {"THIRTEENCHARS", 0, "", ""},
        {"C:\\DATA\\TOOLONGNAME.NET", 0, "", ""},
        {"C:\\DATA\\SALES.NETX", 0, "", ""},
        {"C:\\", 0, "", ""},
        {"[]SHEET1", 1, "", "[]SHEET1"},
    };
    for (const auto &c : cases) {
        char path[KV_PATH_ROOM], directory[KV_PATH_ROOM] = "junk", file[KV_PATH_ROOM] = "junk";
        strcpy(path, c.path);
        EXPECT_EQ(SPLITPATH(path, directory, file), c.result) << c.path;
        // After a refusal the two outputs are not to be relied on, so they are not compared.
        if (c.result) {
            EXPECT_STREQ(directory, c.directory) << c.path;
            EXPECT_STREQ(file, c.file) << c.path;
        }
    }
    char path[KV_PATH_ROOM] = "C:\\DATA\\SALES.NET", file[KV_PATH_ROOM];
    EXPECT_EQ(SPLITPATH(path, nullptr, file), 1); // the directory is optional
    EXPECT_STREQ(file, "SALES.NET");
    // The refusals in the table show no box, and input is on again when SPLITPATH returns.
    EXPECT_TRUE(KVUI_BATCH().log.empty());
    EXPECT_EQ(KVAUX_INPUT_IS_ON(), 1);
}

TEST(Paths, SplitPathRefusesANameItCannotHold)
{
    // Twelve letters without an extension. Unlike the refusals in the table above, this one beeps
    // and shows a box.
    char path[KV_PATH_ROOM] = "C:\\ABCDEFGHIJKL", directory[KV_PATH_ROOM], file[KV_PATH_ROOM];
    EXPECT_EQ(SPLITPATH(path, directory, file), 0);
    ASSERT_EQ(KVUI_BATCH().log.size(), 2u); // beep, box
    EXPECT_EQ(KVUI_BATCH().log[1].text, "Internal Error: Notify ZWK - splitpath is copying beyond variable border");
    EXPECT_EQ(KVUI_BATCH().log[1].title, "Kestrova Error");
}

TEST(Paths, MySplitPath)
{
    // The directory keeps its leading backslash but not its last one, so a file in the root has an
    // empty directory. The extension comes without its dot. A dot inside a directory name, as in
    // "C:\A.B\FILE", is refused.
    struct { const char *path; int result; const char *drive, *dir, *name, *ext; } cases[] = {
        {"C:\\DATA\\SALES.NET", 1, "C:", "\\DATA", "SALES", "NET"},
        {"C:\\SALES.NET", 1, "C:", "", "SALES", "NET"},
        {"C:SALES", 1, "C:", "", "SALES", ""},
        {"DATA\\X.", 1, "", "DATA", "X", ""},
        {"C:\\A.B\\FILE", 0, "", "", "", ""},
        {"C:\\DATA\\NINECHARS.NET", 0, "", "", "", ""},
        {"", 0, "", "", "", ""},
    };
    for (const auto &c : cases) {
        // Filled with "x" because a refusal must empty all four parts.
        char drive[3] = "x", dir[257] = "x", name[13] = "x", ext[4] = "x";
        EXPECT_EQ(MY_SPLITPATH(c.path, drive, dir, name, ext), c.result) << c.path;
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    std::string longest(111, 'A');
    char drive[3], dir[257], name[13], ext[4];
    EXPECT_EQ(MY_SPLITPATH(longest.c_str(), drive, dir, name, ext), 0);
}

TEST(Paths, AppendFileToPath)
{
    // One backslash ends up between the two, whether path, file or both bring one; an empty path
    // gets none.
    struct { const char *path, *file; int result; const char *out; } cases[] = {
        {"C:\\DATA\\", "\\X.NET", 1, "C:\\DATA\\X.NET"},
        {"C:\\DATA", "X.NET", 1, "C:\\DATA\\X.NET"},
        {"", "X.NET", 1, "X.NET"},
        {"C:\\", "KESTROVA.INI", 1, "C:\\KESTROVA.INI"},
    };
    for (const auto &c : cases) {
        char path[KV_PATH_ROOM];
        strcpy(path, c.path);
        EXPECT_EQ(APPEND_FILE_TO_PATH(path, c.file), c.result) << c.path;
        EXPECT_STREQ(path, c.out) << c.path;
    }
    EXPECT_TRUE(KVUI_BATCH().log.empty());

    // 100 + "\" + 9 = 110 characters: one too many.
    std::string dir = "C:\\" + std::string(97, 'D');
    char path[KV_PATH_ROOM];
    strcpy(path, dir.c_str());
    EXPECT_EQ(APPEND_FILE_TO_PATH(path, "SALES.NET"), 0);
    ASSERT_FALSE(KVUI_BATCH().log.empty());
    EXPECT_EQ(KVUI_BATCH().log.back().text, "Combined Length Of Path And Filename Is Too Large");
    EXPECT_EQ(KVUI_BATCH().log.back().title, "Kestrova Error");
    // Copied afresh, so the second call starts from the 100 characters whatever the refused one
    // left in the buffer.
    strcpy(path, dir.c_str());
    EXPECT_EQ(APPEND_FILE_TO_PATH(path, "SALES.NE"), 1); // 109 fits
    EXPECT_EQ(strlen(path), 109u);
}

TEST(Paths, ChangeFileExt)
{
    // The name is cut at its first dot, so "A.B.C" with "D" gives "A.D". The new extension may
    // come with a dot or without.
    struct { const char *name, *ext, *out; } cases[] = {
        {"SALES.NET", "XHS", "SALES.XHS"},
        {"SALES.NET", ".XHS", "SALES.XHS"},
        {"SALES", "NET", "SALES.NET"},
        {"A.B.C", "D", "A.D"},
    };
    for (const auto &c : cases) {
        char out[KV_PATH_ROOM];
        CHANGEFILEEXT(c.name, c.ext, out);
        EXPECT_STREQ(out, c.out) << c.name << " " << c.ext;
    }
}

TEST(Paths, NetnameSyntax)
{
    // Accepts one to eight letters, digits or underscores, with .NET in either case or no
    // extension at all. A name without one gets ".NET"; one that has it keeps its spelling.
    struct { const char *name; int result; const char *out; } cases[] = {
        {"SALES", 1, "SALES.NET"},
        {"sales.net", 1, "sales.net"},
        {"ABCDEFGH.NET", 1, "ABCDEFGH.NET"},
        {"MY_NET1", 1, "MY_NET1.NET"},
        {"SALES.XLS", 0, nullptr},
        {"TOOLONGNAM", 0, nullptr},
        {"ABCDEFGHI.NET", 0, nullptr}, // 13 characters
        {"A-B.NET", 0, nullptr},
        {".NET", 0, nullptr},
        {"A.B.NET", 0, nullptr},
        {"SALES.NE", 0, nullptr},
        {"", 0, nullptr},
        {"..\\..\\X", 0, nullptr},
    };
    for (const auto &c : cases) {
        // The extension is added in place, so the buffer needs room beyond the name itself.
        char name[27];
        strcpy(name, c.name);
        EXPECT_EQ(NETNAME_SYNTAX(name), c.result) << c.name;
        if (c.result) {
            EXPECT_STREQ(name, c.out) << c.name;
        }
    }
}

using Drive = ScratchDrive;

TEST_F(Drive, SuperChdir)
{
    std::filesystem::create_directories(root / "DATA" / "SUB");
    char cwd[KV_PATH_ROOM];
    struct { const char *path; int ok; const char *cwd; } cases[] = {
        {"", 1, "C:\\"},
        {"c:\\data\\", 1, "C:\\DATA"},
        {"SUB", 1, "C:\\DATA\\SUB"},
        {"C:\\", 1, "C:\\"},
        {"C:\\NOWHERE", 0, "C:\\"},
        {"C:DATA:", 0, "C:\\"},
        {"Q:\\", 0, "C:\\"},
        {"C:", 1, "C:\\"},
        {"C:\\..\\..\\..", 1, "C:\\"},
    };
    for (const auto &c : cases) {
        int r = SUPERCHDIR(c.path);
        EXPECT_EQ(r != -1, c.ok == 1) << c.path;
        // A path on a drive that is not there, such as Q:\, must not change the current drive
        // either.
        EXPECT_EQ(KVDOS_GETDRIVE(), 3) << c.path;
        ASSERT_EQ(KVDOS_GETCWD(3, cwd, sizeof cwd), 1);
        EXPECT_STREQ(cwd, c.cwd) << c.path;
    }
}

TEST_F(Drive, FilesAndFreeSpace)
{
    write_bytes("DATA.TXT", "12345");
    EXPECT_EQ(FILE_ON_DISK("C:\\DATA.TXT"), 1);
    EXPECT_EQ(FILE_ON_DISK("C:\\data.txt"), 1);
    EXPECT_EQ(FILE_ON_DISK("C:\\NONE.TXT"), 0);
    EXPECT_EQ(GET_FILESIZE("C:\\DATA.TXT"), 5);
    // A file that does not exist has size 0, so the size cannot tell whether it exists;
    // FILE_ON_DISK does that.
    EXPECT_EQ(GET_FILESIZE("C:\\NONE.TXT"), 0);
    // Only the sign is checked, since the host's free space changes from run to run.
    int32_t lower = DISKSPACELEFT('c'), upper = DISKSPACELEFT('C');
    EXPECT_GT(upper, 0);
    EXPECT_GT(lower, 0);
    EXPECT_EQ(DISKSPACELEFT('Q'), 0); // no such drive: no answer
}
