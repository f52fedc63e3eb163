// globals — the add-in's state: one instance of each settings record, the network record
// and the flags, handles and texts that the modules share.
//
// Everything here lives as long as Excel keeps the add-in loaded. xlAutoOpen gives each its
// start value. A settings record X of kvaux/records.h has its instance G_X (the type names are
// the record names); working and saved copies keep their own names.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "kvmesh/kvmesh.h"
#include "platform/win16/win16.h"
#include "platform/xlcall/xlcall.h"

#define KV_PATH_SIZE 110 // a full path and its terminating 0

// ---- the library and its place on disk -------------------------------------------------------
extern HINSTANCE ADDIN_HINSTANCE;          // instance handle given to LIBMAIN
extern char addin_name_text[10];           // length-prefixed "Kestrova": the module text of REGISTER
extern int16_t FUNCTIONS_REGISTERED;       // 0 during start-up, 1 once it finished
extern char ORIGINALPATH[KV_PATH_SIZE];    // directory of the add-in file, final backslash included
extern char NETFILEPATH[KV_PATH_SIZE];     // directory for Expert files; starts as ORIGINALPATH
extern char EXCELPATH[KV_PATH_SIZE];       // Excel's current directory when the add-in's bar was entered
extern int16_t EXCELVERSION;               // Excel's major version (GET_EXCEL_VERSION)
extern HWND HLOTUSWND;                     // Excel's main window
extern HWND HWNDICON;                      // the progress icon window
extern void *PTR_OLDRECT;                  // set while the cursor is confined to a dialog

// ---- bars and registration ---------------------------------------------------------------------
extern XLOPER XKESTROVABARID;  // the add-in's own menu bar (Excel bar id)
extern XLOPER tnt_bar_id;      // the best-net search bar
extern XLOPER register_result; // xlAutoRegister's answer
extern void (*abort_proc)(void); // the callable instance of MyAbort handed to the learning engine

// ---- what is running ------------------------------------------------------------------------------
extern int16_t TYPE_OF_CALLER;   // 1 while a menu command runs, 2 while a macro function runs
extern int16_t G_TC;             // MyAbort's call counter, 0..4
extern int16_t HOTLINK;          // an ask link is on
extern int16_t WAS_A1_MODE;      // Excel showed A1 references when the add-in's bar was entered
extern int16_t USED_HELP;        // Windows Help was opened this session
extern int16_t DEBUGMODE;
extern int16_t BNEEDSAVE;        // the current Expert has unsaved changes
extern int16_t CHANGESET;        // the setup changed this session
extern int16_t IN_FUNCTION_WIZARD;
extern int16_t START_NEW_WORKFILE_COUNT; // running number of scratch workbooks

// ---- options set through menus and KV_SET ------------------------------------------------------------
extern int16_t TRIALS_PER_CONFIG;    // trainings per configuration of the best-net search
extern int16_t G_MINMAX_IS_BOUNDED;  // min/max rows bound the values
extern float G_PRESENT;              // smoothing weight of the training driver
extern int16_t KEEPDATA;             // keep the worksheets charts are drawn from
extern int16_t SHOWMINMAX;           // weights display shows min/max
extern int16_t SHOW_DELTA_WEIGHT;    // weights display shows the last changes
extern int16_t SQRTLR;               // a flag no operation reads
extern int16_t ONEFORMULA;

// ---- asking and ask links ------------------------------------------------------------------------------
extern float STORED_SUM_OF_HOTLINK_RANGE;     // sum of the ask's input cells when the link went on
extern char MULTIASK_FILENAME[KV_PATH_SIZE];  // sheet of the cell holding the KV_OPASK formula
extern char G_SZSAVEDFILE[256];               // length-prefixed sheet text the ON.ENTRY was set for
extern int16_t ASKBOX_CALLER_IS_UNSEEN;       // the ask dialog edits unseen data
extern int16_t NOW_IN_OPEN_AND_ASK;
extern int16_t KV_OPASK_JUST_CALLED;
extern int16_t G_MULTIPLE_NETS;
extern int16_t KV_SUM_WAS_CALLED;
extern int16_t OPASK_NUMARGUMENTS;
extern uint16_t CURRENT_OPASK_BUF_SIZE;       // bytes of the block below
extern HGLOBAL H_OPASK_ARGUMENT_STORAGE;      // KV_OPASK's copied arguments
extern char *PTR_OPASK_ARGUMENT_STORAGE;
extern HGLOBAL H_CONTAIN_ARRAY;               // the array last handed to Excel
extern LPXLOPER PTR_CONTAIN_ARRAY;            // its locked address, or null

// ---- memory of training and asking ------------------------------------------------------------------------
extern int16_t HISTORY_ACTIVE;           // a history file is being written
extern HGLOBAL HTRAINORDER;              // pattern order of a run
extern HGLOBAL HSTDDEVARRAY;             // standard deviation per output
extern float *STDDEVARRAY;               // its locked address
extern HGLOBAL TRAIN_CACHE_HANDLE;       // training data cache
extern HGLOBAL TRAIN_UNSEEN_CACHE_HANDLE; // unseen data cache
extern HGLOBAL MINMAX_HANDLE;            // min/max array (owned by kvfile)
extern HGLOBAL OUTPUT_CACHE_HANDLE;
extern HGLOBAL OP_SYMTAB_HANDLE;         // symbol table of an operator ask
extern void *OP_SYMTAB_PTR;
extern HGLOBAL HXLOPERARRAY;             // values built for an array answer
extern LPXLOPER PTR_XLOPERARRAY;
extern char GLOBALBLANKSTR[3];           // length-prefixed " "

// ---- the current Expert and its settings ------------------------------------------------------------------------
extern KVRUN_NETSTRUCT CURRENTNET;
extern struct NETSIZES_STRUCT G_NETSIZES_STRUCT;
extern struct ALGOSTRUCT G_ALGOSTRUCT;
extern struct TRAINPARSTRUCT G_TRAINPARSTRUCT;
extern struct RECALLSTRUCT CURRENTRECALL;  // ask data
extern struct RECALLSTRUCT TRAINRECALL;    // unseen data of training
extern struct HISTSTRUCT G_HISTSTRUCT;
extern struct MB_STRUCT G_MB_STRUCT;
extern struct TRANSFER_WGTS G_TRANSFER_WGTS;
extern struct CHARTSTRUCT G_CHARTSTRUCT;
extern struct SENSESTRUCT G_SENSESTRUCT;
extern struct ACCUSTRUCT G_ACCUSTRUCT;
extern struct ISOSTRUCT G_ISOSTRUCT;
extern struct TNTSTRUCT G_TNTSTRUCT;
extern struct KOHONEN_STRUCT G_KOHONEN_STRUCT;
// working copies the dialogs edit, and copies kept to undo a cancelled dialog
extern struct TRAINPARSTRUCT TEMP_TRAIN;
extern struct RECALLSTRUCT TEMP_RECALLSTRUCT;
extern struct CHARTSTRUCT TEMP_CHARTSTRUCT;
extern struct ALGOSTRUCT OLD_ALGOSTRUCT;
extern struct MB_STRUCT OLD_MB_STRUCT;
extern struct HISTSTRUCT OLD_HIST_STRUCT;

// Step 9 and 13 of start-up: every global above its start value (settings records apart,
// which the default routines fill).
void SET_ADDIN_START_VALUES(void);
