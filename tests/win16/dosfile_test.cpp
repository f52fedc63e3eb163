// DOS paths over the drive map: case-insensitive names, the drive root as a wall, current
// directories per drive, and the file calls.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/heapcheck.h"
#include "platform/win16/win16.h"

namespace {

// Runs DOS path lookup and the 16-bit file calls against real folders in a temporary directory,
// and checks the outcome from the host side with ordinary streams and lstat. The fixture builds
// the folders, maps C: and D: and makes C: current before each test, then unmaps and deletes them.
// The drive map, current drive and last error live outside the fixture, so the fresh mapping is
// what puts each drive back at its root.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so even a link that leads nowhere counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// C: is a small workspace:  KESTROVA/Kvtemp.His, Data/Sub/, a link inside, a link out of it.
// D: is a second folder; the outside folder holds a file no DOS path may reach.
class Dos : public ::testing::Test {
protected:
    std::string base, c, d, outside;

    void SetUp() override
    {
        // mkdtemp writes the final name over the six X, so it needs a string it can change.
        std::string tmpl = ::testing::TempDir() + "win16dosXXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        char real[PATH_MAX];
        // The tests compare whole host paths, so links in the temporary directory's own name are
        // resolved first.
        ASSERT_NE(realpath(tmpl.c_str(), real), nullptr);
        base = real;
        c = base + "/c";
        d = base + "/d";
        outside = base + "/outside";
        for (const std::string &dir : {c, d, outside, c + "/KESTROVA", c + "/Data", c + "/Data/Sub"})
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        spit(c + "/KESTROVA/Kvtemp.His", "history");
        spit(outside + "/secret.txt", "secret");
        spit(d + "/ON_D.TXT", "d");
        ASSERT_EQ(symlink((c + "/Data").c_str(), (c + "/inlink").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (c + "/outlink").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (c + "/KESTROVA/leak.txt").c_str()), 0);
        // leak.txt leads to a file that exists outside, dangling.txt to one that does not.
        // Following the second in a create would make a new file outside the drive.
        ASSERT_EQ(symlink((outside + "/new.txt").c_str(), (c + "/KESTROVA/dangling.txt").c_str()), 0);
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', c.c_str()), 1);
        ASSERT_EQ(KVDOS_MAP_DRIVE('d', d.c_str()), 1);
        // Drives count from 1 for A:, so 3 is C: and 4 is D:.
        ASSERT_EQ(KVDOS_SETDRIVE(3), 1);
    }

