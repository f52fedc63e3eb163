// formula — the parser: formula text into the tree of tree.h, with the
// reference forms, separators and limits of the style it is read in.
#include "host/formula/formula.h"

#include "host/formula/functions.h"
#include "host/formula/tree.h"
#include "platform/xlcall/xlcall.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Every parsing function shares this one state. Those returning long give the index of the node
// they added to f->nodes, or -1 after fail(). Those returning bool are trials: false means "not
// this form", with the position unchanged and no error recorded, so the caller can try the next
// form.
struct PARSER {
    const char *s;       // the text
    size_t n;            // its length
    size_t p;            // read position
    const KV_STYLE *style;
    char dec;            // decimal separator of number literals
    uint16_t row, col;   // the formula's cell
    // Raised by parse_paren, parse_call and parse_unary, the places where the grammar recurses,
    // and checked against KV_MAX_DEPTH to bound the C++ stack. A failing path may leave it raised,
    // which is harmless because a failure ends the whole parse.
    int depth;           // current nesting of parentheses, calls and signs
    std::string err;     // first reason for failure
    // Owned by the parse until kv_formula_parse returns it; on failure it is deleted there.
    KV_FORMULA *f;
};

struct ERRNAME {
    const char *text;
    uint16_t err;
};
// Read in both directions: parse_error_literal goes from text to code, kv_error_text from code to
// text. No text is a prefix of another, so the order of the entries does not affect matching.
const ERRNAME ERROR_TEXTS[] = {
    {"#NULL!", xlerrNull}, {"#DIV/0!", xlerrDiv0}, {"#VALUE!", xlerrValue}, {"#REF!", xlerrRef},
    {"#NAME?", xlerrName}, {"#NUM!", xlerrNum},    {"#N/A", xlerrNA},
};

// Bytes from 0x80 up count as letters, so names outside ASCII are accepted byte by byte. The
// parameter is unsigned because isalpha is undefined for negative char values.
bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '\\' || c >= 0x80; }
bool is_name_char(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '.' || c == '?' || c == '\\' || c >= 0x80;
}

// Gives '\0' beyond the end, so callers can compare the next characters without a bounds check.
// The text comes from strlen and holds no '\0' of its own.
char peek(const PARSER &ps, size_t ahead = 0) { return ps.p + ahead < ps.n ? ps.s[ps.p + ahead] : '\0'; }
void skip_spaces(PARSER &ps)
{
    while (ps.p < ps.n && (ps.s[ps.p] == ' ' || ps.s[ps.p] == '\t' || ps.s[ps.p] == '\n' || ps.s[ps.p] == '\r'))
        ps.p++;
}

// Keeps only the first reason, which is the one nearest the trouble; later calls while unwinding
// do not replace it. The -1 lets callers write "return fail(...)".
long fail(PARSER &ps, const std::string &why)
{
    if (ps.err.empty())
        ps.err = why;
    return -1;
}

KV_NODE make_node(KV_NODE_KIND kind)
{
    KV_NODE node;
    node.kind = kind;
    return node;
}

// Nodes are named by index, not by pointer, because push_back may move the vector's storage.
// Children are added before their parent, so the root ends up last.
long add(PARSER &ps, KV_NODE &&node)
{
    ps.f->nodes.push_back(std::move(node));
    return (long)ps.f->nodes.size() - 1;
}

std::string upper(std::string t)
{
    for (char &c : t)
        c = (char)std::toupper((unsigned char)c);
    return t;
}

// Converts an absolute 0-based position or a written offset into the stored
// part: absolute parts keep the position, relative ones the offset from the cell.
bool a1_part(const std::string &tok, uint16_t row, uint16_t col, KV_REFPART *out)
{
    // The whole token must be used up. For a formula in B3 (row 2, col 1), "$C5" gives col 2
    // absolute and row 5 - 1 - 2 = 2 relative. The two flags in out may already be written when
    // the result is false.
    size_t i = 0, n = tok.size();
    out->col_abs = i < n && tok[i] == '$';
    if (out->col_abs)
        i++;
    size_t letters = i;
    int c = 0;
    // Letters are digits in base 26 without a zero: "AA" is 1 * 26 + 1 = 27. A third letter is
    // read only so that the test below can refuse it.
    while (i < n && std::isalpha((unsigned char)tok[i]) && i - letters < 3) {
        c = c * 26 + (std::toupper((unsigned char)tok[i]) - 'A' + 1);
        i++;
    }
    if (i == letters || i - letters > 2 || c > KV_MAX_COLS)
        return false;
    out->row_abs = i < n && tok[i] == '$';
    if (out->row_abs)
        i++;
    size_t digits = i;
    long r = 0;
    // Stopping once r passes KV_MAX_ROWS keeps a long run of digits from overflowing; such a token
    // then fails the range test.
    while (i < n && std::isdigit((unsigned char)tok[i]) && r <= KV_MAX_ROWS) {
        r = r * 10 + (tok[i] - '0');
        i++;
    }
    if (i == digits || i != n || r < 1 || r > KV_MAX_ROWS)
        return false;
    // Written rows and columns count from 1, stored ones from 0. A relative part may become
    // negative, when it points above or left of the formula's cell.
    out->row = out->row_abs ? (int32_t)(r - 1) : (int32_t)(r - 1 - row);
    out->col = out->col_abs ? c - 1 : c - 1 - col;
    return true;
}

