// kvtrace — the debug trace: lines appended to a log file in a chosen directory.
//
// Callers rely on nothing these return; they are for the developer, not the user.
#pragma once
#include <cstdint>

// Sets the trace file to <directory><base_name>.log (directory ends with a backslash or
// is empty for the current directory). mode "reset" empties the file; any other mode
// appends. Returns 1 when the file could be written.
int16_t INIT_DEBUG_PAUSE(const char *base_name, const char *mode, const char *directory);

// Appends text and a line break to the trace file ("C:\KESTROVA\KESTROV.LOG" until
// INIT_DEBUG_PAUSE names another). Returns 1 when the line was written.
int16_t DEBUGPAUSE(const char *text);

// Test hook: the DOS path of the trace file now in use.
const char *KVTRACE_FILE(void);
