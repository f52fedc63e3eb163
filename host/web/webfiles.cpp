// webfiles — the workspace folder as the page sees it: listing, names, uploads.
#include "host/web/webfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Turns file names sent by the page into host paths, lists the files that can be opened and stores
// uploads, with the workspace folder as the only place touched. Listing, path lookup and upload
// share one name check, which runs before a path is built or a file looked at. An upload then
// passes extension, size and content checks before bytes go to a temporary file that is linked to
// its final name. No state is kept between calls, so each one looks at the folder afresh. Refusals
// come back as false with a sentence fit for the user.
static std::string quoted(const std::string &s) { return "\"" + s + "\""; }

bool KVWEB_CHECK_NAME(const std::string &name, std::string &error)
{
    bool bad = name.empty() || name.size() > 200 || name[0] == '.' || name.find("..") != std::string::npos;
    // Reading the bytes as unsigned lets UTF-8 names through: as signed values, bytes from 0x80 up
    // would be negative and fail the control character test.
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\' || ch == ':') bad = true;
    if (!bad) return true;
    error = "The name " + quoted(name) + " is not allowed: give a plain file name inside the workspace folder.";
    return false;
}

std::string KVWEB_EXTENSION(const std::string &name)
{
    // The last dot counts, so "a.b.XLSX" gives ".xlsx"; a name whose only dot comes first has no
    // extension.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return ext;
}

bool KVWEB_WORKSPACE_PATH(const std::string &root, const std::string &name, bool must_exist,
                          std::string &host_path, std::string &error)
{
    if (!KVWEB_CHECK_NAME(name, error)) return false;
    std::string path = root + "/" + name;
    struct stat st;
    // lstat looks at the entry itself, where stat would follow a link and report its target. A
    // missing file passes when must_exist is false, so that a new file can be named.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            error = quoted(name) + " is a link: the workbench uses only plain files inside the workspace folder.";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = quoted(name) + " is not a file.";
            return false;
        }
    } else if (must_exist) {
        error = "There is no file named " + quoted(name) + " in the workspace folder.";
        return false;
    }
    host_path = path;
    return true;
}

bool KVWEB_OPENABLE(const std::string &name)
{
    std::string ext = KVWEB_EXTENSION(name);
    return ext == ".xlsx" || ext == ".ods" || ext == ".csv" || ext == ".xlm";
}

std::vector<KvWebFile> KVWEB_LIST_FILES(const std::string &root)
{
    std::vector<KvWebFile> files;
    DIR *dir = opendir(root.c_str());
    if (!dir) return files;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name, ignored;
        // The name check also drops ".", ".." and unfinished uploads, whose temporary names start
        // with a dot.
        if (!KVWEB_CHECK_NAME(name, ignored) || !KVWEB_OPENABLE(name)) continue;
        struct stat st;
        // A file that vanished since readdir saw it fails here and is skipped.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({name, (long long)st.st_size});
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), [](const KvWebFile &a, const KvWebFile &b) { return a.name < b.name; });
    return files;
}

// Whether the bytes can be what the extension says: the two workbook formats are zip
// packages; a .csv is text without NUL bytes.
static bool contents_fit(const std::string &ext, const std::string &content)
{
    if (ext == ".csv") return content.find('\0') == std::string::npos;
    return content.size() >= 4 && content.compare(0, 4, "PK\x03\x04", 4) == 0;
}

static bool write_all(int fd, const std::string &content)
{
    // write may take only part of the data, so the loop resumes after the bytes already taken; an
    // interrupted call is repeated.
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return fsync(fd) == 0;
}

bool KVWEB_STORE_UPLOAD(const std::string &root, const std::string &name, const std::string &content,
                        size_t limit, std::string &error)
{
    if (!KVWEB_CHECK_NAME(name, error)) return false;
    std::string ext = KVWEB_EXTENSION(name);
    if (ext != ".xlsx" && ext != ".ods" && ext != ".csv") {
        error = "Only .xlsx, .ods and .csv files can be uploaded.";
        return false;
    }
    if (content.size() > limit) {
        error = quoted(name) + " is too large to upload: the limit is " + std::to_string(limit / (1024 * 1024)) + " MB.";
        return false;
    }
    if (!contents_fit(ext, content)) {
        error = quoted(name) + (ext == ".csv" ? " is not a text file." : " is not an " + ext + " workbook.");
        return false;
    }
    std::string path = root + "/" + name;
    struct stat st;
    // Refuses a taken name before anything is written; link below settles the case where the name
    // is taken after this look.
    if (lstat(path.c_str(), &st) == 0) {
        error = "A file named " + quoted(name) + " is already in the workspace folder.";
        return false;
    }
    // Write under a hidden name first and link it into place, so that a failed or
    // concurrent upload never leaves a half-written file under the user's name.
    std::string temp = root + "/.upload-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable buffer ending in NUL.
    std::vector<char> temp_buf(temp.begin(), temp.end());
    temp_buf.push_back('\0');
    int fd = mkstemp(temp_buf.data());
    if (fd < 0) {
        error = quoted(name) + " could not be written to the workspace folder: " + std::strerror(errno) + ".";
        return false;
    }
    bool ok = write_all(fd, content);
    // close and unlink can change errno, so the reason for a failed write is kept first.
    int saved = errno;
    close(fd);
    // link fails with EEXIST if the name exists, where rename would replace the file. It needs
    // both names on one file system, hence a temporary file in the same folder.
    if (ok && link(temp_buf.data(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    // After a successful link this removes only the second name and the data stays; after a
    // failure it removes the partial file.
    unlink(temp_buf.data());
    if (ok) return true;
    if (saved == EEXIST)
        error = "A file named " + quoted(name) + " is already in the workspace folder.";
    else
        error = quoted(name) + " could not be written to the workspace folder: " + std::strerror(saved) + ".";
    return false;
}