// One coordinate of the R1C1 form at the read position: "R5", "R[-2]", "R".
bool r1c1_coord(PARSER &ps, size_t *at, char letter, int limit, int32_t *value, bool *absolute)
{
    // Works on a copy of *at and stores it back only on success. "R5" gives 4 absolute, "R[-2]"
    // gives -2 relative, and a bare "R" gives 0 relative, the formula's own row.
    size_t i = *at;
    if (i >= ps.n || std::toupper((unsigned char)ps.s[i]) != std::toupper((unsigned char)letter))
        return false;
    i++;
    if (i < ps.n && ps.s[i] == '[') {
        i++;
        bool neg = false;
        if (i < ps.n && (ps.s[i] == '-' || ps.s[i] == '+'))
            neg = ps.s[i++] == '-';
        size_t digits = i;
        long v = 0;
        // The bound on v prevents overflow; with too many digits the loop stops early and the "]"
        // or range test fails.
        while (i < ps.n && std::isdigit((unsigned char)ps.s[i]) && v <= limit)
            v = v * 10 + (ps.s[i++] - '0');
        // An offset as large as the sheet could not join two cells on it, so it must stay below
        // limit in either direction.
        if (i == digits || i >= ps.n || ps.s[i] != ']' || v >= limit)
            return false;
        i++;
        *value = (int32_t)(neg ? -v : v);
        *absolute = false;
    } else if (i < ps.n && std::isdigit((unsigned char)ps.s[i])) {
        long v = 0;
        while (i < ps.n && std::isdigit((unsigned char)ps.s[i]) && v <= limit)
            v = v * 10 + (ps.s[i++] - '0');
        if (v < 1 || v > limit)
            return false;
        *value = (int32_t)(v - 1);
        *absolute = true;
    } else {
        *value = 0;
        *absolute = false;
    }
    *at = i;
    return true;
}

// A whole R1C1 cell reference at the read position; it must not run on into a name.
bool r1c1_part(PARSER &ps, KV_REFPART *out)
{
    // Collects into locals, so that neither *out nor the read position changes when the second
    // coordinate or the check after it fails.
    size_t i = ps.p;
    KV_REFPART part{};
    if (!r1c1_coord(ps, &i, ps.style->row_letter, KV_MAX_ROWS, &part.row, &part.row_abs))
        return false;
    if (!r1c1_coord(ps, &i, ps.style->col_letter, KV_MAX_COLS, &part.col, &part.col_abs))
        return false;
    // With more name characters this is a longer name, with "(" a function call and with "!" a
    // sheet name; those belong to later steps of parse_primary.
    if (i < ps.n && (is_name_char((unsigned char)ps.s[i]) || ps.s[i] == '(' || ps.s[i] == '!' || ps.s[i] == '['))
        return false;
    *out = part;
    ps.p = i;
    return true;
}

// A run of name characters and "$" at the read position.
std::string scan_token(PARSER &ps)
{
    // Takes "$" as well, so "$A$1" comes back as one token. Nothing is validated and the result
    // may be empty; callers use a1_part or valid_name for that.
    size_t start = ps.p;
    while (ps.p < ps.n && (is_name_char((unsigned char)ps.s[ps.p]) || ps.s[ps.p] == '$'))
        ps.p++;
    return std::string(ps.s + start, ps.p - start);
}

// One cell reference (no prefix) in the parser's form, or false with the position unchanged.
bool parse_cell(PARSER &ps, KV_REFPART *out)
{
    if (ps.style->r1c1)
        return r1c1_part(ps, out);
    size_t start = ps.p;
    std::string tok = scan_token(ps);
    // The look at the next character keeps a sheet or function whose name has the shape of a cell
    // from being taken as one: in "Q1!B2" the Q1 is a sheet.
    if (!tok.empty() && peek(ps) != '(' && peek(ps) != '!' && a1_part(tok, ps.row, ps.col, out))
        return true;
    ps.p = start;
    return false;
}

long parse_expr(PARSER &ps);

// Says whether the character at i leaves a reference complete. ":" counts as a continuation, so a
// whole row or column is not cut off in the middle of a longer range.
bool ends_reference(const PARSER &ps, size_t i)
{
    return i >= ps.n || !(is_name_char((unsigned char)ps.s[i]) || ps.s[i] == '(' || ps.s[i] == '!' ||
                          ps.s[i] == '[' || ps.s[i] == '$' || ps.s[i] == ':');
}

