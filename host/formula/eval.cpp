// eval — evaluates parsed formulas against the host's workbook, and
// recalculates sheets with on-demand computing of referenced formulas.
#include "host/formula/eval.h"

#include "host/formula/formula.h"
#include "host/formula/functions.h"
#include "host/formula/macro.h"
#include "host/formula/tree.h"
#include "platform/xlcall/xlcall.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_map>

// Internal to the runner: a macro run called as a subroutine from a formula.
int kv_macro_run_nested(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col, int nesting,
                        int max_steps, KV_MACRO_RESULT *out);

// Also the filler that cell reads return while an evaluation is being abandoned; recalc_cell drops
// such a result before it can be stored.
#define KV_CIRCULAR_ERR xlerrValue // what a formula that depends on itself shows

// A cell without an entry has not been met in this pass. Running and waiting both read as a circle
// in kv_ev_cell; only a done cell gives its stored value.
enum : uint8_t {
    KV_CELL_RUNNING = 1, // being computed in the native recursion
    KV_CELL_WAITING = 2, // put aside until a cell it needs is computed
    KV_CELL_DONE = 3,    // computed in this pass
};

struct KV_CELLID {
    uint32_t sheet;
    uint16_t row;
    uint16_t col;
};

// One recalculation. Referenced formulas are computed on demand by plain
// recursion; a chain too deep for that is cut: the evaluation is abandoned,
// the cell it needed goes on an explicit stack and is computed first, and the
// abandoned cell is computed again after it.
struct KV_PASS {
    std::unordered_map<uint64_t, uint8_t> state; // KV_CELL_... per cell seen in this pass
    int depth;      // evaluation frames now open, over every nested cell
    bool aborting;  // an evaluation is being abandoned: cell reads answer at once
    KV_CELLID need; // while aborting: the cell to compute first
    int computed;   // formulas computed
};

