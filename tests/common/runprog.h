// runprog — runs a command line as a user runs it from a shell, keeping what it printed.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kvtest {

struct Ran {
    std::string out; // stdout and stderr together
    int status = -1; // the exit status; -1 when the command did not start or did not exit
};

inline Ran run_shell(const std::string &command)
{
    Ran r;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace kvtest
