// macro — the macro-sheet runner and the reader of text macro files.
#include "host/formula/macro.h"

#include "host/formula/eval.h"
#include "host/formula/formula.h"
#include "host/formula/tree.h"
#include "platform/xlcall/xlcall.h"

#include <cstring>

// Runs a macro down one column of a sheet and, separately, cuts macro text into lines for cells.
// The runner fetches each cell through the context, evaluates its formula, writes the plain value
// back and then acts on the stop request the evaluation left in its state. That state is reused
// from step to step, so position and stop request are set afresh before each evaluation. The text
// reader shares nothing with the runner.
int kv_macro_run_nested(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col, int nesting,
                        int max_steps, KV_MACRO_RESULT *out);

namespace {

// "[BOOK.XLM]Macro1!$A$3", or "R3C1" when the host cannot name the sheet.
std::string cell_text(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col)
{
    std::string t;
    KV_AREA a{sheet, row, row, col, col};
    if (kv_reference_text(ctx, a, false, true, &t))
        return t;
    return "R" + std::to_string(row + 1) + "C" + std::to_string(col + 1);
}

// Leaves value, steps and position as the runner last set them, and hands back ok so that an exit
// is a single return.
int stop(KV_MACRO_RESULT *out, KV_MACRO_STATUS status, const std::string &message, int ok)
{
    out->status = status;
    out->message = message;
    return ok;
}

} // namespace

int kv_macro_run_nested(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col, int nesting,
                        int max_steps, KV_MACRO_RESULT *out)
{
    if (!out)
        return 0;
    *out = KV_MACRO_RESULT();
    // Set before the checks, so a refused start still reports the cell that was asked for.
    out->sheet = sheet;
    out->row = row;
    out->col = col;
    if (!ctx || !ctx->get_cell || !ctx->set_value)
        return stop(out, KV_MACRO_ERROR, "The macro cannot run: no workbook.", 0);
    if (!sheet || row >= KV_MAX_ROWS || col >= KV_MAX_COLS)
        return stop(out, KV_MACRO_ERROR, "The macro cannot run: its start cell is not on a sheet.", 0);
    KV_EVAL ev = kv_eval_init(ctx, sheet, row, col);
    ev.macro = true;
    ev.nesting = nesting;
    bool check_errors = true; // ERROR(FALSE) on the sheet turns the stop on error values off
    uint32_t r = row;
    // Labels use up no step, but a loop needs a GOTO formula to get back up the column, so each
    // round still counts towards the limit.
    while (out->steps < max_steps) {
        out->sheet = sheet;
        out->row = (uint16_t)(r < KV_MAX_ROWS ? r : KV_MAX_ROWS - 1);
        out->col = col;
        if (r >= KV_MAX_ROWS)
            return stop(out, KV_MACRO_ENDED, "", 1);
        KV_CELL cell{KV_VALUE(), nullptr};
        if (!ctx->get_cell(ctx->host, sheet, (uint16_t)r, col, &cell))
            return stop(out, KV_MACRO_ERROR, "The macro cannot run: its sheet is not open.", 0);
        // The formula is tested before the value, so a formula cell that is still blank runs
        // instead of ending the macro.
        if (!cell.formula || cell.formula->nodes.empty()) {
            if (cell.value.type == KV_BLANK)
                return stop(out, KV_MACRO_ENDED, "", 1);
            r++; // a label: macros pass over constants
            continue;
        }
        ev.sheet = sheet;
        ev.row = (uint16_t)r;
        ev.col = col;
        ev.stop = KV_STOP_NONE;
        KV_VALUE v = kv_eval_in(&ev, cell.formula);
        out->steps++;
        // A negative error_check leaves the setting alone; 0 turns the stop off and a positive
        // value turns it on for the following cells too.
        if (ev.error_check >= 0)
            check_errors = ev.error_check != 0;
        KV_VALUE stored = kv_value_of(ctx, v);
        // Stored before the stop request is looked at, so a cell that returns, halts or jumps also
        // keeps its value.
        ctx->set_value(ctx->host, sheet, (uint16_t)r, col, &stored);
        // Tested ahead of the error check: a RETURN whose value is an error still counts as
        // returned. A reference that reads as an error becomes that error; other references stay
        // references.
        if (ev.stop == KV_STOP_RETURN) {
            out->value = kv_value_of(ctx, ev.stop_value).type == KV_ERR ? kv_value_of(ctx, ev.stop_value)
                                                                         : ev.stop_value;
            return stop(out, KV_MACRO_RETURNED, "", 1);
        }
        if (ev.stop == KV_STOP_HALT)
            return stop(out, KV_MACRO_HALTED, "Macro halted at cell: " + cell_text(ctx, sheet, (uint16_t)r, col), 0);
        // Comes before the jump, so a GOTO cell holding an error value stops the macro here while
        // checking is on.
        if (check_errors && stored.type == KV_ERR) {
            out->value = stored;
            return stop(out, KV_MACRO_ERROR,
                        "Macro error at cell: " + cell_text(ctx, sheet, (uint16_t)r, col) + " (" +
                            kv_error_text(stored.err) + ")",
                        0);
        }
        // Relies on the stop value holding at least one area; only the top-left cell of the first
        // is used.
        if (ev.stop == KV_STOP_GOTO) {
            const KV_AREA &a = ev.stop_value.areas[0];
            if (!ctx->is_macro_sheet || !ctx->is_macro_sheet(ctx->host, a.sheet))
                return stop(out, KV_MACRO_ERROR,
                            "Macro error at cell: " + cell_text(ctx, sheet, (uint16_t)r, col) +
                                " (GOTO leads off the macro sheets)",
                            0);
            sheet = a.sheet;
            r = a.row1;
            col = a.col1;
            // Skips the r++ below, so the target itself runs next: a jump to R5C2 sets r = 4 and
            // col = 1.
            continue;
        }
        r++;
    }
    return stop(out, KV_MACRO_ERROR,
                "Macro error at cell: " + cell_text(ctx, sheet, out->row, col) + " (the macro did not end after " +
                    std::to_string(max_steps) + " steps)",
                0);
}