namespace {

// Sheet in the upper 32 bits, then 16 bits of row and 16 of column, so no two cells share a key:
// sheet 1, row 2, column 3 gives 0x0000000100020003.
uint64_t cell_key(uint32_t sheet, uint16_t row, uint16_t col)
{
    return ((uint64_t)sheet << 32) | ((uint64_t)row << 16) | col;
}

KV_VALUE eval_node(KV_EVAL *ev, const KV_FORMULA *f, uint32_t index);

// A worksheet cell keeps a value, never a reference: the one value a
// reference stands for at that cell.
KV_VALUE cell_value_of(KV_EVAL *ev, const KV_VALUE &v)
{
    if (v.type == KV_MISSING)
        return KV_NUMBER(0);
    // =A1:A5 entered in C3 stores the value of A3, the cell on its own row; entered in C9 it
    // stores #VALUE!, since the range does not reach row 9.
    KV_VALUE s = kv_ev_scalar(ev, v);
    if (s.type == KV_BLANK || s.type == KV_MISSING)
        return KV_NUMBER(0); // a formula showing an empty cell shows 0
    return s;
}

KV_VALUE recalc_cell(const KV_CONTEXT *ctx, KV_PASS *pass, uint32_t sheet, uint16_t row, uint16_t col,
                     const KV_FORMULA *formula)
{
    uint64_t key = cell_key(sheet, row, col);
    // The mark must be set before the formula is evaluated: a reference that leads back here then
    // finds it in kv_ev_cell and gets the circular error instead of recursing without end.
    pass->state[key] = KV_CELL_RUNNING;
    KV_EVAL ev = kv_eval_init(ctx, sheet, row, col);
    ev.pass = pass;
    // The root of the tree is the last node. An empty formula would make this index wrap round, so
    // both callers test nodes.empty() first.
    KV_VALUE v = cell_value_of(&ev, eval_node(&ev, formula, (uint32_t)formula->nodes.size() - 1));
    // Each cell open in the recursion erases its own mark while the abort unwinds, so it counts as
    // unseen again. Nothing reaches the host from such a run, and computed is not raised.
    if (pass->aborting) { // computed from a stand-in value: forget it
        pass->state.erase(key);
        return KV_ERROR(KV_CIRCULAR_ERR);
    }
    ctx->set_value(ctx->host, sheet, row, col, &v);
    pass->state[key] = KV_CELL_DONE;
    pass->computed++;
    return v;
}

// Computes one formula cell and, first, every cell it needs that the
// recursion could not reach.
void recalc_from(const KV_CONTEXT *ctx, KV_PASS *pass, KV_CELLID start)
{
    // The top of the stack is the cell to compute now, and those below it wait for it. If A1
    // starts a chain that gets too deep at A500, A500 is pushed and computed first, then A1 runs
    // again and finds A500 done. A500 may itself be cut short and push a further cell.
    std::vector<KV_CELLID> stack{start};
    while (!stack.empty()) {
        KV_CELLID id = stack.back();
        uint64_t key = cell_key(id.sheet, id.row, id.col);
        auto found = pass->state.find(key);
        KV_CELL cell{KV_VALUE(), nullptr};
        // A start cell may be done already because an earlier formula needed it. It is dropped
        // here, so no formula is stored twice in one pass; a cell that cannot be read or has no
        // formula is dropped too.
        if ((found != pass->state.end() && found->second == KV_CELL_DONE) ||
            !ctx->get_cell(ctx->host, id.sheet, id.row, id.col, &cell) || !cell.formula ||
            cell.formula->nodes.empty()) {
            stack.pop_back();
            continue;
        }
        // Every stack entry is evaluated directly from this loop, with no other cell open, so the
        // count of frames starts from zero.
        pass->depth = 0;
        recalc_cell(ctx, pass, id.sheet, id.row, id.col, cell.formula);
        if (!pass->aborting) {
            stack.pop_back();
            continue;
        }
        // The flag must be cleared before the next round, or every formula cell read would answer
        // with the filler. Both cells become waiting because the first depends on the second: if
        // the second turns out to reach the first, that is a true circle and reads as one.
        pass->aborting = false;
        pass->state[key] = KV_CELL_WAITING;
        pass->state[cell_key(pass->need.sheet, pass->need.row, pass->need.col)] = KV_CELL_WAITING;
        stack.push_back(pass->need);
    }
}

int resolve_sheet(KV_EVAL *ev, const KV_REFNODE &ref, uint32_t *sheet)
{
    const KV_CONTEXT *ctx = ev->ctx;
    // A reference without a sheet means the formula's own sheet, and the active one only when the
    // evaluation was given sheet 0. A missing callback counts as no sheet; both callers turn a
    // failure into #REF!.
    if (ref.prefix == KV_PREFIX_ACTIVE)
        *sheet = ctx->active_sheet ? ctx->active_sheet(ctx->host) : 0;
    else if (ref.prefix == KV_PREFIX_SHEET)
        *sheet = ctx->find_sheet ? ctx->find_sheet(ctx->host, ev->sheet, ref.book.c_str(), ref.sheet.c_str()) : 0;
    else
        *sheet = ev->sheet ? ev->sheet : (ctx->active_sheet ? ctx->active_sheet(ctx->host) : 0);
    return *sheet != 0;
}

KV_VALUE eval_ref(KV_EVAL *ev, const KV_REFNODE &ref)
{
    uint32_t sheet;
    if (!resolve_sheet(ev, ref, &sheet))
        return KV_ERROR(xlerrRef);
    // A relative part is an offset from the formula's cell. The sums are kept in 32-bit signed
    // numbers so that a position off the sheet shows: offset -2 at row 1 gives -1 and ends in
    // #REF!, not in a wrapped row near 65535.
    int32_t r1 = ref.first.row_abs ? ref.first.row : ref.first.row + ev->row;
    int32_t c1 = ref.first.col_abs ? ref.first.col : ref.first.col + ev->col;
    int32_t r2 = ref.last.row_abs ? ref.last.row : ref.last.row + ev->row;
    int32_t c2 = ref.last.col_abs ? ref.last.col : ref.last.col + ev->col;
    if (std::min(r1, r2) < 0 || std::max(r1, r2) >= KV_MAX_ROWS || std::min(c1, c2) < 0 ||
        std::max(c1, c2) >= KV_MAX_COLS)
        return KV_ERROR(xlerrRef);
    // The corners can change places when one is absolute and the other relative: absolute row 4
    // with offset 0 at row 2 gives 4 and 2, stored as rows 2 to 4. KV_AREA needs the lower bound
    // first, as the loops over areas run upwards.
    KV_AREA a{sheet, (uint16_t)std::min(r1, r2), (uint16_t)std::max(r1, r2), (uint16_t)std::min(c1, c2),
              (uint16_t)std::max(c1, c2)};
    return KV_REFERENCE(a);
}

KV_VALUE eval_name(KV_EVAL *ev, const KV_NODE &node)
{
    uint32_t sheet = ev->sheet;
    if (node.ref.prefix != KV_PREFIX_NONE && !resolve_sheet(ev, node.ref, &sheet))
        return KV_ERROR(xlerrRef);
    if (!sheet && ev->ctx->active_sheet)
        sheet = ev->ctx->active_sheet(ev->ctx->host);
    // A name defined by a formula is evaluated by the host, which may come
    // back here: a name that refers to itself must end, not overflow the stack.
    static thread_local int name_depth = 0;
    // The counter belongs to the thread and not to KV_EVAL, because a host that comes back through
    // kv_formula_eval starts a new KV_EVAL, whose fields know nothing of the names already open.
    if (name_depth >= KV_NAME_NESTING)
        return KV_ERROR(xlerrName);
    KV_VALUE v;
    name_depth++;
    int found = ev->ctx->find_name && ev->ctx->find_name(ev->ctx->host, sheet, node.text.c_str(), &v);
    name_depth--;
    return found ? v : KV_ERROR(xlerrName);
}

} // namespace

