// filemenu — the File dialogs' OK actions as the macro functions call them without a window.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"

// OK of "CreateBox" for the name and password in NETSIZES_STRUCT: ".NET" appended to a name
// without an extension; an Expert file of that name already on disk may be replaced only with
// its own password (messages 114, 176). Without a window nothing is asked. 1 when accepted.
int16_t CREATE_IDOK(HWND hDlg);
// File Save (save_as 0): the Expert and its history under NETFILEPATH + netname, then the
// saved date and time; message 152 on failure. Save As needs the "FileSaveBox" and is not
// offered without a window (0). 1 when saved.
int16_t DOSAVEDLG(int16_t save_as);
// OK of "FileOpenBox": name (room KV_PATH_ROOM; ".NET" may be added) must be an Expert file on
// disk that the password opens; the current Expert, its history and (outside the best-net
// search) the training caches are then let go and netname is the name. 1 when accepted.
int16_t OPEN_IDOK(HWND hDlg, char *name, const char *password);
// OK of "FileSaveBox": the Expert saved as name, which may replace a file only with that file's
// password. On failure the Expert keeps its name and password. 1 when saved.
int16_t SAVE_IDOK(HWND hDlg, char *name, const char *password);
// OK of "FileDelBox": the Expert file and its ".XHS" history deleted; a readable file only with
// its password. Asks for confirmation only with a window. 1 when deleted.
int16_t DELETE_IDOK(HWND hDlg, char *name, const char *password);
