// kvtrace — the debug trace: each line appended to a log file over the DOS file layer.
#include "platform/kvtrace/kvtrace.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/win16/win16.h"

static char trace_file[OFS_MAXPATHNAME] = "C:\\KESTROVA\\KESTROV.LOG";

const char *KVTRACE_FILE(void) { return trace_file; }

int16_t INIT_DEBUG_PAUSE(const char *base_name, const char *mode, const char *directory)
{
    if (!base_name || !*base_name)
        return 0;
    char path[OFS_MAXPATHNAME];
    int n = snprintf(path, sizeof path, "%s%.8s.LOG", directory ? directory : "", base_name);
    if (n < 0 || n >= (int)sizeof path)
        return 0; // a cut path would name some other file
    strcpy(trace_file, path);
    if (mode && strcasecmp(mode, "reset") == 0) {
        HFILE f = _lcreat(trace_file, 0);
        if (f == HFILE_ERROR)
            return 0;
        _lclose(f);
    }
    return 1;
}

int16_t DEBUGPAUSE(const char *text)
{
    HFILE f = _lopen(trace_file, OF_WRITE);
    if (f == HFILE_ERROR)
        f = _lcreat(trace_file, 0);
    if (f == HFILE_ERROR)
        return 0;
    _llseek(f, 0, 2);
    UINT len = text ? (UINT)strlen(text) : 0;
    int ok = (len == 0 || _lwrite(f, text, len) == len) && _lwrite(f, "\r\n", 2) == 2;
    _lclose(f);
    return ok ? 1 : 0;
}