// Numbers are below texts, texts below logicals; texts compare without case.
int kv_compare_values(const KV_VALUE &a, const KV_VALUE &b)
{
    // Whatever is neither number nor text ranks with the logicals, errors included, so errors have
    // to be sorted out by the caller, as eval_binary does.
    auto rank = [](const KV_VALUE &v) { return v.type == KV_NUM ? 0 : v.type == KV_STR ? 1 : 2; };
    KV_VALUE x = a, y = b;
    // A blank takes the empty value of the other side's kind.
    if (x.type == KV_BLANK || x.type == KV_MISSING)
        x = y.type == KV_STR ? KV_TEXT("") : y.type == KV_BOOL ? KV_LOGICAL(false) : KV_NUMBER(0);
    // By now x is no longer blank, so two blanks meet as 0 and 0 and are equal. A blank is
    // therefore equal to 0, to an empty text and to FALSE alike.
    if (y.type == KV_BLANK || y.type == KV_MISSING)
        y = x.type == KV_STR ? KV_TEXT("") : x.type == KV_BOOL ? KV_LOGICAL(false) : KV_NUMBER(0);
    if (rank(x) != rank(y))
        return rank(x) < rank(y) ? -1 : 1;
    if (x.type == KV_NUM)
        return x.num < y.num ? -1 : x.num > y.num ? 1 : 0;
    if (x.type == KV_BOOL)
        return (int)x.logical - (int)y.logical;
    // The first differing byte decides; if there is none, the shorter text is lower, so "ab" is
    // below "ABC" and equal to "AB". The casts matter because tolower is undefined for negative
    // char values.
    for (size_t i = 0; i < x.text.size() && i < y.text.size(); i++) {
        int p = std::tolower((unsigned char)x.text[i]), q = std::tolower((unsigned char)y.text[i]);
        if (p != q)
            return p < q ? -1 : 1;
    }
    return x.text.size() < y.text.size() ? -1 : x.text.size() > y.text.size() ? 1 : 0;
}

