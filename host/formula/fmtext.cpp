// fmtext — formula trees back into text, in either reference form, and the
// translation of formula texts between the A1 and R1C1 forms.
#include "host/formula/formula.h"

#include "host/formula/tree.h"

#include <string>

namespace {

// ---- printing ------------------------------------------------------------------

struct PRINTER {
    // Both pointers are borrowed: the tree and the style must outlive the printer, which releases
    // neither.
    const KV_FORMULA *f;
    const KV_STYLE *style;
    // Zero-based cell the text is written for. Relative parts are stored as offsets from it, so in
    // A1 form one tree gives different text for different cells.
    uint16_t row, col;
    std::string out;
};

// Adds the cell's position to the relative parts only. The sum is signed 32-bit, so an offset
// leading above or left of the sheet shows as negative: offset -3 at row 1 gives -2, and the
// answer is false.
bool part_position(const KV_REFPART &part, uint16_t row, uint16_t col, int32_t *r, int32_t *c)
{
    *r = part.row_abs ? part.row : part.row + row;
    *c = part.col_abs ? part.col : part.col + col;
    return *r >= 0 && *r < KV_MAX_ROWS && *c >= 0 && *c < KV_MAX_COLS;
}

// Absolute values are stored from 0 and printed from 1, so 4 with letter R gives "R5". Offsets
// print unchanged, as in "R[-2]", and an offset of 0 leaves the letter alone.
void print_coord(std::string &out, char letter, int32_t value, bool absolute)
{
    out += letter;
    if (absolute)
        out += std::to_string(value + 1);
    else if (value != 0)
        out += "[" + std::to_string(value) + "]";
}

bool print_part(PRINTER &pr, const KV_REFPART &part)
{
    // R1C1 text carries the offset itself, so the sheet's edges do not matter and this branch
    // cannot fail.
    if (pr.style->r1c1) {
        print_coord(pr.out, pr.style->row_letter, part.row, part.row_abs);
        print_coord(pr.out, pr.style->col_letter, part.col, part.col_abs);
        return true;
    }
    int32_t r, c;
    if (!part_position(part, pr.row, pr.col, &r, &c))
        return false;
    if (part.col_abs)
        pr.out += '$';
    pr.out += kv_column_letters((uint16_t)c);
    if (part.row_abs)
        pr.out += '$';
    pr.out += std::to_string(r + 1);
    return true;
}

// Prints one end of a whole-row or whole-column reference; only the coordinate chosen by cols is
// read from the part.
bool print_line(PRINTER &pr, const KV_REFPART &part, bool cols)
{
    int32_t v = cols ? part.col : part.row;
    bool absolute = cols ? part.col_abs : part.row_abs;
    if (pr.style->r1c1) {
        print_coord(pr.out, cols ? pr.style->col_letter : pr.style->row_letter, v, absolute);
        return true;
    }
    // A relative column offset of 2 in a formula at column 1 gives 3, printed as "D".
    int32_t at = absolute ? v : v + (cols ? pr.col : pr.row);
    if (at < 0 || at >= (cols ? KV_MAX_COLS : KV_MAX_ROWS))
        return false;
    if (absolute)
        pr.out += '$';
    pr.out += cols ? kv_column_letters((uint16_t)at) : std::to_string(at + 1);
    return true;
}

bool print_whole(PRINTER &pr, const KV_REFNODE &ref)
{
    bool cols = ref.whole == KV_WHOLE_COLS;
    if (!print_line(pr, ref.first, cols))
        return false;
    // The A1 form always writes both ends ("A:A"); R1C1 writes one for a single line ("C1").
    bool single = cols ? (ref.first.col == ref.last.col && ref.first.col_abs == ref.last.col_abs)
                       : (ref.first.row == ref.last.row && ref.first.row_abs == ref.last.row_abs);
    if (single && pr.style->r1c1)
        return true;
    pr.out += ':';
    // If this end is off the sheet, the first end and the colon are already written; print_node
    // cuts them off again.
    return print_line(pr, ref.last, cols);
}

void print_prefix(PRINTER &pr, const KV_REFNODE &ref)
{
    if (ref.prefix == KV_PREFIX_ACTIVE) {
        pr.out += '!';
        return;
    }
    if (ref.prefix != KV_PREFIX_SHEET)
        return;
    // With a book the text becomes "[Book]Sheet", and any quotes below go around the whole of it,
    // not the sheet name alone.
    std::string t = ref.book.empty() ? ref.sheet : "[" + ref.book + "]" + ref.sheet;
    if (ref.quoted) {
        pr.out += '\'';
        // An apostrophe inside the quotes is doubled, so Bob's prints as 'Bob''s'! and the name
        // does not end early.
        for (char c : t) {
            pr.out += c;
            if (c == '\'')
                pr.out += '\'';
        }
        pr.out += '\'';
    } else {
        pr.out += t;
    }
    pr.out += '!';
}

void print_node(PRINTER &pr, uint32_t index);

void print_list(PRINTER &pr, const KV_NODE &node)
{
    for (size_t i = 0; i < node.kids.size(); i++) {
        if (i)
            pr.out += pr.style->list_sep;
        print_node(pr, node.kids[i]);
    }
}

// Appends the subtree at index to pr.out, operands by recursion. No parentheses are added for
// operator precedence: grouping appears only where the tree holds a KV_N_PAREN or KV_N_UNION node,
// so a tree changed elsewhere must carry its own.
void print_node(PRINTER &pr, uint32_t index)
{
    const KV_NODE &node = pr.f->nodes[index];
    switch (node.kind) {
    case KV_N_NUM: {
        std::string t = kv_number_text(node.num);
        // The decimal sign changes only when the list separator is not a comma; with ';' and a
        // decimal comma 1.5 prints as "1,5". With a comma between arguments the point stays, or
        // one number would read as two.
        if (pr.style->list_sep != ',')
            for (char &c : t)
                if (c == '.')
                    c = pr.style->decimal_sep;
        pr.out += t;
        break;
    }
    case KV_N_STR:
        pr.out += '"';
        for (char c : node.text) {
            pr.out += c;
            if (c == '"')
                pr.out += '"';
        }
        pr.out += '"';
        break;
    case KV_N_BOOL: pr.out += node.num != 0 ? "TRUE" : "FALSE"; break;
    case KV_N_ERR: pr.out += kv_error_text(node.err); break;
    // An omitted argument prints nothing; the separators from print_list keep its place, as in
    // "F(1,,2)".
    case KV_N_MISSING: break;
    case KV_N_REF: {
        // Remembers where the reference starts, so that a failure halfway removes everything
        // written for it, sheet prefix included, before "#REF!" goes in.
        size_t mark = pr.out.size();
        print_prefix(pr, node.ref);
        if (node.ref.whole != KV_WHOLE_NONE) {
            if (!print_whole(pr, node.ref)) {
                pr.out.resize(mark);
                pr.out += "#REF!";
            }
            break;
        }
        bool ok = print_part(pr, node.ref.first);
        if (ok && node.ref.area) {
            pr.out += ':';
            ok = print_part(pr, node.ref.last);
        }
        if (!ok) { // a relative reference moved off the sheet
            pr.out.resize(mark);
            pr.out += "#REF!";
        }
        break;
    }
    case KV_N_NAME:
        print_prefix(pr, node.ref);
        pr.out += node.text;
        break;
    case KV_N_UNARY:
        // The operator code of a unary node is its printed character.
        pr.out += (char)node.op;
        print_node(pr, node.kids[0]);
        break;
    case KV_N_PERCENT:
        print_node(pr, node.kids[0]);
        pr.out += '%';
        break;
    case KV_N_BINARY: {
        print_node(pr, node.kids[0]);
        // Two-character operators have codes of their own; the remaining codes are the character
        // itself.
        switch (node.op) {
        case KV_OP_LE: pr.out += "<="; break;
        case KV_OP_GE: pr.out += ">="; break;
        case KV_OP_NE: pr.out += "<>"; break;
        default: pr.out += (char)node.op; break;
        }
        print_node(pr, node.kids[1]);
        break;
    }
    case KV_N_PAREN:
    case KV_N_UNION:
        pr.out += '(';
        print_list(pr, node);
        pr.out += ')';
        break;
    case KV_N_ARRAY:
        pr.out += '{';
        for (size_t i = 0; i < node.kids.size(); i++) {
            // For an array node err holds the number of items per row, not an error: four items
            // with err 2 print as {1,2;3,4}. With 0 everything stays in one row, and the test also
            // avoids a division by zero.
            if (i)
                pr.out += (node.err && i % node.err == 0) ? ';' : ',';
            print_node(pr, node.kids[i]);
        }
        pr.out += '}';
        break;
    case KV_N_CALL:
        // The prefix of newer functions is written in lower case, as files carry it.
        pr.out += node.text.compare(0, 6, "_XLFN.") == 0 ? "_xlfn." + node.text.substr(6) : node.text;
        pr.out += '(';
        print_list(pr, node);
        pr.out += ')';
        break;
    }
}

// Parses in one form and prints in the other, both for the same cell. Returns 1 on success; on a
// parse failure it returns 0 and leaves out empty.
int translate(const char *text, const KV_STYLE &style, bool to_r1c1, uint16_t row, uint16_t col, std::string *out,
              std::string *error)
{
    out->clear();
    // The two copies differ only in the reference form, so separators and letters stay as the
    // caller's style has them.
    KV_STYLE from = style, to = style;
    from.r1c1 = !to_r1c1;
    to.r1c1 = to_r1c1;
    KV_FORMULA *f = kv_formula_parse(text, from, row, col, error);
    if (!f)
        return 0;
    *out = kv_formula_text(f, to, row, col);
    // The parsed tree belongs to this function and is released once its text has been taken.
    kv_formula_free(f);
    return 1;
}

} // namespace

