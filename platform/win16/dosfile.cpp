// dosfile — DOS paths over host folders: the drive map, current directories, and the
// _lopen/_lcreat/OpenFile family.
//
// A DOS path is first made absolute and normalised on its own ("..\" stops at the root), then
// walked against the drive's host folder one name at a time, matching names without regard to
// case. A symbolic link is followed only when its target stays inside the drive's folder, so
// nothing the add-in names can reach outside the folders the host mapped.
#include "win16.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDriveCount = 26;
constexpr int kFirstHfile = 5; // DOS hands out 0-4 to the standard devices

struct Drive {
    std::string folder;            // canonical host folder; empty = not mapped
    std::vector<std::string> cwd;  // current directory, names from the root, upper case
};

struct DosState {
    Drive drives[kDriveCount];
    bool c_defaulted = false; // C: fell back to the process's current directory
    int current = 3;          // 1 = A:
    std::map<int, int> files; // HFILE -> host descriptor
    int last_error = 0;       // DOS error of the last failed file call
};

DosState &dos()
{
    static DosState s;
    return s;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && upper(a) == upper(b);
}

// A name DOS would refuse.
bool bad_name(const std::string &name)
{
    if (name.find_first_not_of('.') == std::string::npos)
        return true; // "...", or a dot name left after normalising
    for (unsigned char c : name)
        if (c < 32 || std::strchr("<>|\"*?:", c))
            return true;
    return false;
}

Drive *drive_of(int number)
{
    if (number < 1 || number > kDriveCount)
        return nullptr;
    DosState &s = dos();
    Drive &d = s.drives[number - 1];
    if (number == 3 && d.folder.empty() && !s.c_defaulted) {
        s.c_defaulted = true;
        char here[PATH_MAX];
        if (getcwd(here, sizeof here))
            d.folder = here;
    }
    return d.folder.empty() ? nullptr : &d;
}

// A DOS path made absolute: its drive and its names from the root.
struct DosPath {
    int drive = 0;
    std::vector<std::string> names;
};

std::string dos_text(const DosPath &p)
{
    std::string s(1, static_cast<char>('A' + p.drive - 1));
    s += ":\\";
    for (size_t i = 0; i < p.names.size(); i++) {
        if (i)
            s += '\\';
        s += upper(p.names[i]);
    }
    return s;
}

// Parses and normalises; false (with a DOS error) when malformed or the drive is not mapped.
bool parse(const char *text, DosPath &out, int &error)
{
    error = 3;
    if (!text || !*text)
        return false;
    std::string p = text;
    size_t at = 0;
    out.drive = dos().current;
    if (p.size() >= 2 && p[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(p[0])))
            return false;
        out.drive = std::toupper(static_cast<unsigned char>(p[0])) - 'A' + 1;
        at = 2;
    }
    Drive *d = drive_of(out.drive);
    if (!d) {
        error = 15; // invalid drive
        return false;
    }
    bool from_root = at < p.size() && (p[at] == '\\' || p[at] == '/');
    out.names = from_root ? std::vector<std::string>() : d->cwd;
    while (at < p.size()) {
        size_t end = p.find_first_of("\\/", at);
        if (end == std::string::npos)
            end = p.size();
        std::string name = p.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!out.names.empty())
                out.names.pop_back();
            continue;
        }
        if (bad_name(name))
            return false;
        out.names.push_back(name);
    }
    if (dos_text(out).size() >= OFS_MAXPATHNAME)
        return false; // longer than DOS can name
    error = 0;
    return true;
}

bool inside(const std::string &path, const std::string &root)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root.back() == '/' || path[root.size()] == '/'));
}

// The entry of folder whose name matches without regard to case: an exact match first, else
// the first in byte order, so the choice never depends on the directory's order.
bool find_entry(const std::string &folder, const std::string &name, std::string &found)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool any = false;
    while (dirent *e = readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || !same_name(n, name))
            continue;
        if (n == name) {
            found = n;
            any = true;
            break;
        }
        if (!any || n < found)
            found = n;
        any = true;
    }
    closedir(dir);
    return any;
}

