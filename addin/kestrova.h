// kestrova — the add-in's life in Excel: library start and end, the entry points Excel calls,
// the registration table of the 59 procedures, the menu tables and the bar switching.
//
// Every procedure Excel calls by name is exported under that name in upper case (the symbol
// of MenuSwitch is MENUSWITCH), which is how the host finds a registered procedure.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"
#include "platform/xlcall/xlcall.h"

// ---- counted texts -------------------------------------------------------------------------------
// Table texts are written with one placeholder character in front; LIBMAIN overwrites it with
// the length of the text behind it, so each can go to Excel as a length-prefixed string.
#define KV_COUNTED(text) (" " text)

// ---- the registration table ----------------------------------------------------------------------------
#define REGISTER_ROWS 59
#define REGISTER_MENU_ROWS 31 // rows 0 to 30 are menu commands, the rest macro functions

struct REGISTER_ROW {          // the arguments 2 to 8 of REGISTER, each counted
    char procedure[20];        // also the exported name, in upper case
    char type_text[34];        // result letter, then one letter per argument
    char function_text[20];    // the name formulas use; the procedure name in every row
    char argument_text[128];   // what the function wizard shows
    char macro_type[3];        // "1" function, "2" command
    char category[19];
    char shortcut[2];          // empty in every row
};
extern REGISTER_ROW REGISTRATION_TABLE[REGISTER_ROWS];

// ---- the menu tables ----------------------------------------------------------------------------------
struct MENU_ROW {              // Excel's five-column menu table, each text counted
    char command[40];          // first row: the menu's own name; "-" a separator line
    char procedure[20];
    char shortcut[2];          // empty in every row
    char status[72];           // status-bar text
    char help[2];              // empty in every row
};

struct MENU_TABLE {
    MENU_ROW *rows;
    int16_t count;
};

// The eight tables, in the order start-up adds them after the bar-1 menu.
enum {
    MENU_KESTROVA = 0, // on Excel's worksheet bar
    MENU_BESTNET,      // on tnt_bar_id
    MENU_FILE,         // the six on XKESTROVABARID, left to right
    MENU_EXPERT,
    MENU_OPTIONS,
    MENU_PREPROCESSING,
    MENU_ANALYSIS,
    MENU_HELP,
    MENU_TABLES
};
extern MENU_TABLE MENU_TABLES_ALL[MENU_TABLES];

// The one-row tables TOGGLE_LINK_MENU adds, and the counted names it deletes.
extern MENU_ROW LINK_ON_ROW;  // "D&isable Ask Link" (shown while the link is on)
extern MENU_ROW LINK_OFF_ROW; // "&Enable Ask Link"

// Fills the length bytes of every table text (LIBMAIN's work).
void FILL_TABLE_LENGTHS(void);
// Sets the counted text's length byte from the text behind it.
void SET_COUNTED_LENGTH(char *counted);

// ---- library start and end --------------------------------------------------------------------------------
extern "C" {
int16_t LIBMAIN(uint16_t instance, uint16_t data_segment, uint16_t heap_size, const char *command_line);
int16_t WEP(int16_t exit_type);

// ---- entry points of an add-in ----------------------------------------------------------------------------
int16_t xlAutoOpen(void);
int16_t xlAutoClose(void);
LPXLOPER xlAutoRegister(LPXLOPER procedure_name);
int16_t xlAutoAdd(void);
int16_t xlAutoRemove(void);
LPXLOPER xlAddInManagerInfo(LPXLOPER action);
void xlAutoFree(LPXLOPER value);

// The learning engine's idle callback: with task switching on, every fifth call lets Excel
// and the other windows run.
void MyAbort(void) __asm__("MYABORT");

// ---- the menu commands that work without an Expert's machinery ---------------------------------------------
int16_t MenuSwitch(void) __asm__("MENUSWITCH");   // to the add-in's bar
int16_t MenuReturn(void) __asm__("MENURETURN");   // back to Excel's bar
int16_t MenuTntExit(void) __asm__("MENUTNTEXIT"); // from the best-net bar to the add-in's bar
int16_t MenuExit(void) __asm__("MENUEXIT");       // closes the add-in
}

// Releases the array last handed to Excel (H_CONTAIN_ARRAY).
void GENERAL_JUNK(void);
// The first-run notice, once per installation and version.
void READ_ME_MESSAGE(void);
// Excel's main window into HLOTUSWND, then the progress icon window.
void STARTLOTUS(void);
// What menu commands require; each shows its message and returns 0 when it is not met.
int16_t MENU_NEEDS_EXPERT(void);                     // an Expert exists (message 119)
int16_t MENU_NEEDS_TRAINING(const char *command);    // trained (107 with command) and min/max in memory (108)
int16_t MENU_NEEDS_TRAIN_CACHE(void);                // the training cache is still in memory (120)
int16_t MENU_NEEDS_MINMAX(void);                     // the min/max rows are in memory (108)
int16_t MENU_NEEDS_MINMAX_FOR(const char *command);  // the same, told as message 217 with command
// Adds a menu table to a bar, at position (1-based) or, with 0, right of the last menu; 1 on success.
int16_t ADD_MENU_TABLE(LPXLOPER bar, const MENU_TABLE *table, int16_t position);
// Swaps the ask-link entry of the "E&xpert" menu; 1, or 0 when a bridge call failed.
int16_t TOGGLE_LINK_MENU(int16_t on);

// The first-run marker in ORIGINALPATH; its number moves with each version, so each shows its notice once.
#define KV_MARKER_FILE_FORMAT "kvx%i.mex"
#define KV_MARKER_VERSION 21
