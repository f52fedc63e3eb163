// win16 — the Windows 3.1 services the system uses, as a small library of our own.
//
// Handles stay 16-bit so that records keep their widths. Everything a user must
// see or answer (message boxes, beeps, later dialogs) goes to the UI sink the host
// installs (uisink.h). One thread owns all of this state.
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int BOOL;
typedef uint16_t HANDLE;
typedef uint16_t HGLOBAL;
typedef uint16_t HWND;
typedef uint16_t HINSTANCE;
typedef uint16_t HMODULE;
typedef int HFILE;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef void *LPVOID;
typedef intptr_t LRESULT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef void (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// ---- global heap -------------------------------------------------------------------------
// Blocks are 64-byte aligned. A handle is never 0 for a live block.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_LOCKCOUNT 0x00FF
#define GMEM_DISCARDED 0x4000
#define GMEM_INVALID_HANDLE 0x8000 // what GlobalFlags answers for a handle that names no block

// Behaviour worth knowing:
// - A block not asked for with GMEM_ZEROINIT holds garbage (0xCD bytes), as in Windows.
// - A block moves whenever Windows could move it: on GlobalCompact and on GlobalReAlloc while
//   unlocked. A pointer kept past the last GlobalUnlock is therefore stale.
// - GlobalReAlloc of a locked block grows in place when the block's room allows; otherwise it
//   fails (0) unless GMEM_MOVEABLE is passed, and then the block moves under its locks, which
//   it keeps (every pointer from GlobalLock must be fetched again). GMEM_MODIFY changes only
//   GMEM_DISCARDABLE.
// - GlobalFix and GlobalUnfix count as a lock and an unlock.
// - An invalid handle (0, freed, never allocated) never crashes: the call fails quietly.
// - A size of 0 is a valid block of 0 bytes whose lock still gives a usable address.
// - One thread owns the heap.

extern "C" {
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
// Same, with a label naming the owner ("sense (hinput_vector)") for the live-block report.
HGLOBAL GlobalAllocLabeled(UINT flags, DWORD bytes, const char *label);
HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD bytes, UINT flags); // keeps contents; new tail zeroed with GMEM_ZEROINIT
HGLOBAL GlobalFree(HGLOBAL h);                              // 0 on success, h on failure (a locked block can still be freed)
LPVOID GlobalLock(HGLOBAL h);                               // null on failure; counts locks
BOOL GlobalUnlock(HGLOBAL h);                               // non-zero while still locked
DWORD GlobalSize(HGLOBAL h);                                // 0 for an invalid handle
UINT GlobalFlags(HGLOBAL h);                                // lock count in GMEM_LOCKCOUNT
DWORD GlobalCompact(DWORD wanted);                          // largest free block (bytes)
void GlobalFix(HGLOBAL h);
void GlobalUnfix(HGLOBAL h);
HGLOBAL GlobalHandle(const void *p);                        // the handle of a locked block's address, or 0
DWORD GetFreeSpace(UINT flags);                             // bytes free in the heap's budget

// Test and diagnostic hooks of the heap.
int KVHEAP_LIVE_BLOCKS(void);                        // blocks allocated and not yet freed
// One line per live block, "handle     3        1024 bytes  1 locks  sense (hinput_vector)";
// returns the length of the whole report (like snprintf), writing at most size - 1 characters.
size_t KVHEAP_LIVE_REPORT(char *out, size_t size);
// An allocation is a call of GlobalAlloc, GlobalAllocLabeled or GlobalReAlloc (other than
// GMEM_MODIFY); a lock is a GlobalLock of a valid handle. Only that one call fails.
void KVHEAP_FAIL_ALLOC_AT(int n);                    // the n-th allocation from now fails (1 = next); 0 = never
void KVHEAP_FAIL_LOCK_AT(int n);                     // the n-th lock from now fails; 0 = never
long KVHEAP_ALLOC_CALLS(void);                       // allocations asked for since the start (for fault sweeps)
long KVHEAP_LOCK_CALLS(void);                        // locks asked for since the start
void KVHEAP_SET_BUDGET(DWORD bytes);                 // total bytes the heap may hand out (0 = default 64 MiB)
void KVHEAP_FREE_ALL(void);                          // drops every block and disarms fault injection (test teardown only)
}

// ---- files over DOS paths ------------------------------------------------------------------
// Drive letters map to host folders; names resolve without regard to case; a path can never
// leave its drive's folder ("..\" stops at the drive root).
#define HFILE_ERROR (-1)
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define OF_PARSE 0x0100
#define OF_DELETE 0x0200
#define OF_VERIFY 0x0400
#define OF_CANCEL 0x0800
#define OF_CREATE 0x1000
#define OF_PROMPT 0x2000
#define OF_EXIST 0x4000
#define OF_REOPEN 0x8000
#define READ OF_READ
#define WRITE OF_WRITE
#define READ_WRITE OF_READWRITE
#define OFS_MAXPATHNAME 128

typedef struct tagOFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;   // DOS error code on failure (2 file not found, 3 path not found, 5 access denied)
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME]; // the full DOS path that was opened
} OFSTRUCT;

