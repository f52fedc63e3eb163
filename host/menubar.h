// menubar — the host's menu bars: built-in bars with the spreadsheet's own menus, and the
// custom bars and menus add-ins build with ADD.BAR, ADD.MENU and ADD.COMMAND.
#pragma once
#include <string>
#include <vector>

struct KvCommand {
    std::string text;      // command text with its "&" access key; "-" is a separator line
    std::string macro;     // what runs: a registered function text or procedure, or a macro reference
    std::string shortcut;
    std::string status;    // status-bar text
    std::string help;
    bool enabled = true;
    bool checked = false;
    bool builtin = false;  // one of the spreadsheet's own commands (runs nothing here)
};

struct KvMenu {
    std::string text;
    std::string status;
    std::string help;
    bool enabled = true;
    bool builtin = false;
    std::vector<KvCommand> commands;
};

struct KvBar {
    int id = 0;
    std::string title;     // what the bar is for ("Worksheet"); custom bars: "Custom"
    bool builtin = false;
    std::vector<KvMenu> menus;
};

struct KvBars {
    std::vector<KvBar> bars; // in id order
    int shown = 1;           // the bar on screen
    int next_custom = 30;    // ADD.BAR hands out ids from here on, never reused
};
KvBars &KVBARS(void);
void KVBARS_RESET(void);     // the built-in bars only, bar 1 shown

KvBar *KVBAR_FIND(int id);
// A menu of a bar by its text (KVTEXT_MENU_SAME) or 1-based position text; -1 when none.
int KVBAR_MENU_INDEX(const KvBar &bar, const std::string &menu);
int KVMENU_COMMAND_INDEX(const KvMenu &menu, const std::string &command);

// Where a command is: bar id and 0-based menu and command positions.
struct KvCommandPlace {
    int bar = 0;
    int menu = -1;
    int command = -1;
};
// Every place where a menu and command of these texts are, the shown bar's first.
std::vector<KvCommandPlace> KVBARS_FIND_COMMAND(const std::string &menu, const std::string &command);

// The readable listing of `kvhost menus`: every bar, every menu; full detail for menus and
// commands an add-in added.
std::string KVBARS_LISTING(void);
