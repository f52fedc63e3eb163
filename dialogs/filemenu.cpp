// filemenu — the File dialogs' OK actions for callers without a window.
#include "dialogs/filemenu.h"

#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "cache/id3.h"
#include "engine/kvfile.h"
#include "engine/meat.h"
#include "kvaux/kvaux.h"
#include "macros/lmacutil.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// Decides whether an Expert file may be created, opened, saved over or deleted, and carries out
// the last three as far as they concern disk and memory. A name is first completed with ".NET" in
// place and checked, then the password of an existing file is tested, and only after that is
// anything freed, written or deleted. Confirmation questions need a window, so a zero hDlg skips
// them. OPEN_IDOK loads nothing itself: it lets the current Expert go and records the new netname.
int16_t CREATE_IDOK(HWND hDlg)
{
    NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    if (!strchr(net.netname, '.')) {
        // The four added characters and the terminator must fit: a 14-byte field would take a name
        // of 9 characters but not one of 10.
        if (strlen(net.netname) + 4 >= sizeof net.netname)
            return 0;
        strcat(net.netname, ".NET");
    }
    if (!FILE_ON_DISK(net.netname))
        return 1;
    if (hDlg) {
        char text[KV_MESSAGE_ROOM];
        if (_SprintfMessage(text, 143, net.netname) && QUESTIONBOX(text, MB_YESNO) != IDYES)
            return 0;
    }
    // Replacing an Expert's file takes that Expert's password.
    int16_t not_an_expert = 0;
    // not_an_expert is not consulted, so a file that cannot be read also blocks the create, unlike
    // in DELETE_IDOK.
    return CHECKPASSWORD(net.netname, net.password, &not_an_expert) ? 1 : 0;
}

int16_t DOSAVEDLG(int16_t save_as)
{
    if (save_as)
        return 0;
    char full[KV_PATH_ROOM + 32];
    // The two parts are joined without a separator, so NETFILEPATH has to end in its own
    // backslash.
    snprintf(full, sizeof full, "%s%s", NETFILEPATH, G_NETSIZES_STRUCT.netname);
    if (!SAVE_NET_AND_HISTORY(full))
        return (int16_t)_SprintfErrorBox(152, full);
    MY_STRDATE(G_NETSIZES_STRUCT.saved_date);
    MY_STRTIME(G_NETSIZES_STRUCT.saved_time);
    return 1;
}

namespace {
// The file part of a path: what follows the last "\".
const char *file_part(const char *name)
{
    const char *slash = strrchr(name, '\\');
    return slash ? slash + 1 : name;
}

// The name rule of open and delete: no "\\", an extension of at most 3 characters (".NET"
// added when there is none), a file part under 13 characters.
int16_t open_name_ok(char *name)
{
    if (strstr(name, "\\\\"))
        return 0;
    // Only the file part is searched, so a dot in a directory name is not taken for an extension.
    const char *dot = strrchr(file_part(name), '.');
    if (dot && strlen(dot + 1) > 3)
        return 0;
    if (!dot && strlen(name) < 106)
        strcat(name, ".NET");
    // Measured after the extension is added: ABCDEFGH becomes 12 characters and passes, ABCDEFGHI
    // becomes 13 and fails.
    return strlen(file_part(name)) < 13;
}

// An Expert file to open or delete: a name it may have, on disk; 0 after message 93 or 75.
int16_t existing_expert_name(char *name)
{
    if (!open_name_ok(name))
        return (int16_t)_SprintfErrorBox(93);
    if (!FILE_ON_DISK(name))
        return (int16_t)_SprintfErrorBox(75);
    return 1;
}

// A null or empty password becomes "NONE", the text stored for an Expert without one, so the
// comparisons need no special case.
const char *typed_password(const char *password) { return password && password[0] ? password : "NONE"; }
} // namespace