    void TearDown() override
    {
        KVDOS_MAP_DRIVE('C', nullptr);
        KVDOS_MAP_DRIVE('D', nullptr);
        std::string cmd = "rm -rf '" + base + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // A refused path becomes a text that no absolute host path can equal, which lets the tables
    // compare plain strings.
    std::string host(const char *dos)
    {
        char out[PATH_MAX];
        if (!KVDOS_TO_HOST_PATH(dos, out, sizeof out))
            return "(refused)";
        return out;
    }

    std::string cwd(int drive)
    {
        char out[OFS_MAXPATHNAME];
        return KVDOS_GETCWD(drive, out, sizeof out) ? out : "(none)";
    }
};

TEST_F(Dos, NamesResolveWithoutRegardToCaseAndNewNamesKeepTheirSpelling)
{
    // A part that exists takes its spelling from the disk, and one that does not keeps the
    // spelling given, as New.Net does. Forward slashes and doubled separators are accepted, and a
    // single dot is dropped.
    struct Case {
        const char *dos;
        std::string want; // below C:'s folder
    } cases[] = {
        {"C:\\KESTROVA\\KVTEMP.HIS", "/KESTROVA/Kvtemp.His"},
        {"c:\\kestrova\\kvtemp.his", "/KESTROVA/Kvtemp.His"},
        {"C:/Kestrova/KvTemp.his", "/KESTROVA/Kvtemp.His"},
        {"C:\\\\KESTROVA\\.\\kvtemp.his", "/KESTROVA/Kvtemp.His"},
        {"C:\\kestrova\\New.Net", "/KESTROVA/New.Net"},
        {"C:\\nothere\\deeper\\x.txt", "/nothere/deeper/x.txt"},
        {"C:\\DATA\\SUB", "/Data/Sub"},
        {"C:\\INLINK\\SUB", "/Data/Sub"}, // a link that stays inside the drive is followed
        {"\\KESTROVA", "/KESTROVA"},
        {"C:\\", ""},
    };
    for (const Case &k : cases)
        EXPECT_EQ(host(k.dos), c + k.want) << k.dos;
    EXPECT_EQ(host("D:\\on_d.txt"), d + "/ON_D.TXT");
}

TEST_F(Dos, PathsCannotLeaveTheirDrive)
{
    // A ".." at the root stays there, so the first path names outside/secret.txt below C:'s own
    // folder, not the folder beside it. A link is judged by where it leads, and one leading out is
    // refused even if its target does not exist.
    struct Case {
        const char *dos;
        std::string want; // below C:'s folder, or "(refused)"
    } cases[] = {
        {"C:\\..\\..\\outside\\secret.txt", "/outside/secret.txt"},
        {"..\\..\\..\\etc\\passwd", "/etc/passwd"},
        {"C:\\KESTROVA\\..\\..\\..\\KESTROVA\\KVTEMP.HIS", "/KESTROVA/Kvtemp.His"},
        {"C:..\\..", ""},
        {"C:\\outlink\\secret.txt", "(refused)"},
        {"C:\\OUTLINK", "(refused)"},
        {"C:\\KESTROVA\\leak.txt", "(refused)"},
        {"C:\\KESTROVA\\dangling.txt", "(refused)"},
    };
    for (const Case &k : cases) {
        std::string want = k.want == "(refused)" ? k.want : c + k.want;
        EXPECT_EQ(host(k.dos), want) << k.dos;
    }
    // Through the file calls too: nothing outside is read, nothing outside is made.
    OFSTRUCT of;
    EXPECT_EQ(OpenFile("C:\\OUTLINK\\SECRET.TXT", &of, OF_READ), HFILE_ERROR);
    // 5 is the DOS code for access denied.
    EXPECT_EQ(of.nErrCode, 5);
    EXPECT_EQ(_lopen("C:\\KESTROVA\\LEAK.TXT", OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lcreat("C:\\KESTROVA\\DANGLING.TXT", 0), HFILE_ERROR);
    EXPECT_FALSE(exists(outside + "/new.txt"));
    // The path stops at C:'s root and names C:\OUTSIDE\MADE.TXT, whose folder does not exist.
    EXPECT_EQ(_lcreat("C:\\..\\..\\outside\\made.txt", 0), HFILE_ERROR);
    EXPECT_EQ(KVDOS_LAST_ERROR(), 3);
    EXPECT_FALSE(exists(outside + "/made.txt"));
}

TEST_F(Dos, MalformedPathsAndUnmappedDrives)
{
    const char *bad[] = {"", "C:\\a<b", "C:\\what?", "C:\\star*.xls", "C:\\x\\...\\y", "C:\\a:b", "1:\\x",
                         "Q:\\KESTROVA", "C:\\a|b", "C:\\tab\there"};
    for (const char *p : bad) {
        EXPECT_EQ(host(p), "(refused)") << p;
        OFSTRUCT of;
        EXPECT_EQ(OpenFile(p, &of, OF_READ), HFILE_ERROR) << p;
        // 15 is the DOS code for an invalid drive. Only the Q: path is well formed and merely
        // lacks a mapping; "1:" is no drive letter at all and gets 3, like the other malformed
        // names.
        EXPECT_EQ(of.nErrCode, std::string(p).rfind("Q:", 0) == 0 ? 15 : 3) << p;
    }
    EXPECT_EQ(KVDOS_TO_HOST_PATH(nullptr, nullptr, 0), 0);
    // With its terminating 0 this name fills the 128 bytes of OFS_MAXPATHNAME exactly; one more
    // letter would not fit.
    std::string longest = "C:\\" + std::string(124, 'A'); // 127 characters: DOS can still name it
    EXPECT_NE(host(longest.c_str()), "(refused)");
    EXPECT_EQ(host((longest + "A").c_str()), "(refused)");
    char small[8];
    EXPECT_EQ(KVDOS_TO_HOST_PATH("C:\\KESTROVA", small, sizeof small), 0) << "no room: refused, not cut";
}

TEST_F(Dos, CurrentDirectoryPerDrive)
{
    EXPECT_EQ(cwd(3), "C:\\");
    EXPECT_EQ(KVDOS_CHDIR("c:\\data\\sub"), 1);
    // DOS-side names are reported in upper case, while the host path keeps the Data/Sub of the
    // disk.
    EXPECT_EQ(cwd(3), "C:\\DATA\\SUB");
    EXPECT_EQ(cwd(0), "C:\\DATA\\SUB") << "0 is the current drive";
    EXPECT_EQ(host("..\\..\\kestrova\\kvtemp.his"), c + "/KESTROVA/Kvtemp.His");
    EXPECT_EQ(host("file.txt"), c + "/Data/Sub/file.txt");

    // Each drive keeps its own; a chdir on D: does not change the current drive.
    EXPECT_EQ(cwd(4), "D:\\");
    ASSERT_EQ(mkdir((d + "/Work").c_str(), 0755), 0);
    EXPECT_EQ(KVDOS_CHDIR("D:\\WORK"), 1);
    EXPECT_EQ(KVDOS_GETDRIVE(), 3);
    EXPECT_EQ(cwd(4), "D:\\WORK");
    EXPECT_EQ(cwd(3), "C:\\DATA\\SUB");
    EXPECT_EQ(host("D:x.txt"), d + "/Work/x.txt");
    EXPECT_EQ(KVDOS_SETDRIVE(4), 1);
    EXPECT_EQ(host("x.txt"), d + "/Work/x.txt");
    // A leading backslash means the root of the current drive, D: by now. "C:y.txt" has none after
    // the colon, so it starts from C:'s own directory.
    EXPECT_EQ(host("\\x.txt"), d + "/x.txt");
    EXPECT_EQ(host("C:y.txt"), c + "/Data/Sub/y.txt");

    // Refusals leave everything as it was.
    EXPECT_EQ(KVDOS_CHDIR("C:\\NOWHERE"), 0);
    EXPECT_EQ(KVDOS_CHDIR("C:\\KESTROVA\\KVTEMP.HIS"), 0);
    EXPECT_EQ(KVDOS_CHDIR("C:\\OUTLINK"), 0);
    EXPECT_EQ(KVDOS_CHDIR("Q:\\"), 0);
    // 17 is Q:, which is not mapped, and 0 and 27 lie outside 1 to 26. KVDOS_GETCWD takes 0 as the
    // current drive, but KVDOS_SETDRIVE does not.
    EXPECT_EQ(KVDOS_SETDRIVE(17), 0);
    EXPECT_EQ(KVDOS_SETDRIVE(0), 0);
    EXPECT_EQ(KVDOS_SETDRIVE(27), 0);
    EXPECT_EQ(KVDOS_GETDRIVE(), 4);
    EXPECT_EQ(cwd(3), "C:\\DATA\\SUB");
    EXPECT_EQ(cwd(17), "(none)");
    EXPECT_EQ(KVDOS_CHDIR("C:\\..\\.."), 1);
    EXPECT_EQ(cwd(3), "C:\\");

    // Mapping a drive again starts it at its root.
    KVDOS_CHDIR("C:\\DATA");
    ASSERT_EQ(KVDOS_MAP_DRIVE('C', c.c_str()), 1);
    EXPECT_EQ(cwd(3), "C:\\");
    EXPECT_EQ(KVDOS_MAP_DRIVE('E', (base + "/missing").c_str()), 0);
    // The failed mapping leaves E: without a folder.
    EXPECT_EQ(KVDOS_DRIVE_FOLDER('E'), nullptr);
    EXPECT_EQ(std::string(KVDOS_DRIVE_FOLDER('d')), d);
}

TEST_F(Dos, UnmappedCIsTheCurrentDirectory)
{
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(here, real), nullptr);
    // Without a mapping C: falls back to the working directory of the process, with links
    // resolved.
    KVDOS_MAP_DRIVE('C', nullptr);
    ASSERT_NE(KVDOS_DRIVE_FOLDER('C'), nullptr);
    EXPECT_EQ(std::string(KVDOS_DRIVE_FOLDER('C')), std::string(real));
}

TEST_F(Dos, OpenFileStyles)
{
    OFSTRUCT of;
    // OF_EXIST: there and not there.
    HFILE h = OpenFile("c:\\kestrova\\kvtemp.his", &of, OF_EXIST);
    // The handle answered for OF_EXIST is already closed, so it is good only for comparing with
    // HFILE_ERROR.
    EXPECT_NE(h, HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 0);
    EXPECT_STREQ(of.szPathName, "C:\\KESTROVA\\KVTEMP.HIS");
    EXPECT_EQ(of.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(_lclose(h), HFILE_ERROR) << "OF_EXIST leaves nothing open";

    // 2 is file not found, for a missing last part. 3 is path not found, when a folder on the way
    // is missing or is really a file. 5 is access denied, for a folder opened or deleted as a
    // file. The full name is filled in on these failures too.
    struct Case {
        const char *dos;
        UINT style;
        int err;
        const char *full;
    } fails[] = {
        {"C:\\KESTROVA\\NONE.NET", OF_EXIST, 2, "C:\\KESTROVA\\NONE.NET"},
        {"C:\\NODIR\\NONE.NET", OF_READ, 3, "C:\\NODIR\\NONE.NET"},
        {"C:\\KESTROVA\\KVTEMP.HIS\\X", OF_READ, 3, "C:\\KESTROVA\\KVTEMP.HIS\\X"},
        {"C:\\KESTROVA", OF_READ, 5, "C:\\KESTROVA"},
        {"C:\\KESTROVA\\NONE.NET", OF_DELETE, 2, "C:\\KESTROVA\\NONE.NET"},
        {"C:\\DATA", OF_DELETE, 5, "C:\\DATA"},
        {"C:\\NODIR\\NEW.NET", OF_CREATE | OF_WRITE, 3, "C:\\NODIR\\NEW.NET"},
    };
    for (const Case &k : fails) {
        SCOPED_TRACE(k.dos);
        EXPECT_EQ(OpenFile(k.dos, &of, k.style), HFILE_ERROR);
        EXPECT_EQ(of.nErrCode, k.err);
        EXPECT_EQ(KVDOS_LAST_ERROR(), k.err);
        EXPECT_STREQ(of.szPathName, k.full);
    }

    // OF_CREATE makes the file under the name given; OF_DELETE removes it.
    h = OpenFile("C:\\KESTROVA\\Made.Net", &of, OF_CREATE | OF_WRITE);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(_lwrite(h, "abc", 3), 3u);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(slurp(c + "/KESTROVA/Made.Net"), "abc");
    // A delete answers 1, which is not a handle to close.
    EXPECT_EQ(OpenFile("c:\\kestrova\\MADE.NET", &of, OF_DELETE), 1);
    EXPECT_EQ(KVDOS_LAST_ERROR(), 0);
    EXPECT_FALSE(exists(c + "/KESTROVA/Made.Net"));

    // OF_PARSE only names the file; OF_REOPEN opens what szPathName says.
    EXPECT_EQ(OpenFile("C:\\data\\..\\kestrova\\none.net", &of, OF_PARSE), 0);
    EXPECT_STREQ(of.szPathName, "C:\\KESTROVA\\NONE.NET");
    // With OF_REOPEN szPathName turns from a result into the input, which is why the name argument
    // can be null.
    std::strcpy(of.szPathName, "C:\\KESTROVA\\KVTEMP.HIS");
    h = OpenFile(nullptr, &of, OF_REOPEN | OF_READ);
    ASSERT_NE(h, HFILE_ERROR);
    char buf[16] = {};
    EXPECT_EQ(_lread(h, buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "history");
    _lclose(h);
}

TEST_F(Dos, ReadWriteSeekAndTruncate)
{
    HFILE f = _lcreat("C:\\KESTROVA\\work.dat", 0);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_EQ(_lwrite(f, "0123456789", 10), 10u);
    // Moving by 0 from origin 1, the current position, just asks where the pointer is. Origin 0 is
    // the start and 2 the end, so -2 from the end of 10 bytes gives 8.
    EXPECT_EQ(_llseek(f, 0, 1), 10);
    EXPECT_EQ(_llseek(f, 4, 0), 4);
    char buf[8] = {};
    EXPECT_EQ(_lread(f, buf, 3), 3u);
    EXPECT_STREQ(buf, "456");
    EXPECT_EQ(_llseek(f, -2, 2), 8);
    EXPECT_EQ(_lread(f, buf, 8), 2u) << "a short read at the end answers what was there";
    EXPECT_EQ(_lread(f, buf, 8), 0u);
    EXPECT_EQ(_llseek(f, 6, 0), 6);
    // Writing 0 bytes sets the end of the file at the pointer, as DOS does. The seek to 6
    // therefore decides that "012345" remains.
    EXPECT_EQ(_lwrite(f, "", 0), 0u);
    EXPECT_EQ(_llseek(f, -1, 0), HFILE_ERROR);
    EXPECT_EQ(_llseek(f, 0, 3), HFILE_ERROR);
    EXPECT_EQ(_lclose(f), 0);
    EXPECT_EQ(slurp(c + "/KESTROVA/work.dat"), "012345") << "a write of nothing cuts the file";

    // _lopen respects the access asked for, and never creates.
    f = _lopen("C:\\KESTROVA\\WORK.DAT", OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    // These calls answer an unsigned count, so the error value -1 has to be cast before it is
    // compared.
    EXPECT_EQ(_lwrite(f, "x", 1), UINT(HFILE_ERROR));
    _lclose(f);
    f = _lopen("C:\\KESTROVA\\WORK.DAT", OF_WRITE);
    EXPECT_EQ(_lread(f, buf, 1), UINT(HFILE_ERROR));
    EXPECT_EQ(_lwrite(f, "AB", 2), 2u);
    _lclose(f);
    // OF_WRITE starts at 0 without cutting the file: "AB" replaces "01" and "2345" stays.
    EXPECT_EQ(slurp(c + "/KESTROVA/work.dat"), "AB2345");
    EXPECT_EQ(_lopen("C:\\KESTROVA\\NEW.DAT", OF_READWRITE), HFILE_ERROR);
    EXPECT_EQ(KVDOS_LAST_ERROR(), 2);
    EXPECT_FALSE(exists(c + "/KESTROVA/NEW.DAT"));

    // _lcreat truncates an existing file, found whatever its case.
    f = _lcreat("c:\\kestrova\\WORK.DAT", 0);
    _lclose(f);
    EXPECT_EQ(slurp(c + "/KESTROVA/work.dat"), "");
    EXPECT_FALSE(exists(c + "/KESTROVA/WORK.DAT"));
}

TEST_F(Dos, InvalidFileHandlesFailQuietly)
{
    char buf[4];
    HFILE closed = _lcreat("C:\\X.TXT", 0);
    _lclose(closed);
    // 0, 1 and 2 are the host's standard streams. They must fail as file handles, or the close
    // below would shut the process's own input and output. Nothing is opened in the loop, so the
    // closed handle cannot become valid again.
    for (HFILE h : {HFILE(-1), HFILE(0), HFILE(1), HFILE(2), closed, HFILE(999)}) {
        EXPECT_EQ(_lread(h, buf, 4), UINT(HFILE_ERROR)) << h;
        EXPECT_EQ(_lwrite(h, buf, 4), UINT(HFILE_ERROR)) << h;
        EXPECT_EQ(_llseek(h, 0, 0), HFILE_ERROR) << h;
        EXPECT_EQ(_lclose(h), HFILE_ERROR) << h;
    }
}

} // namespace