namespace {

KV_VALUE eval_binary(KV_EVAL *ev, const KV_NODE &node, const KV_VALUE &left, const KV_VALUE &right)
{
    if (node.op == KV_OP_CAT) {
        std::string a, b;
        // The left side is converted first, so when both sides hold errors the left one is the
        // result. Comparisons and arithmetic below keep the same order.
        if (uint16_t e = kv_ev_text(ev, left, &a))
            return KV_ERROR(e);
        if (uint16_t e = kv_ev_text(ev, right, &b))
            return KV_ERROR(e);
        // Tested before KV_TEXT, which would cut the text without a word: 200 and 56 bytes joined
        // make 256 and give #VALUE!.
        if (a.size() + b.size() > KV_MAX_TEXT)
            return KV_ERROR(xlerrValue);
        return KV_TEXT(a + b);
    }
    // The string holds the operator codes of the comparisons. A new comparison has to be added to
    // it as well as to the switch, or it falls through to the arithmetic below, where an unlisted
    // operator is taken as a power.
    if (strchr("=<>lgn", node.op)) {
        KV_VALUE a = kv_ev_scalar(ev, left), b = kv_ev_scalar(ev, right);
        if (a.type == KV_ERR)
            return a;
        if (b.type == KV_ERR)
            return b;
        int c = kv_compare_values(a, b);
        switch (node.op) {
        case KV_OP_EQ: return KV_LOGICAL(c == 0);
        case KV_OP_NE: return KV_LOGICAL(c != 0);
        case KV_OP_LT: return KV_LOGICAL(c < 0);
        case KV_OP_GT: return KV_LOGICAL(c > 0);
        case KV_OP_LE: return KV_LOGICAL(c <= 0);
        default: return KV_LOGICAL(c >= 0);
        }
    }
    double a, b;
    if (uint16_t e = kv_ev_number(ev, left, &a))
        return KV_ERROR(e);
    if (uint16_t e = kv_ev_number(ev, right, &b))
        return KV_ERROR(e);
    switch (node.op) {
    case KV_OP_ADD: return kv_number_result(a + b);
    case KV_OP_SUB: return kv_number_result(a - b);
    case KV_OP_MUL: return kv_number_result(a * b);
    case KV_OP_DIV: return b == 0 ? KV_ERROR(xlerrDiv0) : kv_number_result(a / b);
    // std::pow answers 1 for 0^0, so that case is caught by hand. Others come out as not finite,
    // such as (-8)^0.5 or 0^-1, and kv_number_result makes them #NUM!.
    default: return a == 0 && b == 0 ? KV_ERROR(xlerrNum) : kv_number_result(std::pow(a, b));
    }
}

KV_VALUE eval_union(KV_EVAL *ev, const KV_FORMULA *f, const KV_NODE &node)
{
    KV_VALUE u;
    u.type = KV_REF;
    // Areas are appended in the order written, and a nested union is flattened into the same list.
    // Overlaps stay: (A1:A2,A2) has two areas, and kv_ev_each visits A2 twice.
    for (uint32_t k : node.kids) {
        KV_VALUE v = eval_node(ev, f, k);
        if (v.type == KV_ERR)
            return v;
        if (v.type != KV_REF)
            return KV_ERROR(xlerrValue);
        u.areas.insert(u.areas.end(), v.areas.begin(), v.areas.end());
    }
    return u;
}

// The host reads the cells of a reference argument from its own model, so
// during recalculation the formulas in them are computed before the call.
void compute_referenced(KV_EVAL *ev, const std::vector<KV_VALUE> &args)
{
    // That is 1,048,576 cells, or 64 full columns, shared by all arguments of the call. Cells past
    // the limit are not computed beforehand.
    long budget = KV_MAX_ROWS * 64L; // cells looked at per call: a whole column or two is fine
    for (const KV_VALUE &a : args) {
        if (a.type != KV_REF)
            continue;
        for (const KV_AREA &r : a.areas)
            for (uint32_t row = r.row1; row <= r.row2; row++)
                for (uint32_t col = r.col1; col <= r.col2; col++) {
                    if (--budget < 0 || ev->pass->aborting)
                        return;
                    // Called for its side effect: the value is dropped here, but recalc_cell has
                    // stored it through set_value, where the host will read it.
                    kv_ev_cell(ev, r.sheet, (uint16_t)row, (uint16_t)col);
                }
    }
}

// Functions the host answers: macro-sheet functions, commands and add-in functions.
KV_VALUE call_host(KV_EVAL *ev, const KV_NODE &node, const std::vector<KV_VALUE> &args)
{
    // Tried in turn: a numbered Excel function, an add-in function by name, then, on a macro
    // sheet, a defined name that points to a macro. An add-in function thus wins over a macro of
    // the same name, and what nothing answers is #NAME?.
    const KV_CONTEXT *ctx = ev->ctx;
    if (ev->pass) {
        compute_referenced(ev, args);
        if (ev->pass->aborting)
            return KV_ERROR(KV_CIRCULAR_ERR); // this evaluation is thrown away and done again
    }
    KV_VALUE result;
    if (node.fn == KV_FN_EXCEL) {
        if (!ev->macro || !ctx->call_excel)
            return KV_ERROR(xlerrValue); // commands and macro functions work only on macro sheets
        // The switch is noted in the evaluation state and the call still goes on to the host. With
        // no argument, or one that is not a logical, error_check stays as it was.
        if (node.fn_index == xlfError && !args.empty()) {
            bool on = true;
            if (kv_ev_logical(ev, args[0], &on) == 0)
                ev->error_check = on;
        }
        int rc = ctx->call_excel(ctx->host, node.fn_index, (int)args.size(), args.data(), &result, ev->sheet,
                                 ev->row, ev->col);
        return rc == xlretSuccess ? result : KV_ERROR(xlerrValue);
    }
    if (ctx->call_addin && ctx->call_addin(ctx->host, node.text.c_str(), (int)args.size(), args.data(), &result,
                                           ev->sheet, ev->row, ev->col))
        return result;
    // A name on a macro sheet's cell is a subroutine: run it and take its RETURN value.
    KV_VALUE target;
    if (ev->macro && ctx->find_name && ctx->find_name(ctx->host, ev->sheet, node.text.c_str(), &target) &&
        target.type == KV_REF && ctx->is_macro_sheet && ctx->is_macro_sheet(ctx->host, target.areas[0].sheet)) {
        // The level travels with the nested run as nesting + 1, so a macro that keeps calling
        // itself ends in #VALUE! here before the native stack runs out.
        if (ev->nesting >= KV_MACRO_NESTING)
            return KV_ERROR(xlerrValue);
        KV_MACRO_RESULT sub;
        const KV_AREA &a = target.areas[0];
        // The run starts at the top left cell of the name's first area. If it fails, an error
        // value it left is passed on; any other value is replaced by #VALUE!.
        if (!kv_macro_run_nested(ctx, a.sheet, a.row1, a.col1, ev->nesting + 1, KV_MACRO_MAX_STEPS, &sub))
            return sub.value.type == KV_ERR ? sub.value : KV_ERROR(xlerrValue);
        return sub.value;
    }
    return KV_ERROR(xlerrName);
}

KV_VALUE eval_call(KV_EVAL *ev, const KV_FORMULA *f, const KV_NODE &node)
{
    if (node.fn == KV_FN_BUILTIN) {
        const KV_BUILTIN *fn = kv_builtin(node.fn_index);
        if ((fn->flags & KV_FNF_MACRO) && !ev->macro)
            return KV_ERROR(xlerrValue);
        // During recalculation the cells of the other branch are not computed either, so a circle
        // that runs only through that branch does no harm to the result.
        if (fn->flags & KV_FNF_LAZY) { // IF(test, then, else): only the branch taken is evaluated
            bool test;
            if (uint16_t e = kv_ev_logical(ev, eval_node(ev, f, node.kids[0]), &test))
                return KV_ERROR(e);
            // A branch left out gives the test's logical; a branch left empty gives 0.
            size_t pick = test ? 1 : 2;
            // =IF(FALSE,1) has two kids and pick is 2, so the answer is FALSE; =IF(FALSE,1,) has a
            // third kid, a missing argument, and answers 0.
            if (pick >= node.kids.size())
                return KV_LOGICAL(test);
            if (f->nodes[node.kids[pick]].kind == KV_N_MISSING)
                return KV_NUMBER(0);
            return eval_node(ev, f, node.kids[pick]);
        }
    }
    // Arguments are passed on as they evaluate: references are not read and errors do not stop the
    // call, so each function decides for itself what to do with them.
    std::vector<KV_VALUE> args;
    args.reserve(node.kids.size());
    for (uint32_t k : node.kids)
        args.push_back(eval_node(ev, f, k));
    if (node.fn == KV_FN_BUILTIN)
        return kv_builtin(node.fn_index)->fn(ev, (int)args.size(), args.data());
    return call_host(ev, node, args);
}

KV_VALUE eval_kind(KV_EVAL *ev, const KV_FORMULA *f, const KV_NODE &node)
{
    switch (node.kind) {
    case KV_N_NUM: return KV_NUMBER(node.num);
    case KV_N_STR: return KV_TEXT(node.text);
    case KV_N_BOOL: return KV_LOGICAL(node.num != 0);
    case KV_N_ERR: return KV_ERROR(node.err);
    case KV_N_MISSING: return KV_MISSING_ARG();
    case KV_N_REF: return eval_ref(ev, node.ref);
    case KV_N_NAME: return eval_name(ev, node);
    case KV_N_PAREN: return eval_node(ev, f, node.kids[0]);
    case KV_N_UNION: return eval_union(ev, f, node);
    case KV_N_CALL: return eval_call(ev, f, node);
    case KV_N_ARRAY: {
        KV_VALUE a;
        a.type = KV_ARRAY;
        // An array node keeps its row count in num and its column count in err. For {1,2;3,4} both
        // are 2, and the four kids are the items row by row.
        a.rows = (uint16_t)node.num;
        a.cols = node.err;
        for (uint32_t k : node.kids)
            a.items.push_back(eval_node(ev, f, k));
        return a;
    }
    case KV_N_UNARY: {
        KV_VALUE v = eval_node(ev, f, node.kids[0]);
        double d;
        if (uint16_t e = kv_ev_number(ev, v, &d))
            return KV_ERROR(e);
        // kv_ev_number lets only finite numbers through, and changing the sign keeps them finite,
        // so no range check is needed. A text is read as a number first: -"3" gives -3.
        return KV_NUMBER(node.op == '-' ? -d : d);
    }
    case KV_N_PERCENT: {
        double d;
        if (uint16_t e = kv_ev_number(ev, eval_node(ev, f, node.kids[0]), &d))
            return KV_ERROR(e);
        return KV_NUMBER(d / 100);
    }
    case KV_N_BINARY: {
        KV_VALUE left = eval_node(ev, f, node.kids[0]);
        KV_VALUE right = eval_node(ev, f, node.kids[1]);
        return eval_binary(ev, node, left, right);
    }
    }
    return KV_ERROR(xlerrValue);
}

KV_VALUE eval_node(KV_EVAL *ev, const KV_FORMULA *f, uint32_t index)
{
    // The depth covers nested cells too, because recalc_cell hands the same pass to each new
    // KV_EVAL. The two steps must stay paired on every way out; without a pass nothing is counted.
    if (ev->pass)
        ev->pass->depth++;
    KV_VALUE v = eval_kind(ev, f, f->nodes[index]);
    if (ev->pass)
        ev->pass->depth--;
    return v;
}

bool is_reference_tree(const KV_FORMULA *f, uint32_t index)
{
    // Judged by shape alone, without evaluating: (A1,B2:C3) passes, while a name or a function
    // call fails even if it would yield a reference.
    const KV_NODE &node = f->nodes[index];
    if (node.kind == KV_N_REF)
        return true;
    if (node.kind != KV_N_PAREN && node.kind != KV_N_UNION)
        return false;
    for (uint32_t k : node.kids)
        if (!is_reference_tree(f, k))
            return false;
    return true;
}

bool needs_quotes(const std::string &t)
{
    if (t.empty())
        return false;
    // A leading digit or a character such as a space or a hyphen calls for quotes: 1994 and MY
    // SHEET need them, SALES_94 does not. Bytes from 0x80 up count as letters.
    if (std::isdigit((unsigned char)t[0]))
        return true;
    for (char c : t)
        if (!std::isalnum((unsigned char)c) && c != '_' && c != '.' && (unsigned char)c < 0x80)
            return true;
    return false;
}

} // namespace