int16_t OPEN_IDOK(HWND hDlg, char *name, const char *password)
{
    if (!existing_expert_name(name))
        return 0;
    int16_t not_an_expert = 0;
    // Tested before anything is freed, so a refusal leaves the current Expert in memory.
    if (!CHECKPASSWORD(name, typed_password(password), &not_an_expert))
        return 0;
    FREE_NET_AND_HIST_IF_EXISTS(&CURRENTNET, &HISTORY_ACTIVE);
    if (!G_TNTSTRUCT.tnt_on)
        FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE,
                          &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY);
    MACRO_COPY_TEXT(G_NETSIZES_STRUCT.netname, (unsigned)sizeof G_NETSIZES_STRUCT.netname, file_part(name));
    return 1;
}

int16_t SAVE_IDOK(HWND hDlg, char *name, const char *password)
{
    const char *file = file_part(name);
    const char *dot = strchr(file, '.');
    int dots = 0;
    for (const char *p = file; *p; p++)
        dots += *p == '.';
    // strlen(dot) counts the dot itself, so the two extension tests together accept exactly
    // ".NET", in upper case.
    if (dots > 1 || strstr(name, "\\\\") || (dot && (strlen(dot) > 4 || !strstr(dot, ".NET"))) ||
        (!dot && strlen(name) > 106) || strlen(file) >= 13)
        return (int16_t)_SprintfErrorBox(93);
    if (!dot)
        strcat(name, ".NET");
    file = file_part(name);
    // A second test is needed because a nine-letter name passes the first one and grows to 13
    // characters with ".NET".
    if (strlen(file) >= 13)
        return (int16_t)_SprintfErrorBox(93);
    const char *typed = typed_password(password);
    if (FILE_ON_DISK(name)) {
        if (hDlg) {
            char text[KV_MESSAGE_ROOM];
            if (_SprintfMessage(text, 143, name) && QUESTIONBOX(text, MB_YESNO) != IDYES)
                return 0;
        }
        char stored[14];
        if (!RETRIEVE_PASSWORD(name, stored))
            return (int16_t)_SprintfErrorBox(114, name);
        // A stored "NONE" lets any typed password replace the file.
        if (strcmp(stored, "NONE") != 0 && strcmp(stored, typed) != 0)
            return (int16_t)_SprintfErrorBox(80);
    }
    // SAVE_NET_AND_HISTORY is given only the path, so the new name and password go into the global
    // record before the save; the old ones are kept to undo that if it fails.
    NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    char old_name[sizeof net.netname], old_password[sizeof net.password];
    memcpy(old_name, net.netname, sizeof old_name);
    memcpy(old_password, net.password, sizeof old_password);
    MACRO_COPY_TEXT(net.netname, (unsigned)sizeof net.netname, file);
    MACRO_COPY_TEXT(net.password, (unsigned)sizeof net.password, typed);
    WAITINGMSG("Saving Expert");
    int16_t saved = SAVE_NET_AND_HISTORY(name);
    WAITINGMSG(nullptr);
    if (!saved) {
        memcpy(net.netname, old_name, sizeof old_name);
        memcpy(net.password, old_password, sizeof old_password);
    }
    return saved;
}

int16_t DELETE_IDOK(HWND hDlg, char *name, const char *password)
{
    if (!existing_expert_name(name))
        return 0;
    int16_t not_an_expert = 0;
    // A file that is no readable Expert may still be deleted; a readable one takes its password.
    if (!CHECKPASSWORD(name, typed_password(password), &not_an_expert) && !not_an_expert)
        return 0;
    if (hDlg) {
        char text[KV_MESSAGE_ROOM];
        if (_SprintfMessage(text, 158, name) && QUESTIONBOX(text, MB_YESNO) != IDYES)
            return 0;
    }
    // The history is deleted only once the Expert file is gone, so a failed delete keeps the pair
    // together.
    if (DELETE_DISK_FILE(name) == -1)
        return 0;
    char history[KV_PATH_ROOM + 8];
    CHANGEFILEEXT(name, "XHS", history);
    // A missing history is no failure, and the result of deleting one does not change the answer.
    if (FILE_ON_DISK(history))
        DELETE_DISK_FILE(history);
    return 1;
}