// One end of "B:D" or "2:5": "$"? then letters (columns) or digits (rows).
bool a1_line(const PARSER &ps, size_t *at, bool cols, int32_t *value, bool *absolute)
{
    // Gives a 0-based position even for a relative end; parse_whole subtracts the formula's cell
    // afterwards. "D" gives 3. *at moves only on success, but *absolute is always written.
    size_t i = *at;
    *absolute = i < ps.n && ps.s[i] == '$';
    if (*absolute)
        i++;
    size_t start = i;
    long v = 0;
    // The cap of six characters keeps v small. Characters beyond it stay unread and make the
    // caller's test for ":" or for the end of the reference fail.
    while (i < ps.n && i - start < 6 && (cols ? std::isalpha((unsigned char)ps.s[i]) : std::isdigit((unsigned char)ps.s[i]))) {
        v = cols ? v * 26 + (std::toupper((unsigned char)ps.s[i]) - 'A' + 1) : v * 10 + (ps.s[i] - '0');
        i++;
    }
    if (i == start || (cols && i - start > 2) || v < 1 || v > (cols ? KV_MAX_COLS : KV_MAX_ROWS))
        return false;
    *value = (int32_t)(v - 1);
    *at = i;
    return true;
}

// Fills in the direction the text leaves out, after parse_whole has set the other one. "B:D" keeps
// its columns and gets rows 0 to KV_MAX_ROWS - 1.
void whole_parts(KV_REFNODE *ref, bool cols)
{
    // The parts across the line span the sheet, absolutely.
    if (cols) {
        ref->first.row = 0;
        ref->last.row = KV_MAX_ROWS - 1;
        ref->first.row_abs = ref->last.row_abs = true;
    } else {
        ref->first.col = 0;
        ref->last.col = KV_MAX_COLS - 1;
        ref->first.col_abs = ref->last.col_abs = true;
    }
    ref->whole = cols ? KV_WHOLE_COLS : KV_WHOLE_ROWS;
}

// Whole rows or columns: "B:D", "$2:$5" in the A1 form; "R2", "C3:C5", "R[1]" in R1C1.
bool parse_whole(PARSER &ps, KV_REFNODE *ref)
{
    // Tries rows, then columns. Each pass starts again from ps.p with empty parts, and a
    // "continue" abandons that reading without touching ref or the position.
    for (int kind = 0; kind < 2; kind++) {
        bool cols = kind == 1;
        size_t i = ps.p;
        KV_REFPART a{}, b{};
        int32_t *va = cols ? &a.col : &a.row, *vb = cols ? &b.col : &b.row;
        bool *aa = cols ? &a.col_abs : &a.row_abs, *ab = cols ? &b.col_abs : &b.row_abs;
        bool area = false;
        if (ps.style->r1c1) {
            char letter = cols ? ps.style->col_letter : ps.style->row_letter;
            int limit = cols ? KV_MAX_COLS : KV_MAX_ROWS;
            // "C" alone is the formula's own column, as "R" is its row.
            auto numbered = [&](size_t k) {
                // The letter must stand alone or lead into a number, a bracket or ":". That keeps
                // names starting with the same letter, and cells such as "RC", from being read as
                // a whole row.
                return k < ps.n && std::toupper((unsigned char)ps.s[k]) == std::toupper((unsigned char)letter) &&
                       (k + 1 >= ps.n || std::isdigit((unsigned char)ps.s[k + 1]) || ps.s[k + 1] == '[' ||
                        ends_reference(ps, k + 1) || ps.s[k + 1] == ':');
            };
            if (!numbered(i) || !r1c1_coord(ps, &i, letter, limit, va, aa))
                continue;
            *vb = *va;
            *ab = *aa;
            // Without ":" the line is both first and last, as copied above, and area stays false.
            if (i < ps.n && ps.s[i] == ':') {
                size_t j = i + 1;
                if (!numbered(j) || !r1c1_coord(ps, &j, letter, limit, vb, ab))
                    continue;
                i = j;
                area = true;
            }
        } else {
            // The A1 form always needs the ":", since "B" alone is a name and "2" alone a number.
            if (!a1_line(ps, &i, cols, va, aa) || i >= ps.n || ps.s[i] != ':')
                continue;
            i++;
            if (!a1_line(ps, &i, cols, vb, ab))
                continue;
            // Turns relative positions into offsets from the formula's cell: in column C (2),
            // "B:D" becomes -1 and 1. The R1C1 branch needs no such step, because r1c1_coord
            // already gives offsets.
            int32_t here = cols ? ps.col : ps.row;
            if (!*aa)
                *va -= here;
            if (!*ab)
                *vb -= here;
            area = true;
        }
        if (!ends_reference(ps, i))
            continue;
        // Only the coordinates, area and whole are set here; a book, sheet or prefix that the
        // caller stored in ref must survive.
        ref->first = a;
        ref->last = b;
        ref->area = area;
        whole_parts(ref, cols);
        ps.p = i;
        return true;
    }
    return false;
}

