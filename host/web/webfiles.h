// webfiles — the workspace folder as the page sees it: listing, names, uploads.
//
// The page only ever names a file by a plain name inside the workspace root; anything
// that could reach outside it (separators, "..", drive letters, links) is refused before
// the host or the file system is asked to do anything.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#define KVWEB_UPLOAD_LIMIT (16u * 1024u * 1024u) // bytes an upload may have

struct KvWebFile {
    std::string name;   // plain name inside the root
    long long bytes;    // its size
};

// True when name is a plain file name that stays in the folder; else fills error.
bool KVWEB_CHECK_NAME(const std::string &name, std::string &error);

// The host path of a workspace file for the page's name. With must_exist the file must be a
// plain file there; a link is refused either way. False with error otherwise.
bool KVWEB_WORKSPACE_PATH(const std::string &root, const std::string &name, bool must_exist,
                          std::string &host_path, std::string &error);

// Whether kvhost opens files of this name: workbooks (.xlsx, .ods, .csv) and macro sheets (.xlm).
bool KVWEB_OPENABLE(const std::string &name);

// The files of the root that kvhost opens: plain files only (no links, hidden files or
// folders), sorted by name.
std::vector<KvWebFile> KVWEB_LIST_FILES(const std::string &root);

// Stores an upload as root/name: only .xlsx, .ods or .csv whose contents fit the extension,
// at most `limit` bytes, never replacing a file that is there. Nothing is left behind on
// refusal. False with error otherwise.
bool KVWEB_STORE_UPLOAD(const std::string &root, const std::string &name, const std::string &content,
                        size_t limit, std::string &error);

// The extension of a name in lower case, with its dot (".xlsx"); empty when none.
std::string KVWEB_EXTENSION(const std::string &name);