// ---- state and helpers ------------------------------------------------------------------------

KV_EVAL kv_eval_init(const KV_CONTEXT *ctx, uint32_t sheet, uint16_t row, uint16_t col)
{
    // The values follow the field order of KV_EVAL, so a field inserted there must be inserted
    // here. The pass starts as null, which means reading stored values; recalc_cell sets it
    // afterwards.
    KV_EVAL ev{ctx, sheet, row, col, false, nullptr, 0, KV_STOP_NONE, KV_VALUE(), -1};
    ev.macro = sheet && ctx->is_macro_sheet && ctx->is_macro_sheet(ctx->host, sheet);
    return ev;
}

KV_VALUE kv_ev_cell(KV_EVAL *ev, uint32_t sheet, uint16_t row, uint16_t col)
{
    const KV_CONTEXT *ctx = ev->ctx;
    KV_CELL cell{KV_VALUE(), nullptr};
    // This read joins the evaluator to the recalculation. Without a pass it gives the value the
    // host holds; within one, a formula not yet computed is computed first through recalc_cell,
    // which may come back here for further cells.
    if (!ctx->get_cell || !ctx->get_cell(ctx->host, sheet, row, col, &cell))
        return KV_ERROR(xlerrRef);
    KV_PASS *pass = ev->pass;
    // Macro sheet cells give their stored value even within a pass, as their formulas run only in
    // a macro run.
    if (!pass || !cell.formula || cell.formula->nodes.empty() ||
        (ctx->is_macro_sheet && ctx->is_macro_sheet(ctx->host, sheet)))
        return cell.value;
    if (pass->aborting)
        return KV_ERROR(KV_CIRCULAR_ERR); // the result is thrown away
    auto found = pass->state.find(cell_key(sheet, row, col));
    // The cell was fetched just above, after set_value stored the new result, so a done cell gives
    // its fresh value. In A1, =A1+1 finds its own running mark and gets the circular error, which
    // then becomes its value.
    if (found != pass->state.end())
        return found->second == KV_CELL_DONE ? cell.value : KV_ERROR(KV_CIRCULAR_ERR);
    // Too deep to go on: the cell is noted and the flag raised. From then on formula reads return
    // at once, the recursion unwinds to recalc_from, and that computes this cell first.
    if (pass->depth > KV_EVAL_DEPTH) {
        pass->aborting = true;
        pass->need = KV_CELLID{sheet, row, col};
        return KV_ERROR(KV_CIRCULAR_ERR);
    }
    return recalc_cell(ctx, pass, sheet, row, col, cell.formula);
}