std::string kv_formula_text(const KV_FORMULA *formula, const KV_STYLE &style, uint16_t row, uint16_t col)
{
    if (!formula || formula->nodes.empty())
        return std::string();
    PRINTER pr{formula, &style, row, col, "="};
    // The root is the last node of the list, so code that builds or edits a tree must keep it
    // there.
    print_node(pr, (uint32_t)formula->nodes.size() - 1);
    return pr.out;
}

int kv_formula_to_r1c1(const char *a1_text, const KV_STYLE &style, uint16_t row, uint16_t col, std::string *out,
                       std::string *error)
{
    return translate(a1_text, style, true, row, col, out, error);
}

int kv_formula_to_a1(const char *r1c1_text, const KV_STYLE &style, uint16_t row, uint16_t col, std::string *out,
                     std::string *error)
{
    return translate(r1c1_text, style, false, row, col, out, error);
}

std::string kv_column_letters(uint16_t col)
{
    std::string t;
    // Letters have no zero digit, hence the c - 1 in both steps. Column 26 gives c = 27: digit 0
    // is "A", then c = 1 gives another "A", so "AA"; column 25 ends after one step as "Z".
    int c = col + 1;
    while (c > 0) {
        int d = (c - 1) % 26;
        t.insert(t.begin(), (char)('A' + d));
        c = (c - 1) / 26;
    }
    return t;
}

