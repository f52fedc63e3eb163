// LoadLibrary over dlopen: Windows' error numbers and a real symbol lookup.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "common/heapcheck.h"
#include "platform/win16/win16.h"

namespace {

// The fixture maps this same directory as D:, so one file can be opened both by host path and by
// DOS path.
const std::string kTiny = std::string(KV_BIN_DIR) + "/libwin16_tiny.so";

class DynLib : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the unique name over the six X's in place, so it needs a writable string.
        std::string tmpl = ::testing::TempDir() + "win16libXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(tmpl.c_str(), real), nullptr);
        dir = real;
        std::ofstream(dir + "/readme.txt") << "just text\n";
        std::ofstream(dir + "/plain.dll") << "not a library either\n";
        std::ofstream(dir + "/empty.dll");
        // The literal is split because a hex escape takes every hex digit that follows: unsplit,
        // the E of ELF would join \x7f.
        std::ofstream(dir + "/broken.dll") << "\x7f" "ELF and nothing a loader could use";
        ASSERT_EQ(mkdir((dir + "/folder.dll").c_str(), 0755), 0);
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', dir.c_str()), 1);
        ASSERT_EQ(KVDOS_MAP_DRIVE('D', KV_BIN_DIR), 1);
        ASSERT_EQ(KVDOS_SETDRIVE(3), 1);
    }

    void TearDown() override
    {
        KVDOS_MAP_DRIVE('C', nullptr);
        KVDOS_MAP_DRIVE('D', nullptr);
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
};

// The numbers tell how far a load got: 2 for a missing file, 3 for a directory, drive or wildcard
// path that does not resolve, 11 for a file that is no library, 20 for one that starts with the
// ELF mark but cannot be loaded. A directory named like a DLL counts as a missing file.
TEST_F(DynLib, FailuresAnswerWindowsErrorNumbers)
{
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"C:\\MISSING.DLL", 2},
        {"missing", 2},
        {"C:\\NODIR\\ACT.DLL", 3},
        {"Q:\\ACT.DLL", 3},
        {"C:\\A?.DLL", 3},
        {"", 2},
        {"C:\\README.TXT", 11},
        {"C:\\PLAIN", 11}, // ".DLL" added: PLAIN.DLL is found, and is text
        {"c:\\empty.dll", 11},
        {"C:\\BROKEN.DLL", 20},
        {"C:\\FOLDER.DLL", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoadLibrary(c.name), c.want) << '"' << c.name << '"';
    EXPECT_EQ(LoadLibrary(nullptr), 2);
    // Absolute host paths answer with the same numbers as DOS paths.
    EXPECT_EQ(LoadLibrary((dir + "/nothing.so").c_str()), 2);
    EXPECT_EQ(LoadLibrary((dir + "/readme.txt").c_str()), 11);
}

TEST_F(DynLib, RealLibraryByDosAndHostPath)
{
    HINSTANCE a = LoadLibrary("D:\\LIBWIN16_TINY.SO");
    // Values below 32 are error numbers, so a usable handle is 32 or more.
    ASSERT_GE(a, 32) << "found without regard to case through D:";
    auto fn = reinterpret_cast<int (*)(void)>(GetProcAddress(a, "tiny_answer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(GetProcAddress(a, "ActivationFunction"), nullptr);
    EXPECT_EQ(GetProcAddress(a, nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(a, ""), nullptr);

    // The same library again: the same handle, released only by the last FreeLibrary.
    HINSTANCE b = LoadLibrary(kTiny.c_str());
    EXPECT_EQ(b, a);
    // Two loads are outstanding here. This release leaves one, so the lookup below must still
    // work.
    FreeLibrary(b);
    EXPECT_NE(GetProcAddress(a, "tiny_answer"), nullptr);
    FARPROC thunk = MakeProcInstance(reinterpret_cast<FARPROC>(fn), a);
    EXPECT_EQ(reinterpret_cast<int (*)(void)>(thunk)(), 42);
    FreeProcInstance(thunk);
    EXPECT_EQ(MakeProcInstance(nullptr, a), nullptr);
    FreeLibrary(a);
    EXPECT_EQ(GetProcAddress(a, "tiny_answer"), nullptr);
    FreeLibrary(a); // once too often: ignored

    // Values in the error range and a number that was not handed out find no symbol, and releasing
    // them does nothing.
    for (HINSTANCE bad : {HINSTANCE(0), HINSTANCE(2), HINSTANCE(31), HINSTANCE(5000)}) {
        EXPECT_EQ(GetProcAddress(bad, "tiny_answer"), nullptr) << bad;
        FreeLibrary(bad);
    }
}

} // namespace