// A reference after its first cell: an optional ":" and second cell.
long finish_ref(PARSER &ps, KV_REFNODE &&ref)
{
    // A single cell has last equal to first, so both ends are set whether or not ":" follows. Ends
    // are kept in the order written: "B2:A1" is not turned round.
    ref.last = ref.first;
    if (peek(ps) == ':') {
        ps.p++;
        if (!parse_cell(ps, &ref.last))
            return fail(ps, "a reference is expected after \":\"");
        ref.area = true;
    }
    KV_NODE node = make_node(KV_N_REF);
    node.ref = std::move(ref);
    return add(ps, std::move(node));
}

// Needed after scan_token, which also accepts "$", a leading digit and an empty run; none of these
// make a name.
bool valid_name(const std::string &t)
{
    if (t.empty() || !is_name_start((unsigned char)t[0]))
        return false;
    for (char c : t)
        if (!is_name_char((unsigned char)c))
            return false;
    return true;
}

// The counterpart of finish_ref for parse_whole, which has already read both ends, so no ":" is
// looked for.
long whole_ref(PARSER &ps, KV_REFNODE &&ref)
{
    KV_NODE node = make_node(KV_N_REF);
    node.ref = std::move(ref);
    return add(ps, std::move(node));
}

// What follows "Sheet!": a cell, an area, whole rows or columns, or a name on that sheet.
long parse_after_prefix(PARSER &ps, KV_REFNODE &&ref)
{
    // Whole lines come first, then cells, then names, because "B" in "Sheet1!B:D" would also pass
    // as a name. Failed trials leave ref's prefix intact for the next one.
    if (parse_whole(ps, &ref))
        return whole_ref(ps, std::move(ref));
    if (parse_cell(ps, &ref.first))
        return finish_ref(ps, std::move(ref));
    size_t start = ps.p;
    std::string tok = scan_token(ps);
    // A call is refused after a prefix; only a plain name may follow, and it keeps the sheet in
    // node.ref.
    if (!valid_name(tok) || peek(ps) == '(') {
        ps.p = start;
        return fail(ps, "a reference or a name is expected after \"!\"");
    }
    KV_NODE node = make_node(KV_N_NAME);
    node.text = tok;
    node.ref = std::move(ref);
    return add(ps, std::move(node));
}

// Splits the inside of a quoted prefix: "[BOOK.XLS]Sheet 1" or "C:\DIR\[B.XLS]S" or "My Sheet".
void split_book(const std::string &inside, KV_REFNODE *ref)
{
    // The brackets are dropped but the path before them stays with the book: "C:\DIR\[B.XLS]S"
    // gives book "C:\DIR\B.XLS" and sheet "S". Without a proper pair everything is the sheet name.
    size_t open = inside.find('['), close = inside.find(']');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        ref->book = inside.substr(0, open) + inside.substr(open + 1, close - open - 1);
        ref->sheet = inside.substr(close + 1);
    } else {
        ref->sheet = inside;
    }
}

long parse_quoted_prefix(PARSER &ps)
{
    std::string inside;
    ps.p++;
    for (;;) {
        if (ps.p >= ps.n)
            return fail(ps, "a quoted sheet name is not closed");
        char c = ps.s[ps.p++];
        if (c == '\'') {
            // Two quotes in a row stand for one within the name: 'It''s'!A1 names the sheet It's.
            // A single quote ends it.
            if (peek(ps) != '\'')
                break;
            ps.p++;
        }
        inside += c;
    }
    if (peek(ps) != '!' || inside.empty())
        return fail(ps, "\"!\" is expected after a quoted sheet name");
    ps.p++;
    KV_REFNODE ref{};
    ref.prefix = KV_PREFIX_SHEET;
    ref.quoted = true;
    split_book(inside, &ref);
    return parse_after_prefix(ps, std::move(ref));
}

long parse_book_prefix(PARSER &ps)
{
    size_t close = ps.p;
    while (close < ps.n && ps.s[close] != ']')
        close++;
    // ps.p is still at "[", so a "]" right after it means an empty book name, refused with the
    // same message.
    if (close >= ps.n || close == ps.p + 1)
        return fail(ps, "a book name in brackets is not closed");
    KV_REFNODE ref{};
    ref.prefix = KV_PREFIX_SHEET;
    ref.book.assign(ps.s + ps.p + 1, close - ps.p - 1);
    ps.p = close + 1;
    // scan_token stops at a space, so a sheet name with spaces has to be written in the quoted
    // form, where the quotes enclose the book too.
    ref.sheet = scan_token(ps);
    if (peek(ps) != '!' || ref.sheet.empty())
        return fail(ps, "a sheet name and \"!\" are expected after the book name");
    ps.p++;
    return parse_after_prefix(ps, std::move(ref));
}

