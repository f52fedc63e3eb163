// kvhost — the spreadsheet program under the add-in, driven from the command line.
//
//   kvhost [--root DIR] [--answers FILE] [--addin FILE] COMMAND ...
// The workspace root is drive C: (default $KVHOST_ROOT, else ~/.local/share/kestrova);
// the add-in lives in C:\KESTROVA\. Every run ends with the log of the message boxes shown.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/addin.h"
#include "host/menubar.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/workbook.h"
#include "platform/win16/uisink.h"

namespace {
struct Options {
    std::string root;
    std::string answers;
    std::string addin;
    std::vector<std::string> args; // the command's own words
};

struct CommandEntry {
    const char *name;
    const char *usage;
    int (*run)(Options &);
};

// Sets up the workspace and loads the add-in; false after saying why.
bool start(Options &o)
{
    std::string error;
    if (!KVHOST_SETUP(o.root, error)) {
        fprintf(stderr, "kvhost: %s\n", error.c_str());
        return false;
    }
    if (!o.answers.empty() && !KVUI_BATCH().load_script(o.answers, &error)) {
        fprintf(stderr, "kvhost: answers: %s\n", error.c_str());
        return false;
    }
    KVWS_STARTUP_BOOK();
    if (!KVADDIN_LOAD(o.addin, error)) {
        fprintf(stderr, "kvhost: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Closes the add-in and prints every box the run showed.
void finish(void)
{
    KVADDIN_UNLOAD();
    const auto &log = KVUI_BATCH().log;
    if (log.empty())
        return;
    printf("message boxes:\n");
    for (const KvUiEvent &e : log)
        printf("  %s\n", KVUI_FORMAT_EVENT(e).c_str());
}

int cmd_menus(Options &o)
{
    if (!start(o))
        return 1;
    fputs(KVBARS_LISTING().c_str(), stdout);
    finish();
    return 0;
}

int cmd_registered(Options &o)
{
    if (!start(o))
        return 1;
    fputs(KVREG_LISTING().c_str(), stdout);
    finish();
    return 0;
}

int cmd_command(Options &o)
{
    if (o.args.size() != 2) {
        fprintf(stderr, "usage: kvhost command MENU COMMAND\n");
        return 2;
    }
    if (!start(o))
        return 1;
    std::string error;
    bool ok = KVHOST_RUN_COMMAND(o.args[0], o.args[1], error);
    if (!ok)
        fprintf(stderr, "kvhost: %s\n", error.c_str());
    finish();
    return ok ? 0 : 1;
}

int cmd_demo(Options &o)
{
    printf("kvhost: loading the add-in %s\n", o.addin.c_str());
    if (!start(o))
        return 1;
    fputs(KVBARS_LISTING().c_str(), stdout);
    printf("kvhost: closing the add-in\n");
    finish();
    return 0;
}

const CommandEntry k_commands[] = {
    {"menus", "menus                     the bars and menus the add-in built", cmd_menus},
    {"registered", "registered                the procedures the add-in registered", cmd_registered},
    {"command", "command MENU COMMAND      runs a menu command by its texts", cmd_command},
    {"demo", "demo                      loads the add-in, shows its menus, closes it", cmd_demo},
};

void usage(void)
{
    fprintf(stderr, "usage: kvhost [--root DIR] [--answers FILE] [--addin FILE] COMMAND ...\ncommands:\n");
    for (const CommandEntry &c : k_commands)
        fprintf(stderr, "  %s\n", c.usage);
}
} // namespace

int main(int argc, char **argv)
{
    Options o;
    o.root = KVHOST_DEFAULT_ROOT();
    o.addin = KVHOST_DEFAULT_ADDIN();
    std::string command;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if ((a == "--root" || a == "--answers" || a == "--addin") && !has_value) {
            fprintf(stderr, "kvhost: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--root")
            o.root = argv[++i];
        else if (a == "--answers")
            o.answers = argv[++i];
        else if (a == "--addin")
            o.addin = argv[++i];
        else if (command.empty())
            command = a;
        else
            o.args.push_back(a);
    }
    for (const CommandEntry &c : k_commands)
        if (command == c.name)
            return c.run(o);
    if (!command.empty())
        fprintf(stderr, "kvhost: unknown command %s\n", command.c_str());
    usage();
    return 2;
}