KV_VALUE kv_ev_scalar(KV_EVAL *ev, const KV_VALUE &v)
{
    if (v.type == KV_ARRAY)
        return v.items.empty() ? KV_ERROR(xlerrValue) : v.items[0];
    if (v.type != KV_REF)
        return v;
    // A union has no single value, even if one of its areas is a single cell.
    if (v.areas.size() != 1)
        return KV_ERROR(xlerrValue);
    const KV_AREA &a = v.areas[0];
    // A single cell is taken wherever the formula stands. A block of several rows and several
    // columns passes none of the three tests and gives #VALUE!.
    if (a.row1 == a.row2 && a.col1 == a.col2)
        return kv_ev_cell(ev, a.sheet, a.row1, a.col1);
    // A row or column area meets the formula's own row or column in one cell.
    if (a.col1 == a.col2 && ev->row >= a.row1 && ev->row <= a.row2)
        return kv_ev_cell(ev, a.sheet, ev->row, a.col1);
    if (a.row1 == a.row2 && ev->col >= a.col1 && ev->col <= a.col2)
        return kv_ev_cell(ev, a.sheet, a.row1, ev->col);
    return KV_ERROR(xlerrValue);
}

int kv_text_number(const std::string &text, double *out)
{
    const char *s = text.c_str();
    while (*s == ' ')
        s++;
    if (!*s)
        return 0;
    char *end;
    // Spaces round the number and one percent sign are allowed: " 12.5% " gives 0.125 and "1E3"
    // gives 1000. Anything left over, as in "12abc", refuses the whole text, and out is then left
    // alone.
    double d = std::strtod(s, &end);
    if (end == s)
        return 0;
    while (*end == ' ')
        end++;
    if (*end == '%') {
        d /= 100;
        end++;
    }
    while (*end == ' ')
        end++;
    if (*end || !std::isfinite(d))
        return 0;
    // strtod reads "inf", "nan" and hexadecimal; a worksheet does not.
    for (const char *p = s; p < end; p++)
        if (std::isalpha((unsigned char)*p) && *p != 'e' && *p != 'E')
            return 0;
    *out = d;
    return 1;
}

uint16_t kv_ev_number(KV_EVAL *ev, const KV_VALUE &v, double *out)
{
    // The result is 0 or an error code, and out is written only on success, so test the code
    // before using the number. kv_ev_text and kv_ev_logical follow the same rule.
    KV_VALUE s = kv_ev_scalar(ev, v);
    switch (s.type) {
    case KV_NUM:
        if (!std::isfinite(s.num))
            return xlerrNum; // a cell can hold what no formula makes (an unread cached value)
        *out = s.num;
        return 0;
    case KV_BOOL: *out = s.logical ? 1 : 0; return 0;
    case KV_BLANK:
    case KV_MISSING: *out = 0; return 0;
    case KV_STR: return kv_text_number(s.text, out) ? 0 : xlerrValue;
    case KV_ERR: return s.err;
    default: return xlerrValue;
    }
}

uint16_t kv_ev_text(KV_EVAL *ev, const KV_VALUE &v, std::string *out)
{
    KV_VALUE s = kv_ev_scalar(ev, v);
    switch (s.type) {
    case KV_STR: *out = s.text; return 0;
    case KV_NUM: *out = kv_number_text(s.num); return 0;
    case KV_BOOL: *out = s.logical ? "TRUE" : "FALSE"; return 0;
    case KV_BLANK:
    case KV_MISSING: out->clear(); return 0;
    case KV_ERR: return s.err;
    default: return xlerrValue;
    }
}

