// paths — DOS paths and 8.3 names, the current drive and directory, files and free space.
#include <sys/statvfs.h>

#include <climits>
#include <cstring>

#include "kvaux/kvaux.h"
#include "platform/win16/win16.h"

// Also sizes SPLITPATH's dir buffer, with one byte more for the 0.
#define SPLIT_DIRECTORY_MOST 256
#define KV_INTERNAL_SPLITPATH "Internal Error: Notify ZWK - splitpath is copying beyond variable border"
#define KV_PATH_TOO_LONG "Combined Length Of Path And Filename Is Too Large"

// Empties all four parts, so a refused path leaves nothing half filled, and returns the 0 that
// MY_SPLITPATH passes on.
static int SPLIT_FAILS(char *drive, char *directory, char *name, char *extension)
{
    drive[0] = directory[0] = name[0] = extension[0] = 0;
    return 0;
}

// Cuts at the last "." and the last "\", dropping both: "C:\NETS\A.NET" gives "C:", "\NETS", "A"
// and "NET". An empty name still returns 1, so SPLITPATH checks for that itself. The caller's
// buffers need 3 bytes for the drive, 13 for the name and 4 for the extension.
int MY_SPLITPATH(const char *path, char *drive, char *directory, char *name, char *extension)
{
    if (!drive || !directory || !name || !extension)
        return 0;
    drive[0] = directory[0] = name[0] = extension[0] = 0;
    if (!path)
        return 0;
    size_t length = strlen(path);
    if (length < 1 || length > 110)
        return 0;
    size_t after_drive = 0;
    if (length >= 2 && path[1] == ':') {
        memcpy(drive, path, 2);
        drive[2] = 0;
        after_drive = 2;
    }
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '\\');
    if (dot) {
        if (strlen(dot + 1) > 3)
            return SPLIT_FAILS(drive, directory, name, extension);
        strcpy(extension, dot + 1);
    }
    size_t name_start = after_drive;
    if (slash) {
        size_t end = (size_t)(slash - path);
        if (end < after_drive) // "\" inside the drive text
            return SPLIT_FAILS(drive, directory, name, extension);
        size_t dir_length = end - after_drive;
        if (dir_length > SPLIT_DIRECTORY_MOST)
            return SPLIT_FAILS(drive, directory, name, extension);
        memcpy(directory, path + after_drive, dir_length);
        directory[dir_length] = 0;
        name_start = end + 1;
    }
    size_t name_end = dot ? (size_t)(dot - path) : length;
    // "A.B\F" gets this far because only three characters follow its dot; without the test
    // name_length would wrap below zero.
    if (name_end < name_start) // the last "." lies in the directory
        return SPLIT_FAILS(drive, directory, name, extension);
    size_t name_length = name_end - name_start;
    if (dot && name_length > 8)
        return SPLIT_FAILS(drive, directory, name, extension);
    if (name_length > 12) // no room for more in an 8.3 world, with or without a "."
        return SPLIT_FAILS(drive, directory, name, extension);
    memcpy(name, path + name_start, name_length);
    name[name_length] = 0;
    return 1;
}

// Takes a "[book]" prefix out of path, in place, into prefix (with its brackets).
static void TAKE_OUT_WORKBOOK(char *path, char *prefix)
{
    prefix[0] = 0;
    char *open = strchr(path, '[');
    char *close = open ? strchr(open, ']') : nullptr;
    // An empty "[]" stays in the path, as does an unclosed bracket.
    if (!open || !close || close == open + 1)
        return;
    size_t length = (size_t)(close - open) + 1;
    if (length >= KV_PATH_ROOM)
        return;
    memcpy(prefix, open, length);
    prefix[length] = 0;
    // Source and target overlap, hence memmove; the + 1 brings the 0 along. "C:\[BOOK]A.XLS"
    // becomes "C:\A.XLS".
    memmove(open, close + 1, strlen(close + 1) + 1);
}

