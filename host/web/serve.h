// serve — the web workbench: kvhost's window in a browser.
//
// kv_web_serve runs on kvhost's main thread after the add-in is loaded and the files are
// open. It serves the page on 127.0.0.1, installs the web UI sink and then waits in the
// main thread's message loop until Ctrl-C or SIGTERM. Server threads never touch the
// model: they queue the browser's requests, and the main thread carries them out through
// the KvWebHost below and publishes what changed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- what the page shows, as the host describes it -------------------------------------------

struct KvWebMenuItem {
    std::string text;       // with its & accelerator ("&Train Expert..."); "-" is a separator
    std::string procedure;  // the add-in procedure it runs; empty for the host's own commands
    bool enabled = true;
    bool checked = false;
};

struct KvWebMenu {
    std::string text;                 // "&Kestrova"
    bool enabled = true;
    std::vector<KvWebMenuItem> items;
};

struct KvWebBar {
    int id = 0;                       // 1 = the worksheet bar; ids from ADD.BAR for custom bars
    std::vector<KvWebMenu> menus;
};

struct KvWebSheet {
    std::string name;                 // "Sheet1"
    std::string kind;                 // "worksheet", "macro" or "chart"
};

struct KvWebDocument {
    std::string name;                 // the name the user sees ("sales 2024.xlsx")
    std::string alias;                // the 8.3 name the add-in sees ("SALES2~1.XLS")
    std::string kind;                 // "workbook", "macro" or "chart"
    std::vector<KvWebSheet> sheets;   // one or more
    int active_sheet = 0;             // index into sheets
    bool dirty = false;               // changed since it was opened or saved
};

struct KvWebCell {
    std::string text;                 // the value as displayed, with its number format applied
    char kind = 'b';                  // 'n' number, 's' text, 'l' logical, 'e' error, 'b' blank
    std::string fill;                 // "#rrggbb" from the cell's pattern; empty = none
};

// A rectangle of cells, 1-based and inclusive.
struct KvWebRect {
    int r1 = 1, c1 = 1, r2 = 1, c2 = 1;
};

// One line of the progress icon as it was last painted: colours as "#rrggbb".
struct KvWebIconLine {
    std::string text;
    std::string color = "#000000";
    std::string background = "#ffffff";
};

// The add-in's progress icon while it is shown (it is always minimised: only the icon shows).
struct KvWebIcon {
    KvWebIconLine lines[2];       // the error, then the cycles or the elapsed time
};

// The interrupt box while it is up: modeless, so the page keeps working around it.
struct KvWebInterruptBox {
    std::string caption;          // "TRAINING EXPERT"
    std::vector<std::string> lines; // as the screen shows them, top to bottom ("&&" shown as "&")
};

// What the workbench needs from the spreadsheet host. Every call is made on the main
// thread, never at the same time as another. Documents are named by KvWebDocument::name;
// sheets by their index in it. Actions that fail fill `error` with the text the user sees
// and return false; they must leave the model unchanged on failure.
struct KvWebHost {
    virtual ~KvWebHost() = default;

    // ---- reading
    virtual KvWebBar active_bar() = 0;                      // the bar shown now
    virtual std::vector<KvWebDocument> documents() = 0;     // in window order
    virtual int active_document() = 0;                      // index into documents(), -1 if none
    virtual bool r1c1_mode() = 0;                           // A1 (false) or R1C1 (true) headings
    // Selection and active cell of a sheet.
    virtual bool selection(const std::string &doc, int sheet, KvWebRect &sel, int &row, int &col) = 0;
    // rows x cols cells from (top, left), row by row; out-of-sheet cells come back blank.
    virtual void cells(const std::string &doc, int sheet, int top, int left, int rows, int cols,
                       std::vector<KvWebCell> &out) = 0;
    // What the formula bar shows for a cell: its formula ("=A1*2") or its constant as typed.
    virtual std::string formula_text(const std::string &doc, int sheet, int row, int col) = 0;
    // Column width in characters (the standard width is 8.43).
    virtual double column_width(const std::string &doc, int sheet, int col) = 0;
    // The waiting box's text while one is up; empty when none.
    virtual std::string waiting_text() { return std::string(); }
    // The progress icon while it is shown; false while hidden or not made.
    virtual bool progress_icon(KvWebIcon &) { return false; }
    // The interrupt box while one is up; false when none.
    virtual bool interrupt_box(KvWebInterruptBox &) { return false; }

    // ---- acting (each goes through the same host operations as kvhost run)
    virtual bool activate(const std::string &doc, int sheet, std::string &error) = 0;
    virtual bool select(const std::string &doc, int sheet, const KvWebRect &sel, int row, int col,
                        std::string &error) = 0;
    // Enters a value or formula typed by the user (recalculation, ON.ENTRY and ON.DATA follow).
    virtual bool enter(const std::string &doc, int sheet, int row, int col, const std::string &text,
                       std::string &error) = 0;
    // Runs the command at (menu, item) of the bar with this id, as a click on it does; returns
    // when the command returns. False with an error when it no longer exists or is disabled.
    virtual bool run_menu(int bar, int menu, int item, std::string &error) = 0;
    virtual bool open(const std::string &host_path, std::string &error) = 0;
    virtual bool save(const std::string &doc, std::string &error) = 0;
    virtual bool save_as(const std::string &doc, const std::string &host_path, std::string &error) = 0;
    virtual bool close(const std::string &doc, std::string &error) = 0; // without saving
    // A click of the mouse into the interrupt box, posted to it as the hardware would; false
    // when no box is up. Allowed while a command runs: the box exists only then.
    virtual bool click_interrupt_box() { return false; }
    // Writes the workbook as .xlsx to host_path without changing its name or dirty state.
    virtual bool export_xlsx(const std::string &doc, const std::string &host_path, std::string &error) = 0;
};

struct KvWebOptions {
    std::string root;          // the workspace folder: listed, opened from, uploaded into
    int port = 0;              // 0 picks a free port
    std::FILE *out = stdout;   // where the start line goes
};

// Serves until SIGINT or SIGTERM; returns 0 after a clean stop, 1 when it cannot start
// (the reason is printed on stderr). Nothing is saved on the way out.
int kv_web_serve(const KvWebOptions &options, KvWebHost &host);
