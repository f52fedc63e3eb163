// xlcall — the Excel C API surface the add-in is written against.
//
// The value record keeps the 16-bit interface's meaning (an 8-byte value part,
// then the 16-bit type word) with native pointer widths. Excel4/Excel4v forward
// to whichever host registered itself with XLCALL_SET_HOST: kvhost in real use,
// a scripted fake in tests.
#pragma once
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

// ---- type codes -------------------------------------------------------------
enum : WORD {
    xltypeNum = 0x0001,
    xltypeStr = 0x0002,
    xltypeBool = 0x0004,
    xltypeRef = 0x0008,
    xltypeErr = 0x0010,
    xltypeFlow = 0x0020,
    xltypeMulti = 0x0040,
    xltypeMissing = 0x0080,
    xltypeNil = 0x0100,
    xltypeSRef = 0x0400,
    xltypeInt = 0x0800,
    xlbitXLFree = 0x1000,  // Excel owns the memory: release with xlFree
    xlbitDLLFree = 0x4000, // the add-in owns it: Excel calls xlAutoFree
};
#define XLTYPE_MASK 0x0FFF // type bits without the ownership bits

// ---- error codes --------------------------------------------------------------
enum : WORD {
    xlerrNull = 0,
    xlerrDiv0 = 7,
    xlerrValue = 15,
    xlerrRef = 23,
    xlerrName = 29,
    xlerrNum = 36,
    xlerrNA = 42,
};

// ---- return codes of Excel4/Excel4v -------------------------------------------
enum : int {
    xlretSuccess = 0,
    xlretAbort = 1,
    xlretInvXlfn = 2,
    xlretInvCount = 4,
    xlretInvXloper = 8,
    xlretStackOvfl = 16,
    xlretFailed = 32,
    xlretUncalced = 64,
};

// ---- the value record ----------------------------------------------------------
typedef struct xlref {
    WORD rwFirst; // 0-based
    WORD rwLast;
    BYTE colFirst; // 0-based
    BYTE colLast;
} XLREF, *LPXLREF;

typedef struct xlmref {
    WORD count;       // number of areas that follow
    XLREF reftbl[1];  // count areas (allocated longer when count > 1)
} XLMREF, *LPXLMREF;

typedef struct xloper {
    union {
        double num;     // xltypeNum
        char *str;      // xltypeStr: first byte is the length (0..255), no terminator required
        WORD xbool;     // xltypeBool: 0 or 1
        WORD err;       // xltypeErr
        short w;        // xltypeInt
        struct {
            WORD count; // always 1
            XLREF ref;
        } sref;         // xltypeSRef
        struct {
            LPXLMREF lpmref;
            DWORD idSheet;
        } mref;         // xltypeRef
        struct {
            struct xloper *lparray; // rows x columns values, row-major
            WORD rows;
            WORD columns;
        } array;        // xltypeMulti
        struct {
            union {
                short level;
                short tbctrl;
                DWORD idSheet;
            } valflow;
            WORD rw;
            BYTE col;
            BYTE xlflow;
        } flow;         // xltypeFlow
    } val;
    WORD xltype;
} XLOPER, *LPXLOPER;

// size of XLMREF holding n areas
#define XLMREF_SIZE(n) (sizeof(XLMREF) + ((n) > 1 ? ((n) - 1) : 0) * sizeof(XLREF))

// ---- flag bits of function numbers ------------------------------------------------
enum : int {
    xlCommand = 0x8000,
    xlSpecial = 0x4000,
    xlIntl = 0x2000,
    xlPrompt = 0x1000,
};

// ---- special functions --------------------------------------------------------------
enum : int {
    xlFree = 0 | xlSpecial,
    xlStack = 1 | xlSpecial,
    xlCoerce = 2 | xlSpecial,
    xlSet = 3 | xlSpecial,
    xlSheetId = 4 | xlSpecial,
    xlSheetNm = 5 | xlSpecial,
    xlAbort = 6 | xlSpecial,
    xlGetInst = 7 | xlSpecial,
    xlGetHwnd = 8 | xlSpecial,
    xlGetName = 9 | xlSpecial,
};

