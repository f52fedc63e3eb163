// addin — loading an add-in as the spreadsheet does, and running its commands.
//
// The add-in is a shared library beside kvhost. Loading: dlopen, LIBMAIN, xlAutoOpen;
// closing: xlAutoClose, WEP, dlclose. Its procedures become callable once its own
// xlAutoOpen registers them.
#pragma once
#include <string>

// Prepares the workspace: root folder (created), C: mapped to it, C:\KESTROVA\ for the
// add-in, C:\ as the current directory, the services installed. false with error set.
bool KVHOST_SETUP(const std::string &root, std::string &error);
// The default root when none is given: $KVHOST_ROOT, else ~/.local/share/kestrova.
std::string KVHOST_DEFAULT_ROOT(void);
// libkestrova.so in kvhost's own folder.
std::string KVHOST_DEFAULT_ADDIN(void);

// Loads the add-in and runs its start-up; false with error set when the library cannot be
// loaded or lacks its entry points. xlAutoOpen's own answer is in *opened.
bool KVADDIN_LOAD(const std::string &host_path, std::string &error, int *opened = nullptr);
int KVADDIN_AUTO_OPEN(void);  // the add-in manager opens it again: xlAutoOpen's answer
bool KVADDIN_LOADED(void);
// xlAutoClose, WEP, dlclose. Does nothing when no add-in is loaded.
void KVADDIN_UNLOAD(void);
// Calls an entry point of the add-in that takes nothing and answers a 16-bit value
// (xlAutoAdd, xlAutoRemove, ...); false when it has no such export.
bool KVADDIN_CALL_ENTRY(const std::string &name, int *answer = nullptr);

// Runs what a menu command names (a registered procedure or function text); false with
// error set when it names nothing that can run.
bool KVHOST_RUN_MACRO(const std::string &macro, std::string &error);
// Runs a menu command by its menu and command texts, the way a user would reach it: when
// it is on a bar not shown, first through the commands that switch bars (see addin.cpp).
bool KVHOST_RUN_COMMAND(const std::string &menu, const std::string &command, std::string &error);
