// registry — the registration table: procedures of loaded add-ins that REGISTER made
// known, their names, and calling them by their type text.
//
// Type text letters: "A" 16-bit logical, "I" 16-bit integer, "J" 32-bit integer,
// "C" zero-terminated text, "R" a value record by reference; the first letter is the
// result, at most 30 arguments follow.
#pragma once
#include <string>
#include <vector>

#include "platform/xlcall/xlcall.h"

struct KvRegEntry {
    double id = 0;             // register id handed to the add-in
    std::string module;        // module text as given (the add-in's DOS name)
    std::string procedure;     // procedure as given ("MenuSwitch"); exported upper-cased
    std::string type_text;
    std::string function_text; // the name formulas and menus call it by; may be empty
    std::string argument_text;
    int macro_type = 1;        // 1 function, 2 command
    std::string category;
    std::string shortcut;
    void *fn = nullptr;        // the resolved export
    void *library = nullptr;   // dlopen handle of the module
    int uses = 1;              // REGISTER calls not yet undone by UNREGISTER
};

// A module the host has loaded, known to REGISTER by its DOS name.
void KVREG_ADD_MODULE(const std::string &dos_name, void *library);
void KVREG_REMOVE_MODULE(void *library);  // forgets it and every registration from it
void KVREG_RESET(void);                   // empties the table and the names (tests)

const std::vector<KvRegEntry> &KVREG_ENTRIES(void);
// The live registration a formula or menu names (function text, else procedure), or null.
const KvRegEntry *KVREG_FIND_FUNCTION(const std::string &name);
bool KVREG_NAME_DEFINED(const std::string &name); // a name registration defined, still there
bool KVREG_DELETE_NAME(const std::string &name);  // SET.NAME without a value; false when not one of them

// Calls a registered procedure with the arguments its type text asks for; arguments not
// given are passed as missing. The result is host-owned (release with KVX_FREE).
// Returns false (and #VALUE! in result) when an argument cannot take its declared form.
bool KVREG_CALL(const KvRegEntry &e, int count, const XLOPER *const *args, XLOPER &result);

// The listing of `kvhost registered`: one row per procedure, then the count.
std::string KVREG_LISTING(void);