long parse_string(PARSER &ps)
{
    std::string t;
    ps.p++;
    for (;;) {
        if (ps.p >= ps.n)
            return fail(ps, "a text in quotes is not closed");
        char c = ps.s[ps.p++];
        if (c == '"') {
            // A doubled quote is one quote character of the text; a single one closes it.
            if (peek(ps) != '"')
                break;
            ps.p++;
        }
        t += c;
    }
    // Measured after doubled quotes have been joined, in bytes: "a""b" counts as 3.
    if (t.size() > KV_MAX_TEXT)
        return fail(ps, "a text is longer than 255 characters");
    KV_NODE node = make_node(KV_N_STR);
    node.text = std::move(t);
    return add(ps, std::move(node));
}

long parse_error_literal(PARSER &ps)
{
    for (const ERRNAME &e : ERROR_TEXTS) {
        size_t len = std::strlen(e.text);
        // The length is checked first so the comparison stays inside the text. Case is ignored.
        if (ps.p + len <= ps.n && strncasecmp(ps.s + ps.p, e.text, len) == 0) {
            ps.p += len;
            KV_NODE node = make_node(KV_N_ERR);
            node.err = e.err;
            return add(ps, std::move(node));
        }
    }
    return fail(ps, "unknown error value");
}

long parse_number(PARSER &ps)
{
    std::string t;
    while (ps.p < ps.n && std::isdigit((unsigned char)ps.s[ps.p]))
        t += ps.s[ps.p++];
    // The separator is rewritten as "." whatever the style uses, so with "," as ps.dec the text
    // "1,5" becomes "1.5" for strtod.
    if (peek(ps) == ps.dec) {
        t += '.';
        ps.p++;
        while (ps.p < ps.n && std::isdigit((unsigned char)ps.s[ps.p]))
            t += ps.s[ps.p++];
    }
    // "E" is taken only when a digit follows, directly or after a sign. In "2E" it stays unread,
    // and the caller then meets it as an unexpected character.
    if ((peek(ps) == 'E' || peek(ps) == 'e') &&
        (std::isdigit((unsigned char)peek(ps, 1)) ||
         ((peek(ps, 1) == '+' || peek(ps, 1) == '-') && std::isdigit((unsigned char)peek(ps, 2))))) {
        t += 'E';
        ps.p++;
        if (peek(ps) == '+' || peek(ps) == '-')
            t += ps.s[ps.p++];
        while (ps.p < ps.n && std::isdigit((unsigned char)ps.s[ps.p]))
            t += ps.s[ps.p++];
    }
    // parse_primary calls only with a digit in sight; this catches array items such as a lone "-"
    // or ".".
    if (t == "." || t.empty())
        return fail(ps, "a number is expected");
    double v = std::strtod(t.c_str(), nullptr);
    // strtod gives infinity on overflow, as for "1E999", and a number node must hold a finite
    // value.
    if (!std::isfinite(v))
        return fail(ps, "a number is too large");
    KV_NODE node = make_node(KV_N_NUM);
    node.num = v;
    return add(ps, std::move(node));
}

// Newer programs write functions added after ours with a "_xlfn." prefix, and
// rename a few old ones; both resolve to the built-in that computes the same.
int find_function(const std::string &name)
{
    static const struct {
        const char *newer;
        const char *ours;
    } RENAMED[] = {{"STDEV.S", "STDEV"}, {"STDEV.P", "STDEVP"}, {"VAR.S", "VAR"}, {"VAR.P", "VARP"}};
    // Expects the name in capitals, as parse_call passes it. "_XLFN.STDEV.S" loses its prefix,
    // then maps to STDEV. The new names are translated only when they carry the prefix. The caller
    // takes a negative result as "not built in".
    int b = kv_find_builtin(name.c_str());
    if (b >= 0 || name.compare(0, 6, "_XLFN.") != 0)
        return b;
    std::string bare = name.substr(6);
    for (const auto &r : RENAMED)
        if (bare == r.newer)
            return kv_find_builtin(r.ours);
    return kv_find_builtin(bare.c_str());
}

// Name( arg, , arg ): omitted arguments become missing nodes.
long parse_call(PARSER &ps, std::string name)
{
    if (++ps.depth > KV_MAX_DEPTH)
        return fail(ps, "the formula is nested too deeply");
    ps.p++; // "("
    KV_NODE node = make_node(KV_N_CALL);
    node.text = upper(std::move(name));
    skip_spaces(ps);
    // Handled apart so that "F()" has no arguments at all; inside the loop the ")" would count as
    // one missing argument.
    if (peek(ps) == ')') {
        ps.p++;
    } else {
        for (;;) {
            skip_spaces(ps);
            long arg;
            // An empty place still counts: "F(1,)" has two arguments, the second a missing node.
            // The separator or ")" is left for the tests below.
            if (peek(ps) == ps.style->list_sep || peek(ps) == ')')
                arg = add(ps, make_node(KV_N_MISSING));
            else
                arg = parse_expr(ps);
            if (arg < 0)
                return -1;
            node.kids.push_back((uint32_t)arg);
            if (node.kids.size() > 30)
                return fail(ps, "a function takes at most 30 arguments");
            skip_spaces(ps);
            if (peek(ps) == ps.style->list_sep) {
                ps.p++;
                continue;
            }
            if (peek(ps) == ')') {
                ps.p++;
                break;
            }
            return fail(ps, "\")\" or a separator is expected in the arguments of " + node.text);
        }
    }
    ps.depth--;
    // Built-ins win over the Excel function list, and any other valid name is accepted as an
    // add-in function, so an unknown name is no parse error. The number of arguments is checked
    // for built-ins only.
    int b = find_function(node.text);
    if (b >= 0) {
        const KV_BUILTIN *fn = kv_builtin(b);
        int argc = (int)node.kids.size();
        if (argc < fn->min_args || argc > fn->max_args)
            return fail(ps, "wrong number of arguments to " + node.text);
        node.fn = KV_FN_BUILTIN;
        node.fn_index = b;
    } else if (int x = kv_find_excel_function(node.text.c_str()); x >= 0) {
        node.fn = KV_FN_EXCEL;
        node.fn_index = x;
    } else if (valid_name(node.text)) {
        node.fn = KV_FN_ADDIN;
    } else {
        return fail(ps, "not a function name: " + node.text);
    }
    return add(ps, std::move(node));
}