// Edits path in place, and the edits stay even when 0 is returned, so path must be a writable
// buffer of KV_PATH_ROOM. file needs the same room; directory may be null. On 0 the outputs that
// were given are empty.
int SPLITPATH(char *path, char *directory, char *file)
{
    if (!path || !file)
        return 0;
    file[0] = 0;
    if (directory)
        directory[0] = 0;
    char prefix[KV_PATH_ROOM];
    TAKE_OUT_WORKBOOK(path, prefix);
    size_t length = strlen(path);

    // A bare name skips MY_SPLITPATH: it keeps its form, gets its workbook prefix back and leaves
    // directory empty.
    if (!strchr(path, ':') && !strchr(path, '\\')) {
        if (length > 12 || strlen(prefix) + length >= KV_PATH_ROOM)
            return 0;
        strcpy(file, prefix);
        strcat(file, path);
        return 1;
    }
    // "C:A.NET" becomes "C:\A.NET". The tail moves up one byte with its 0, so 108 characters is
    // the longest path that still fits.
    if (length >= 2 && path[1] == ':' && path[2] != '\\') {
        if (length >= 109)
            return 0;
        memmove(path + 3, path + 2, length - 2 + 1);
        path[2] = '\\';
    }
    char drive[3], dir[SPLIT_DIRECTORY_MOST + 1], name[13], extension[4];
    KVAUX_INPUT_OFF();
    int ok = MY_SPLITPATH(path, drive, dir, name, extension);
    KVAUX_INPUT_ON();
    // "C:\" is refused for its empty name, "\A.NET" because it yields neither drive nor directory
    // text.
    if (!ok || (!drive[0] && !dir[0]) || !name[0])
        return 0;
    size_t file_length = strlen(name) + 1 + strlen(extension);
    if (file_length > 12 || strlen(prefix) + file_length >= KV_PATH_ROOM) {
        ERRORBOX(KV_INTERNAL_SPLITPATH);
        return 0;
    }
    if (directory) {
        if (strlen(drive) + strlen(dir) >= KV_PATH_ROOM)
            return 0;
        strcpy(directory, drive);
        // No "\" ends the result: "C:\A.NET" gives just "C:". APPEND_FILE_TO_PATH puts the
        // separator back.
        strcat(directory, dir);
    }
    strcpy(file, prefix);
    strcat(file, name);
    // The dot is added even without an extension, so "C:\DATA" gives "DATA." while a bare "DATA"
    // stays as it is.
    strcat(file, ".");
    strcat(file, extension);
    return 1;
}

// Joins with a single "\" when either side brings one or both do: "C:\NETS\" and "\A.NET" give
// "C:\NETS\A.NET". path needs KV_PATH_ROOM bytes.
int APPEND_FILE_TO_PATH(char *path, const char *file)
{
    if (!path || !file)
        return 0;
    if (file[0] == '\\')
        file++;
    if (!path[0]) {
        if (strlen(file) >= KV_PATH_ROOM) {
            ERRORBOX(KV_PATH_TOO_LONG);
            return 0;
        }
        strcpy(path, file);
        return 1;
    }
    size_t length = strlen(path);
    if (path[length - 1] == '\\')
        path[--length] = 0;
    // A 100-character path takes a file of 8 characters at most: 100 + 1 + 8 = 109, plus the 0. On
    // refusal path has already lost its closing "\".
    if (length + 1 + strlen(file) >= KV_PATH_ROOM) {
        ERRORBOX(KV_PATH_TOO_LONG);
        return 0;
    }
    path[length] = '\\';
    strcpy(path + length + 1, file);
    return 1;
}

// Cuts at the first ".", so a dot in a directory would end the name there. "NET" and ".NET" give
// the same result; a null extension leaves "A.". out is emptied before name is read, so the two
// must not share a buffer.
void CHANGEFILEEXT(const char *name, const char *extension, char *out)
{
    if (!out)
        return;
    out[0] = 0;
    if (!name)
        return;
    const char *ext = extension ? extension : "";
    size_t base = strcspn(name, ".");
    size_t total = base + (ext[0] == '.' ? 0 : 1) + strlen(ext);
    if (total >= KV_PATH_ROOM)
        return; // no path of the system is that long
    memcpy(out, name, base);
    out[base] = 0;
    if (ext[0] != '.')
        strcat(out, ".");
    strcat(out, ext);
}