extern "C" {
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attribute);
UINT _lread(HFILE f, void *buffer, UINT bytes);        // bytes read, or (UINT)HFILE_ERROR
UINT _lwrite(HFILE f, const void *buffer, UINT bytes); // bytes written, or (UINT)HFILE_ERROR
LONG _llseek(HFILE f, LONG offset, int origin);        // origin 0 start, 1 current, 2 end
HFILE _lclose(HFILE f);                                 // 0 on success
// _lwrite of 0 bytes cuts the file at the current position, as DOS does. OpenFile fills
// OFSTRUCT (szPathName even on failure when the path could be parsed); OF_PARSE answers 0,
// OF_EXIST opens, closes and answers the closed handle, OF_DELETE answers 1 on success,
// OF_REOPEN opens of->szPathName. OF_SHARE_*, OF_VERIFY, OF_PROMPT and OF_CANCEL are ignored.
HFILE OpenFile(LPCSTR path, OFSTRUCT *of, UINT style);

// Drive map and current directories (DOS semantics: one current directory per drive).
// Until the host maps C:, C: is the process's current directory. Paths take "\" or "/";
// "C:NAME" is relative to C:'s current directory, "\NAME" to the current drive's root. A DOS
// path (made absolute) longer than 127 characters, or a name holding < > | " * ? : or a
// control character, is malformed. A symbolic link is followed only when it leads to a place
// inside its drive's folder. A new file gets the name as given; DOS texts we hand back
// (szPathName, KVDOS_GETCWD, KVDOS_FULL_PATH) are upper case.
// DOS errors (nErrCode, KVDOS_LAST_ERROR): 2 file not found, 3 path not found or malformed,
// 4 too many open files, 5 access denied (a folder, a read-only file, a link leading out),
// 15 invalid drive, 39 disk full. OpenFile does not search other folders for a bare name.
int KVDOS_MAP_DRIVE(char letter, const char *host_folder);  // 1 on success; the folder must exist; null unmaps (C: then falls back again)
const char *KVDOS_DRIVE_FOLDER(char letter);                // null when the drive is not mapped
// The host path a DOS path names, resolved case-insensitively; 1 on success, 0 when the
// path is malformed or names an unmapped drive. The file itself need not exist.
int KVDOS_TO_HOST_PATH(const char *dos_path, char *host_path, size_t size);
int KVDOS_GETDRIVE(void);                    // 1 = A:, 3 = C:
int KVDOS_SETDRIVE(int drive);               // 1 on success
int KVDOS_GETCWD(int drive, char *out, size_t size); // "C:\KESTROVA" form (no final backslash except at the root)
int KVDOS_CHDIR(const char *dos_path);       // 1 on success; sets the named drive's directory, not the current drive (as DOS)
int KVDOS_FULL_PATH(const char *dos_path, char *out, size_t size); // "C:\KESTROVA\FILE.NET"; 1 on success
int KVDOS_LAST_ERROR(void);                  // DOS error of the last _lopen/_lcreat/OpenFile (0 after success)
}

// ---- message boxes ---------------------------------------------------------------------------
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_TYPEMASK 0x000F
#define MB_ICONHAND 0x0010
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x00F0
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_DEFMASK 0x0F00
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

extern "C" {
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
BOOL MessageBeep(UINT type);
}

// ---- clock -------------------------------------------------------------------------------------
extern "C" {
DWORD GetTickCount(void);   // milliseconds since the process started
DWORD GetCurrentTime(void); // same as GetTickCount
// Test hook: when set non-zero, the clock reads this many milliseconds and advances only by
// KVCLOCK_ADVANCE; 0 returns to the real clock. KVCLOCK_ADVANCE on the real clock moves it
// forward by that much until the next KVCLOCK_FREEZE(0).
void KVCLOCK_FREEZE(DWORD ms);
void KVCLOCK_ADVANCE(DWORD ms);
}

// ---- dynamic libraries --------------------------------------------------------------------------
// LoadLibrary returns a handle >= 32 on success, else a Windows error number below 32:
//   0  out of module handles
//   2  file not found (also: an empty name, a folder)
//   3  path not found (its folder is missing, the drive is not mapped, the DOS path is malformed)
//   11 not a library (not an ELF shared object: a text file, an empty file)
//   20 a library that cannot be bound (a broken one, or one whose own libraries are missing)
// A name holding "/" is a host path; any other is a DOS path through the drive map, relative to
// the current drive's directory, with ".DLL" added when the name has no extension. Loading the
// same library again answers the same handle and counts a use; FreeLibrary drops one use and
// unloads with the last. An invalid handle is ignored (FreeLibrary) or answers null.
extern "C" {
HINSTANCE LoadLibrary(LPCSTR dos_or_host_path);
FARPROC GetProcAddress(HINSTANCE module, LPCSTR name);
void FreeLibrary(HINSTANCE module);
// A library's procedure needs no instance thunk: the procedure itself comes back (null for null).
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);
}

// Windows, the message queue, keys and cursor.
#include "user.h"