// "(" expr ")" or a union "(" ref sep ref ... ")".
long parse_paren(PARSER &ps)
{
    if (++ps.depth > KV_MAX_DEPTH)
        return fail(ps, "the formula is nested too deeply");
    ps.p++;
    KV_NODE node = make_node(KV_N_PAREN);
    for (;;) {
        long e = parse_expr(ps);
        if (e < 0)
            return -1;
        node.kids.push_back((uint32_t)e);
        skip_spaces(ps);
        if (peek(ps) == ps.style->list_sep) {
            ps.p++;
            // The first separator turns the parentheses into a union: "(A1)" is a KV_N_PAREN with
            // one child, "(A1,B2)" a KV_N_UNION with two.
            node.kind = KV_N_UNION;
            // Tested when another separator has been read, so 255 members are allowed and a 256th
            // is refused before it is parsed.
            if (node.kids.size() >= 255)
                return fail(ps, "too many areas in a union");
            continue;
        }
        if (peek(ps) != ')')
            return fail(ps, "\")\" is expected");
        ps.p++;
        break;
    }
    ps.depth--;
    return add(ps, std::move(node));
}

// "R0C1", "R99999C1": the shape of an R1C1 reference with numbers off the sheet.
bool looks_like_r1c1(const PARSER &ps, const std::string &tok)
{
    // The digits may be absent, so a correct reference would match as well; the caller must have
    // tried parse_cell first.
    size_t i = 0, n = tok.size();
    if (i >= n || std::toupper((unsigned char)tok[i]) != std::toupper((unsigned char)ps.style->row_letter))
        return false;
    for (i++; i < n && std::isdigit((unsigned char)tok[i]); i++) {
    }
    if (i >= n || std::toupper((unsigned char)tok[i]) != std::toupper((unsigned char)ps.style->col_letter))
        return false;
    for (i++; i < n && std::isdigit((unsigned char)tok[i]); i++) {
    }
    return i == n;
}

// "{1,2;3,4}": constants only, columns split by "," and rows by ";". Settings
// that use ";" between arguments have no spare separator, so they have no arrays.
long parse_array(PARSER &ps)
{
    if (ps.style->list_sep != ',')
        return fail(ps, "array constants need \",\" as the list separator");
    ps.p++;
    KV_NODE node = make_node(KV_N_ARRAY);
    // cols stays 0 until the first row closes. Each row has at least one item, so 0 safely means
    // "width not known yet".
    long cols = 0, in_row = 0, rows = 1;
    for (;;) {
        skip_spaces(ps);
        char c = peek(ps);
        long item;
        if (c == '"')
            item = parse_string(ps);
        else if (c == '#')
            item = parse_error_literal(ps);
        else if (c == '-' || c == '+' || std::isdigit((unsigned char)c) || c == '.') {
            bool negative = c == '-';
            if (c == '-' || c == '+')
                ps.p++;
            item = parse_number(ps);
            // The sign is folded into the number node, as an array holds constants and no unary
            // nodes.
            if (item >= 0 && negative)
                ps.f->nodes[(size_t)item].num = -ps.f->nodes[(size_t)item].num;
        } else {
            // An empty token ends here too, so "{}" and a trailing comma as in "{1,}" are refused.
            std::string tok = upper(scan_token(ps));
            if (tok != "TRUE" && tok != "FALSE")
                return fail(ps, "an array holds numbers, texts, logicals and error values only");
            KV_NODE b = make_node(KV_N_BOOL);
            b.num = tok == "TRUE";
            item = add(ps, std::move(b));
        }
        if (item < 0)
            return -1;
        node.kids.push_back((uint32_t)item);
        in_row++;
        if (node.kids.size() > 1024)
            return fail(ps, "an array constant is too large");
        skip_spaces(ps);
        c = peek(ps);
        if (c == ',' )
            ps.p++;
        else if (c == ';' || c == '}') {
            // For "{1,2;3,4}" the ";" sets cols to 2 and rows to 2, and the "}" then finds in_row
            // equal to cols.
            if (cols && in_row != cols)
                return fail(ps, "the rows of an array constant differ in length");
            cols = in_row;
            in_row = 0;
            ps.p++;
            if (c == '}')
                break;
            rows++;
        } else {
            return fail(ps, "\"}\" is expected to close the array");
        }
    }
    // An array node carries its shape in fields that have other uses elsewhere: num is the number
    // of rows, err the number of columns. The children lie row by row, so item (r, c) is child r *
    // cols + c.
    node.num = (double)rows;
    node.err = (uint16_t)cols;
    return add(ps, std::move(node));
}