// Appends ".NET" in place when there is no dot, so name needs 13 bytes: 8 + 4 and the 0.
int NETNAME_SYNTAX(char *name)
{
    if (!name)
        return 0;
    size_t length = strlen(name);
    if (length < 1 || length > 12)
        return 0;
    int dots = 0;
    for (const char *p = name; *p; p++) {
        if (*p == '.')
            dots++;
        else if (!QEL_ISALNUM((unsigned char)*p) && *p != '_')
            return 0;
    }
    if (dots > 1)
        return 0;
    const char *dot = strchr(name, '.');
    if (!dot) {
        if (length > 8)
            return 0;
        strcat(name, ".NET");
        return 1;
    }
    size_t at = (size_t)(dot - name);
    if (at == 0 || at > 8)
        return 0;
    char tail[5];
    // Must precede the copy: tail holds four characters and the 0. Only the copy is upper-cased,
    // so "a.net" passes and keeps its case.
    if (strlen(dot) != 4)
        return 0;
    strcpy(tail, dot);
    LSTRUPR(tail);
    return strcmp(tail, ".NET") == 0;
}

// Returns 0 when changed, -1 on failure and 1 for an empty path, which changes nothing.
int SUPERCHDIR(const char *path)
{
    if (!path || !path[0])
        return 1;
    size_t length = strlen(path);
    if (length > 109)
        return -1;
    char copy[KV_PATH_ROOM];
    strcpy(copy, path);
    LSTRUPR(copy);
    if (copy[length - 1] == ':') {
        if (length != 2)
            return -1;
    } else if (copy[length - 1] == '\\' && !(length == 3 && copy[1] == ':')) {
        // The closing "\" goes, except in "C:\", where it means the root.
        copy[--length] = 0;
    }
    if (length >= 2 && copy[1] == ':') {
        // Kept so that a failed directory change does not leave the user on another drive.
        int remembered = KVDOS_GETDRIVE();
        if (copy[0] < 'A' || copy[0] > 'Z' || !KVDOS_SETDRIVE(copy[0] - 'A' + 1))
            return -1;
        // "C:" alone only switches the drive.
        if (length > 2 && !KVDOS_CHDIR(copy)) {
            KVDOS_SETDRIVE(remembered);
            return -1;
        }
        return 0;
    }
    return KVDOS_CHDIR(copy) ? 0 : -1;
}

// The test is opening for reading: a file that exists but cannot be opened counts as absent.
int FILE_ON_DISK(const char *path)
{
    if (!path || !path[0])
        return 0;
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR)
        return 0;
    _lclose(file);
    return 1;
}

// Opens for writing too, so a file that refuses this reports 0, just like an empty one.
int32_t GET_FILESIZE(const char *path)
{
    if (!path || !path[0])
        return 0;
    HFILE file = _lopen(path, OF_READWRITE);
    if (file == HFILE_ERROR)
        return 0;
    // Origin 2 is the end of the file, so the position returned is the size.
    LONG size = _llseek(file, 0, 2);
    _lclose(file);
    return size < 0 ? 0 : size;
}

// Indexed by letter, A at 0. -1 means ask the file system, since 0 is a valid report: a full disk.
static int32_t REPORTED_SPACE[26] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

void KVAUX_REPORT_DISKSPACE(char drive, int32_t bytes)
{
    if (drive >= 'a' && drive <= 'z')
        drive = (char)(drive - 'a' + 'A');
    if (drive >= 'A' && drive <= 'Z')
        REPORTED_SPACE[drive - 'A'] = bytes < 0 ? -1 : bytes;
}

// A value set by KVAUX_REPORT_DISKSPACE wins over the real disk. A failed query answers 0, the
// same as no space.
int32_t DISKSPACELEFT(char drive)
{
    if (drive >= 'a' && drive <= 'z')
        drive = (char)(drive - 'a' + 'A');
    if (drive >= 'A' && drive <= 'Z' && REPORTED_SPACE[drive - 'A'] >= 0)
        return REPORTED_SPACE[drive - 'A'];
    const char *folder = KVDOS_DRIVE_FOLDER(drive);
    if (!folder)
        return 0;
    struct statvfs fs;
    if (statvfs(folder, &fs) != 0)
        return 0;
    // Widened before multiplying, so the product is formed in 64 bits; f_bavail counts in units of
    // f_frsize.
    unsigned long long bytes = (unsigned long long)fs.f_bavail * fs.f_frsize;
    // The answer is 32-bit: a disk with more free space is simply "plenty".
    return bytes > (unsigned long long)INT32_MAX ? INT32_MAX : (int32_t)bytes;
}