uint16_t kv_ev_logical(KV_EVAL *ev, const KV_VALUE &v, bool *out)
{
    KV_VALUE s = kv_ev_scalar(ev, v);
    switch (s.type) {
    case KV_BOOL: *out = s.logical; return 0;
    case KV_NUM: *out = s.num != 0; return 0;
    case KV_BLANK:
    case KV_MISSING: *out = false; return 0;
    case KV_STR:
        // Only these two words count, in either case. The text "1" gives #VALUE!, although the
        // number 1 is true.
        if (strcasecmp(s.text.c_str(), "TRUE") == 0 || strcasecmp(s.text.c_str(), "FALSE") == 0) {
            *out = strcasecmp(s.text.c_str(), "TRUE") == 0;
            return 0;
        }
        return xlerrValue;
    case KV_ERR: return s.err;
    default: return xlerrValue;
    }
}

uint16_t kv_ev_each(KV_EVAL *ev, const KV_VALUE &arg,
                    const std::function<uint16_t(const KV_VALUE &v, bool direct)> &fn)
{
    // The direct flag tells fn where a value came from: false for array items and referenced
    // cells, true for a value given as the argument itself. SUM needs this, as it reads a direct
    // text as a number but takes only numbers from a reference.
    if (arg.type == KV_ARRAY) {
        for (const KV_VALUE &item : arg.items)
            if (uint16_t r = fn(item, false))
                return r;
        return 0;
    }
    if (arg.type != KV_REF)
        return fn(arg, true);
    // Cells are visited area by area and row by row, blanks included, and the first nonzero code
    // from fn ends the walk. The counters are wider than the 16-bit bounds, so the loop ends even
    // when a bound is 65535.
    for (const KV_AREA &a : arg.areas)
        for (uint32_t r = a.row1; r <= a.row2; r++)
            for (uint32_t c = a.col1; c <= a.col2; c++)
                if (uint16_t e = fn(kv_ev_cell(ev, a.sheet, (uint16_t)r, (uint16_t)c), false))
                    return e;
    return 0;
}

KV_VALUE kv_number_result(double v)
{
    // Overflow ends here: 1E308 * 10 is infinite and becomes #NUM!.
    return std::isfinite(v) ? KV_NUMBER(v) : KV_ERROR(xlerrNum);
}

std::string kv_number_text(double value)
{
    if (value == 0)
        return "0"; // also for -0
    char buf[40];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written 0.3. From 1E+15 up,
    // and below 0.0001, this format switches to an exponent.
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string t = buf;
    size_t e = t.find('E');
    if (e != std::string::npos) { // "1.5E+020" style exponents: drop leading zeros of the exponent
        std::string mant = t.substr(0, e), ex = t.substr(e + 1);
        char sign = ex[0] == '-' ? '-' : '+';
        size_t i = (ex[0] == '-' || ex[0] == '+') ? 1 : 0;
        while (i + 1 < ex.size() && ex[i] == '0')
            i++;
        // The exponent keeps at least two digits: +020 becomes E+20, while -05 is stripped to 5
        // and padded again to E-05.
        t = mant + "E" + sign + (ex.size() - i < 2 ? "0" : "") + ex.substr(i);
    }
    return t;
}

// ---- entry points ----------------------------------------------------------------------------

KV_VALUE kv_formula_eval(const KV_CONTEXT *ctx, const KV_FORMULA *formula, uint32_t sheet, uint16_t row,
                         uint16_t col)
{
    if (!ctx || !formula || formula->nodes.empty())
        return KV_ERROR(xlerrValue);
    KV_EVAL ev = kv_eval_init(ctx, sheet, row, col);
    return eval_node(&ev, formula, (uint32_t)formula->nodes.size() - 1);
}

// The macro runner evaluates through the same state so RETURN, HALT and GOTO reach it.
KV_VALUE kv_eval_in(KV_EVAL *ev, const KV_FORMULA *formula)
{
    // The formula must hold at least one node, as this way in does not check it.
    return eval_node(ev, formula, (uint32_t)formula->nodes.size() - 1);
}

KV_VALUE kv_eval_text(const KV_CONTEXT *ctx, const char *text, uint32_t sheet, uint16_t row, uint16_t col,
                      std::string *error)
{
    KV_FORMULA *f = kv_formula_parse(text, ctx->style, row, col, error);
    if (!f)
        return KV_ERROR(xlerrName);
    // The value owns its text, areas and items, so it outlives the tree freed on the next line.
    KV_VALUE v = kv_formula_eval(ctx, f, sheet, row, col);
    kv_formula_free(f);
    return v;
}

KV_VALUE kv_value_of(const KV_CONTEXT *ctx, const KV_VALUE &value)
{
    if (value.type == KV_MISSING)
        return KV_VALUE();
    if (value.type == KV_ARRAY)
        return value.items.empty() ? KV_ERROR(xlerrValue) : value.items[0];
    if (value.type != KV_REF)
        return value;
    if (value.areas.empty())
        return KV_ERROR(xlerrRef);
    // Unlike kv_ev_scalar, this takes the top left cell of the first area, whatever the size or
    // number of areas. With no pass set, the stored value is read and nothing is computed.
    const KV_AREA &a = value.areas[0];
    KV_EVAL ev = kv_eval_init(ctx, a.sheet, a.row1, a.col1);
    return kv_ev_cell(&ev, a.sheet, a.row1, a.col1);
}