std::string join(const std::string &folder, const std::string &name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The host path of a parsed DOS path; false (error 5) when a link would lead outside the drive.
bool to_host(const DosPath &p, std::string &host, int &error)
{
    const std::string &root = dos().drives[p.drive - 1].folder;
    std::string cur = root;
    size_t i = 0;
    for (; i < p.names.size(); i++) {
        std::string entry;
        if (!find_entry(cur, p.names[i], entry))
            break;
        std::string next = join(cur, entry);
        struct stat st;
        if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char real[PATH_MAX];
            if (!realpath(next.c_str(), real) || !inside(real, root)) {
                error = 5;
                return false;
            }
            next = real;
        }
        cur = next;
    }
    for (; i < p.names.size(); i++)
        cur = join(cur, p.names[i]); // not there yet: the name as given
    host = cur;
    error = 0;
    return true;
}

int dos_error(int err, const std::string &host)
{
    switch (err) {
    case ENOENT: {
        std::string parent = host.substr(0, host.find_last_of('/'));
        struct stat st;
        return stat(parent.empty() ? "/" : parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 3;
    }
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case ENOSPC: return 39;
    default: return 5; // access denied covers the rest: a folder, a read-only file, a link refused
    }
}

// Opens a host path the drive map gave; the HFILE, or HFILE_ERROR with *error set.
HFILE open_host(const std::string &host, int oflags, mode_t mode, int *error)
{
    int fd = ::open(host.c_str(), oflags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = dos_error(errno, host);
        return HFILE_ERROR;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        *error = 5;
        return HFILE_ERROR;
    }
    DosState &s = dos();
    int h = kFirstHfile;
    while (s.files.count(h))
        h++;
    s.files[h] = fd;
    *error = 0;
    return h;
}

HFILE open_dos(const char *path, int oflags, mode_t mode, int *error)
{
    DosPath p;
    std::string host;
    if (!parse(path, p, *error) || !to_host(p, host, *error))
        return HFILE_ERROR;
    return open_host(host, oflags, mode, error);
}

int access_flags(int mode)
{
    switch (mode & 3) {
    case OF_WRITE: return O_WRONLY;
    case OF_READWRITE: return O_RDWR;
    default: return O_RDONLY;
    }
}

int fd_of(HFILE f)
{
    auto it = dos().files.find(f);
    return it == dos().files.end() ? -1 : it->second;
}

void copy_out(const std::string &s, char *out, size_t size)
{
    if (!out || !size)
        return;
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

} // namespace

extern "C" int KVDOS_MAP_DRIVE(char letter, const char *host_folder)
{
    if (!std::isalpha(static_cast<unsigned char>(letter)))
        return 0;
    DosState &s = dos();
    int n = std::toupper(static_cast<unsigned char>(letter)) - 'A' + 1;
    Drive &d = s.drives[n - 1];
    if (!host_folder) {
        d = Drive();
        if (n == 3)
            s.c_defaulted = false; // C: falls back to the current directory again
        return 1;
    }
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(host_folder, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    d.folder = real;
    d.cwd.clear();
    if (n == 3)
        s.c_defaulted = true;
    return 1;
}

extern "C" const char *KVDOS_DRIVE_FOLDER(char letter)
{
    if (!std::isalpha(static_cast<unsigned char>(letter)))
        return nullptr;
    Drive *d = drive_of(std::toupper(static_cast<unsigned char>(letter)) - 'A' + 1);
    return d ? d->folder.c_str() : nullptr;
}

extern "C" int KVDOS_TO_HOST_PATH(const char *dos_path, char *host_path, size_t size)
{
    DosPath p;
    std::string host;
    int error;
    if (!parse(dos_path, p, error) || !to_host(p, host, error) || host.size() >= size)
        return 0;
    copy_out(host, host_path, size);
    return 1;
}

extern "C" int KVDOS_FULL_PATH(const char *dos_path, char *out, size_t size)
{
    DosPath p;
    int error;
    if (!parse(dos_path, p, error))
        return 0;
    std::string full = dos_text(p);
    if (full.size() >= size)
        return 0;
    copy_out(full, out, size);
    return 1;
}

extern "C" int KVDOS_GETDRIVE(void)
{
    return dos().current;
}

extern "C" int KVDOS_SETDRIVE(int drive)
{
    if (!drive_of(drive))
        return 0;
    dos().current = drive;
    return 1;
}

extern "C" int KVDOS_GETCWD(int drive, char *out, size_t size)
{
    if (drive == 0)
        drive = dos().current;
    Drive *d = drive_of(drive);
    if (!d)
        return 0;
    DosPath p;
    p.drive = drive;
    p.names = d->cwd;
    std::string text = dos_text(p);
    if (text.size() >= size)
        return 0;
    copy_out(text, out, size);
    return 1;
}

extern "C" int KVDOS_CHDIR(const char *dos_path)
{
    DosPath p;
    std::string host;
    int error;
    if (!parse(dos_path, p, error) || !to_host(p, host, error))
        return 0;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    for (std::string &n : p.names)
        n = upper(n);
    dos().drives[p.drive - 1].cwd = p.names;
    return 1;
}

extern "C" int KVDOS_LAST_ERROR(void)
{
    return dos().last_error;
}

extern "C" HFILE _lopen(LPCSTR path, int mode)
{
    int error;
    HFILE h = open_dos(path, access_flags(mode), 0, &error);
    dos().last_error = error;
    return h;
}

extern "C" HFILE _lcreat(LPCSTR path, int attribute)
{
    int error;
    mode_t mode = (attribute & 1) ? 0444 : 0666;
    HFILE h = open_dos(path, O_RDWR | O_CREAT | O_TRUNC, mode, &error);
    dos().last_error = error;
    return h;
}

extern "C" UINT _lread(HFILE f, void *buffer, UINT bytes)
{
    int fd = fd_of(f);
    if (fd < 0 || (!buffer && bytes))
        return static_cast<UINT>(HFILE_ERROR);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::read(fd, static_cast<char *>(buffer) + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return static_cast<UINT>(HFILE_ERROR);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<UINT>(done);
}

extern "C" UINT _lwrite(HFILE f, const void *buffer, UINT bytes)
{
    int fd = fd_of(f);
    if (fd < 0 || (!buffer && bytes))
        return static_cast<UINT>(HFILE_ERROR);
    if (bytes == 0) {
        // DOS cuts the file at the current position on a write of nothing.
        off_t here = ::lseek(fd, 0, SEEK_CUR);
        return here >= 0 && ::ftruncate(fd, here) == 0 ? 0 : static_cast<UINT>(HFILE_ERROR);
    }
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(fd, static_cast<const char *>(buffer) + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return static_cast<UINT>(HFILE_ERROR);
        done += static_cast<size_t>(n);
    }
    return static_cast<UINT>(done);
}

extern "C" LONG _llseek(HFILE f, LONG offset, int origin)
{
    int fd = fd_of(f);
    if (fd < 0 || origin < 0 || origin > 2)
        return HFILE_ERROR;
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t at = ::lseek(fd, offset, whence[origin]);
    if (at < 0 || at > LONG_MAX)
        return HFILE_ERROR;
    return static_cast<LONG>(at);
}

extern "C" HFILE _lclose(HFILE f)
{
    DosState &s = dos();
    auto it = s.files.find(f);
    if (it == s.files.end())
        return HFILE_ERROR;
    int rc = ::close(it->second);
    s.files.erase(it);
    return rc == 0 ? 0 : HFILE_ERROR;
}

extern "C" HFILE OpenFile(LPCSTR path, OFSTRUCT *of, UINT style)
{
    OFSTRUCT scratch;
    if (!of)
        of = &scratch;
    std::string given = (style & OF_REOPEN) ? std::string(of->szPathName) : std::string(path ? path : "");
    std::memset(of, 0, sizeof *of);
    of->cBytes = sizeof(OFSTRUCT);
    of->fFixedDisk = 1;

    DosPath p;
    std::string host;
    int error = 0;
    auto fail = [&](int e) {
        of->nErrCode = static_cast<WORD>(e);
        dos().last_error = e;
        return HFILE_ERROR;
    };
    if (!parse(given.c_str(), p, error))
        return fail(error);
    std::string full = dos_text(p);
    copy_out(full, of->szPathName, OFS_MAXPATHNAME);
    if (style & OF_PARSE)
        return 0;
    if (!to_host(p, host, error))
        return fail(error);

    if (style & OF_DELETE) {
        struct stat st;
        if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail(5);
        if (::unlink(host.c_str()) != 0)
            return fail(dos_error(errno, host));
        dos().last_error = 0;
        return 1;
    }
    int oflags = access_flags(style);
    mode_t mode = 0;
    if (style & OF_CREATE) {
        if ((style & 3) == OF_READ)
            oflags = O_RDWR; // a created file must be writable to be of use
        oflags |= O_CREAT | O_TRUNC;
        mode = 0666;
    }
    if (style & OF_EXIST)
        oflags = (style & OF_CREATE) ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY;
    HFILE h = open_host(host, oflags, mode, &error);
    if (h == HFILE_ERROR)
        return fail(error);
    dos().last_error = 0;
    if (style & OF_EXIST) {
        // The file was there; Windows closes it again and answers the handle it had.
        _lclose(h);
    }
    return h;
}