// ---- worksheet and macro-sheet functions ---------------------------------------------
enum : int {
    xlfCount = 0,
    xlfIf = 1,
    xlfIsna = 2,
    xlfIserror = 3,
    xlfSum = 4,
    xlfAverage = 5,
    xlfMin = 6,
    xlfMax = 7,
    xlfRow = 8,
    xlfColumn = 9,
    xlfNa = 10,
    xlfAbs = 24,
    xlfDay = 67,
    xlfMonth = 68,
    xlfYear = 69,
    xlfHour = 71,
    xlfMinute = 72,
    xlfSecond = 73,
    xlfNow = 74,
    xlfExp = 21,
    xlfLn = 22,
    xlfRound = 27,
    xlfHalt = 54,
    xlfReturn = 55,
    xlfError = 84,
    xlfEcho = 87,
    xlfSetName = 88,
    xlfCaller = 89,
    xlfDocuments = 93,
    xlfSelection = 95,
    xlfGetName = 107,
    xlfNames = 122,
    xlfDirectory = 123,
    xlfGetDef = 145,
    xlfReftext = 146,
    xlfTextref = 147,
    xlfRegister = 149,
    xlfAddBar = 151,
    xlfAddMenu = 152,
    xlfAddCommand = 153,
    xlfEnableCommand = 154,
    xlfCheckCommand = 155,
    xlfRenameCommand = 156,
    xlfShowBar = 157,
    xlfDeleteMenu = 158,
    xlfDeleteCommand = 159,
    xlfFiles = 166,
    xlfGetBar = 182,
    xlfGetCell = 185,
    xlfGetWorkspace = 186,
    xlfGetWindow = 187,
    xlfGetDocument = 188,
    xlfDeleteBar = 200,
    xlfUnregister = 201,
    xlfRegisterId = 267,
    xlfGetWorkbook = 268,
    xlfWindowTitle = 0x0179, // a function form, sets the active window's title
};

// ---- commands ------------------------------------------------------------------------
enum : int {
    xlcBeep = 0 | xlCommand,
    xlcOpen = 1 | xlCommand,
    xlcSave = 4 | xlCommand,
    xlcSaveAs = 5 | xlCommand,
    xlcFileDelete = 6 | xlCommand,
    xlcClose = 16 | xlCommand,
    xlcA1R1c1 = 30 | xlCommand,
    xlcCalculateNow = 31 | xlCommand,
    xlcCalculation = 32 | xlCommand,
    xlcSort = 39 | xlCommand,
    xlcFormatNumber = 42 | xlCommand,
    xlcColumnWidth = 47 | xlCommand,
    xlcCopy = 50 | xlCommand,
    xlcPaste = 51 | xlCommand,
    xlcClear = 52 | xlCommand,
    xlcPasteSpecial = 53 | xlCommand,
    xlcEditDelete = 54 | xlCommand,
    xlcInsert = 55 | xlCommand,
    xlcDefineName = 61 | xlCommand,
    xlcFormulaGoto = 63 | xlCommand,
    xlcGalleryArea = 67 | xlCommand,
    xlcGalleryBar = 68 | xlCommand,
    xlcGalleryColumn = 69 | xlCommand,
    xlcGalleryLine = 70 | xlCommand,
    xlcGalleryPie = 71 | xlCommand,
    xlcGalleryScatter = 72 | xlCommand,
    xlcGridlines = 76 | xlCommand,
    xlcAxes = 78 | xlCommand,
    xlcLegend = 79 | xlCommand,
    xlcAttachText = 80 | xlCommand,
    xlcSelectChart = 82 | xlCommand,
    xlcSelectPlotArea = 83 | xlCommand,
    xlcPatterns = 84 | xlCommand,
    xlcMainChart = 85 | xlCommand,
    xlcScale = 87 | xlCommand,
    xlcFormatLegend = 88 | xlCommand,
    xlcFormatText = 89 | xlCommand,
    xlcFormula = 96 | xlCommand,
    xlcFormulaFill = 97 | xlCommand,
    xlcFormulaArray = 98 | xlCommand,
    xlcActivate = 103 | xlCommand,
    xlcSelect = 109 | xlCommand,
    xlcDeleteName = 110 | xlCommand,
    xlcAlert = 118 | xlCommand,
    xlcNew = 119 | xlCommand,
    xlcOnData = 139 | xlCommand,
    xlcFileClose = 144 | xlCommand,
    xlcFormatFont = 150 | xlCommand,
    xlcWindowRestore = 277 | xlCommand,
    xlcWindowMaximize = 278 | xlCommand,
    xlcOnEntry = 280 | xlCommand,
};

// ---- the call-backs -------------------------------------------------------------------
typedef int (*XLCALL_HOST_FN)(int xlfn, LPXLOPER result, int count, LPXLOPER *args);

extern "C" {
// Calls Excel: result may be null; args holds count pointers.
int Excel4v(int xlfn, LPXLOPER result, int count, LPXLOPER *args);
// Variadic form: count further LPXLOPER arguments follow (at most 30).
int Excel4(int xlfn, LPXLOPER result, int count, ...);

// The host that answers Excel4v. Returns the previous one. With none set,
// every call answers xlretFailed.
XLCALL_HOST_FN XLCALL_SET_HOST(XLCALL_HOST_FN host);
}