int kv_recalc_sheets(const KV_CONTEXT *ctx, const uint32_t *sheets, int count)
{
    if (!ctx || !ctx->get_cell || !ctx->set_value || !ctx->formula_cells || (!sheets && count > 0))
        return 0;
    // One pass serves all the sheets, so a formula computed early because another sheet needed it
    // is not computed again when its own sheet comes up. The count returned can include cells of
    // sheets outside the list that were needed on the way.
    KV_PASS pass{{}, 0, false, KV_CELLID{0, 0, 0}, 0};
    for (int i = 0; i < count; i++) {
        if (ctx->is_macro_sheet && ctx->is_macro_sheet(ctx->host, sheets[i]))
            continue;
        std::vector<KV_CELLPOS> cells;
        if (!ctx->formula_cells(ctx->host, sheets[i], &cells))
            continue;
        for (const KV_CELLPOS &pos : cells)
            recalc_from(ctx, &pass, KV_CELLID{sheets[i], pos.row, pos.col});
    }
    return pass.computed;
}

int kv_recalc_sheet(const KV_CONTEXT *ctx, uint32_t sheet) { return kv_recalc_sheets(ctx, &sheet, 1); }

int kv_parse_reference(const KV_CONTEXT *ctx, const char *text, bool r1c1, uint32_t sheet, uint16_t row,
                       uint16_t col, KV_VALUE *out)
{
    if (!ctx || !text || !out)
        return 0;
    KV_STYLE style = ctx->style;
    style.r1c1 = r1c1;
    KV_FORMULA *f = kv_formula_parse(text, style, row, col, nullptr);
    if (!f) { // a union is written without its parentheses in a reference text
        // The equals sign has to go before the parentheses are added: =A1,C3 is tried again as
        // (A1,C3).
        std::string t = text[0] == '=' ? text + 1 : text;
        f = kv_formula_parse(("(" + t + ")").c_str(), style, row, col, nullptr);
    }
    if (!f)
        return 0;
    int ok = 0;
    // Checked before evaluating, so that no function or macro is run by a text that should only
    // name cells. Evaluation can still end in an error, for example for an unknown sheet, and that
    // counts as failure.
    if (is_reference_tree(f, (uint32_t)f->nodes.size() - 1)) {
        KV_VALUE v = kv_formula_eval(ctx, f, sheet, row, col);
        if (v.type == KV_REF) {
            *out = std::move(v);
            ok = 1;
        }
    }
    kv_formula_free(f);
    return ok;
}

int kv_reference_text(const KV_CONTEXT *ctx, const KV_AREA &area, bool r1c1, bool with_sheet, std::string *out)
{
    if (!ctx || !out || area.row2 >= KV_MAX_ROWS || area.col2 >= KV_MAX_COLS || area.row1 > area.row2 ||
        area.col1 > area.col2)
        return 0;
    std::string t;
    if (with_sheet) {
        std::string book, name;
        if (!ctx->sheet_name || !ctx->sheet_name(ctx->host, area.sheet, &book, &name))
            return 0;
        // With both parts the prefix is [BOOK.XLS]SHEET; with only one, that part stands alone,
        // without brackets.
        std::string prefix = name.empty() ? book : book.empty() ? name : "[" + book + "]" + name;
        if (needs_quotes(book) || needs_quotes(name)) {
            // The quotes enclose book and sheet together, and a quote inside is doubled: sheet
            // BOB'S in BOOK.XLS gives '[BOOK.XLS]BOB''S'!.
            std::string q = "'";
            for (char c : prefix) {
                q += c;
                if (c == '\'')
                    q += '\'';
            }
            prefix = q + "'";
        }
        t = prefix + "!";
    }
    // Both forms are absolute and count from 1: row 0, column 1 is written $B$1 or R1C2, with the
    // row and column letters taken from the style.
    auto cell = [&](uint16_t r, uint16_t c) {
        if (r1c1)
            return std::string(1, ctx->style.row_letter) + std::to_string(r + 1) + ctx->style.col_letter +
                   std::to_string(c + 1);
        return "$" + kv_column_letters(c) + "$" + std::to_string(r + 1);
    };
    t += cell(area.row1, area.col1);
    if (area.row1 != area.row2 || area.col1 != area.col2)
        t += ":" + cell(area.row2, area.col2);
    *out = t;
    return 1;
}

KV_VALUE kv_call_builtin(const KV_CONTEXT *ctx, const char *name, int count, const KV_VALUE *args, uint32_t sheet,
                         uint16_t row, uint16_t col)
{
    int b = name ? kv_find_builtin(name) : -1;
    if (!ctx || b < 0)
        return KV_ERROR(xlerrName);
    const KV_BUILTIN *fn = kv_builtin(b);
    // Functions marked for macro sheets are refused here even when the sheet given is one. The
    // arguments are values already, so the lazy flag plays no part and the table's function is
    // called directly.
    if (count < fn->min_args || count > fn->max_args || (fn->flags & KV_FNF_MACRO) ||
        (count > 0 && !args))
        return KV_ERROR(xlerrValue);
    KV_EVAL ev = kv_eval_init(ctx, sheet, row, col);
    return fn->fn(&ev, count, args);
}