int kv_macro_run(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col, KV_MACRO_RESULT *out,
                 int max_steps)
{
    return kv_macro_run_nested(ctx, sheet, row, col, 0, max_steps, out);
}

int kv_macro_read_text(const char *text, size_t length, std::vector<KV_MACRO_LINE> *out, std::string *error)
{
    if (!out)
        return 0;
    out->clear();
    if (error)
        error->clear();
    // Null text with length 0 passes as an empty file: no lines, and success.
    if (!text && length)
        return 0;
    // Drops the lines gathered so far, so a failed read never leaves half a macro.
    auto refuse = [&](const std::string &why) {
        out->clear();
        if (error)
            *error = why;
        return 0;
    };
    if (text && std::memchr(text, '\0', length))
        return refuse("the macro file is not a text file");
    size_t p = 0;
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        p = 3; // a byte-order mark some editors write
    uint32_t row = 0;
    while (p < length) {
        const char *nl = (const char *)std::memchr(text + p, '\n', length - p);
        // A last line without a newline ends at length; a final newline adds no extra row, since p
        // then equals length.
        size_t end = nl ? (size_t)(nl - text) : length;
        size_t a = p, b = end;
        while (a < b && (text[a] == ' ' || text[a] == '\t'))
            a++;
        while (b > a && (text[b - 1] == '\r' || text[b - 1] == ' ' || text[b - 1] == '\t'))
            b--;
        if (row >= KV_MAX_ROWS)
            return refuse("the macro file has more than " + std::to_string(KV_MAX_ROWS) + " lines");
        // Measured in bytes after trimming, so surrounding blanks and the CR do not count.
        if (b - a > KV_MAX_FORMULA)
            return refuse("line " + std::to_string(row + 1) + " of the macro file is longer than " +
                          std::to_string(KV_MAX_FORMULA) + " characters");
        // A blank line is not stored but still takes its row: "=A1", an empty line and "=A2" give
        // rows 0 and 2.
        if (b > a)
            out->push_back(KV_MACRO_LINE{(uint16_t)row, std::string(text + a, b - a)});
        row++;
        p = end + 1;
    }
    return 1;
}