// The order of the trials decides the meaning. Whole rows come before numbers, because "2:5"
// starts with a digit, and cells come before names, because "A1" also has the form of a name.
long parse_primary(PARSER &ps)
{
    skip_spaces(ps);
    char c = peek(ps);
    if (ps.p >= ps.n)
        return fail(ps, "the formula ends too early");
    if (c == '(')
        return parse_paren(ps);
    if (c == '"')
        return parse_string(ps);
    if (c == '#')
        return parse_error_literal(ps);
    KV_REFNODE whole{};
    if (parse_whole(ps, &whole))
        return whole_ref(ps, std::move(whole));
    if (std::isdigit((unsigned char)c) || (c == ps.dec && std::isdigit((unsigned char)peek(ps, 1))))
        return parse_number(ps);
    if (c == '{')
        return parse_array(ps);
    if (c == '\'')
        return parse_quoted_prefix(ps);
    if (c == '[')
        return parse_book_prefix(ps);
    if (c == '!') {
        ps.p++;
        KV_REFNODE ref{};
        ref.prefix = KV_PREFIX_ACTIVE;
        return parse_after_prefix(ps, std::move(ref));
    }
    KV_REFNODE ref{};
    if (parse_cell(ps, &ref.first))
        return finish_ref(ps, std::move(ref));
    // "$" is let through so that a broken reference such as "$A" is reported with its whole token,
    // not just its first character.
    if (!is_name_start((unsigned char)c) && c != '$')
        return fail(ps, std::string("unexpected character \"") + c + "\"");
    std::string tok = scan_token(ps);
    // Tested before the logicals, so "TRUE()" is a call while "TRUE" is a constant. The "(" must
    // follow directly, without a space.
    if (peek(ps) == '(')
        return parse_call(ps, tok);
    if (peek(ps) == '!' && valid_name(tok)) {
        ps.p++;
        ref.prefix = KV_PREFIX_SHEET;
        ref.sheet = tok;
        return parse_after_prefix(ps, std::move(ref));
    }
    // Without this test "R0C1" would pass valid_name and silently become a name node.
    if (ps.style->r1c1 && looks_like_r1c1(ps, tok))
        return fail(ps, "not a valid reference: " + tok);
    std::string up = upper(tok);
    if (up == "TRUE" || up == "FALSE") {
        KV_NODE node = make_node(KV_N_BOOL);
        node.num = up == "TRUE";
        return add(ps, std::move(node));
    }
    if (!valid_name(tok))
        return fail(ps, "not a reference or a name: " + tok);
    // The name keeps its written case and is not looked up here, so an undefined name still
    // parses.
    KV_NODE node = make_node(KV_N_NAME);
    node.text = tok;
    return add(ps, std::move(node));
}

// Each "%" wraps what came before, so "50%%" gives two nested nodes. parse_unary calls this for
// its operand, so "-5%" is the negative of 5%.
long parse_postfix(PARSER &ps)
{
    long e = parse_primary(ps);
    for (;;) {
        if (e < 0)
            return -1;
        skip_spaces(ps);
        if (peek(ps) != '%')
            return e;
        ps.p++;
        KV_NODE node = make_node(KV_N_PERCENT);
        node.kids.push_back((uint32_t)e);
        e = add(ps, std::move(node));
    }
}

// Signs bind tighter than "^" (so -2^2 is 4), as the spreadsheet does.
long parse_unary(PARSER &ps)
{
    skip_spaces(ps);
    char c = peek(ps);
    if (c != '-' && c != '+')
        return parse_postfix(ps);
    // Signs count as nesting because each one is a recursive call: "--1" goes two levels deep.
    if (++ps.depth > KV_MAX_DEPTH)
        return fail(ps, "the formula is nested too deeply");
    ps.p++;
    long e = parse_unary(ps);
    ps.depth--;
    if (e < 0)
        return -1;
    KV_NODE node = make_node(KV_N_UNARY);
    node.op = (uint8_t)c;
    node.kids.push_back((uint32_t)e);
    return add(ps, std::move(node));
}

// The caller has already read the operator. next is the parser of the tighter level, so an equal
// operator after the right side returns to the caller's loop, which groups to the left: "8-3-2" is
// (8-3)-2 = 3.
long binary(PARSER &ps, uint8_t op, long left, long (*next)(PARSER &))
{
    long right = next(ps);
    if (right < 0)
        return -1;
    KV_NODE node = make_node(KV_N_BINARY);
    node.op = op;
    node.kids = {(uint32_t)left, (uint32_t)right};
    return add(ps, std::move(node));
}

