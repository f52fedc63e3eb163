// fakexl — a scripted Excel for the add-in's tests: real registration table, bars and menus,
// host-owned strings counted until xlFree, and per-function forced answers.
#pragma once
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/xlcall/xlcall.h"

namespace fakexl {

typedef std::array<std::string, 5> Row; // command, procedure, shortcut, status, help

struct Menu {
    std::vector<Row> rows; // rows[0] names the menu
    std::string name() const { return rows.empty() ? "" : rows[0][0]; }
};

struct Registered {
    std::string module, type_text, function_text, argument_text, macro_type, category, shortcut;
    double id;
};

struct Excel {
    std::vector<int> calls;                         // function numbers, in order
    std::map<int, int> forced_rc;                   // answer this return code, do nothing
    std::map<int, WORD> forced_err;                 // answer this error value, do nothing
    std::function<void(int, int, LPXLOPER *)> spy;  // sees every call's arguments
    std::map<std::string, Registered> registered;   // by procedure name
    std::set<std::string> fail_register;            // procedures REGISTER refuses
    std::map<int, std::vector<Menu>> bars;          // bar id -> menus
    int shown_bar = 1;
    int next_bar = 30;
    double next_id = 1000;
    std::set<char *> owned;                         // strings handed out, not yet freed
    bool r1c1 = false;
    bool echo = true;
    std::string directory = "C:\\WORK";
    std::string file_name = "C:\\KESTROVA\\KESTROVA.XLL";
    std::string version = "5.0";
    DWORD sheet_id = 77;
    WORD main_window = 0;
    std::vector<std::string> alerts;      // "type:text"
    std::vector<std::string> set_names;
    std::vector<std::string> opened;      // OPEN's file texts
    std::vector<bool> error_switches;     // ERROR's flags, in order
    std::set<std::string> documents;      // names SAVE.AS gave documents; xlSheetId of a name finds these
    int news = 0;                         // NEW commands
    int aborts = 0;

    Excel()
    {
        const char *excel_menus[] = {"&File", "&Edit", "Fo&rmula", "Forma&t", "&Data",
                                     "&Options", "&Macro", "&Window", "&Help"};
        for (int bar : {1, 10})
            for (const char *m : excel_menus)
                bars[bar].push_back(Menu{{Row{m, "", "", "", ""}}});
    }
    int outstanding() const { return (int)owned.size(); }
    int count_calls(int fn) const
    {
        int n = 0;
        for (int c : calls)
            n += c == fn;
        return n;
    }
};

Excel &current();      // the Excel the host function answers for
void install(Excel *); // also XLCALL_SET_HOST; null uninstalls

// Helpers for tests.
std::string text_of(const XLOPER *x); // a counted string's text, "" for other types
XLOPER num(double d);
XLOPER str(const char *counted);
const Menu *find_menu(int bar, const std::string &name, int *position = nullptr);
std::string plain(const std::string &menu_text); // without '&'

} // namespace fakexl