// Groups to the left as well: "2^3^2" is (2^3)^2 = 64. The right side is read by parse_unary, so
// "2^-1" needs no parentheses.
long parse_power(PARSER &ps)
{
    long e = parse_unary(ps);
    while (e >= 0) {
        skip_spaces(ps);
        if (peek(ps) != '^')
            break;
        ps.p++;
        e = binary(ps, KV_OP_POW, e, parse_unary);
    }
    return e;
}

// The operator character itself serves as the op code here, as it does for "+", "-", "=", "<" and
// ">".
long parse_mul(PARSER &ps)
{
    long e = parse_power(ps);
    while (e >= 0) {
        skip_spaces(ps);
        char c = peek(ps);
        if (c != '*' && c != '/')
            break;
        ps.p++;
        e = binary(ps, (uint8_t)c, e, parse_power);
    }
    return e;
}

long parse_add(PARSER &ps)
{
    long e = parse_mul(ps);
    while (e >= 0) {
        skip_spaces(ps);
        char c = peek(ps);
        if (c != '+' && c != '-')
            break;
        ps.p++;
        e = binary(ps, (uint8_t)c, e, parse_mul);
    }
    return e;
}

// Looser than the arithmetic: "1+2&3" joins the result of 1+2 with 3.
long parse_concat(PARSER &ps)
{
    long e = parse_add(ps);
    while (e >= 0) {
        skip_spaces(ps);
        if (peek(ps) != '&')
            break;
        ps.p++;
        e = binary(ps, KV_OP_CAT, e, parse_add);
    }
    return e;
}

// Comparisons are the loosest level and also group to the left. A separator, ")" or any other
// character ends the loop unread, and the caller decides whether it fits there.
long parse_expr(PARSER &ps)
{
    long e = parse_concat(ps);
    while (e >= 0) {
        skip_spaces(ps);
        char c = peek(ps), d = peek(ps, 1);
        uint8_t op;
        // The two-character operators must be tested first, or "<=" would be read as "<" with an
        // operand starting at "=".
        if (c == '<' && d == '=')
            op = KV_OP_LE;
        else if (c == '>' && d == '=')
            op = KV_OP_GE;
        else if (c == '<' && d == '>')
            op = KV_OP_NE;
        else if (c == '=' || c == '<' || c == '>')
            op = (uint8_t)c;
        else
            break;
        ps.p += (op == KV_OP_LE || op == KV_OP_GE || op == KV_OP_NE) ? 2 : 1;
        e = binary(ps, op, e, parse_concat);
    }
    return e;
}

} // namespace

// Returns a tree that the caller owns and releases with kv_formula_free, or null with the reason
// in *error when error is given. A null text is treated as empty and fails. row and col are
// 0-based and turn relative A1 references into offsets.
KV_FORMULA *kv_formula_parse(const char *text, const KV_STYLE &style, uint16_t row, uint16_t col,
                             std::string *error)
{
    if (error)
        error->clear();
    size_t n = text ? std::strlen(text) : 0;
    // Checked before the KV_FORMULA is allocated, so this return has nothing to free.
    if (n > KV_MAX_FORMULA) {
        if (error)
            *error = "the formula is longer than " + std::to_string(KV_MAX_FORMULA) + " characters";
        return nullptr;
    }
    // The values follow the order of PARSER's fields. When "," separates arguments the decimal
    // separator is forced to ".", since "1,5" could otherwise be read two ways. parse_array relies
    // on this when it accepts "." as the start of a number.
    PARSER ps{text ? text : "", n, 0, &style, style.list_sep == ',' ? '.' : style.decimal_sep, row, col, 0, {},
              new KV_FORMULA};
    skip_spaces(ps);
    // The leading "=" is optional.
    if (peek(ps) == '=')
        ps.p++;
    long root = parse_expr(ps);
    skip_spaces(ps);
    // A valid beginning is not enough: "1 2" parses the 1 and is refused at the 2.
    if (root >= 0 && ps.p < ps.n)
        root = fail(ps, std::string("unexpected character \"") + ps.s[ps.p] + "\"");
    // The root must be the last node, so a reader of the tree can find it without a stored index.
    if (root < 0 || (size_t)root != ps.f->nodes.size() - 1) {
        if (error)
            *error = ps.err.empty() ? "not a formula" : ps.err;
        delete ps.f;
        return nullptr;
    }
    return ps.f;
}

void kv_formula_free(KV_FORMULA *formula) { delete formula; }

// A code not in the table gives "#VALUE!", so the result is never null. It points to static text
// and must not be freed.
const char *kv_error_text(uint16_t err)
{
    for (const ERRNAME &e : ERROR_TEXTS)
        if (e.err == err)
            return e.text;
    return "#VALUE!";
}
