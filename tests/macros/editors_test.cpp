// The argument editors: omission, defaults, bounds, cell references, texts, logical values,
// multi-area ranges and their messages, on real cells of kvhost.
#include <cstring>

#include "addin/globals.h"
#include "macros/lmacutil.h"
#include "macrofix.h"

using namespace macrotest;

namespace {

// Feeds tables of arguments to the editors that turn a macro argument into a number, text, logical
// value or range. An editor returns 1 and stores the value, or returns 0 and shows a message, and
// the tests compare the status, the stored value and the exact message text. Checks within a test
// rely on boxes() giving only the messages since it was last read, so each editor call is followed
// by its own reading. The last test needs no sheet: it copies arguments into flat memory and then
// alters the originals.
struct NumberCase {
    const char *what;
    int kind;          // 0 whole number (-1000..1000 unless bounds off), 1 long, 2 real
    XLOPER argument;
    bool check_bounds;
    int ok;
    double value;      // stored when ok
    const char *box;   // the one message shown when not ok
};

class Editors : public Macros {};

TEST_F(Editors, NumbersTheirBoundsAndMessages)
{
    // Text that looks like a number is still refused.
    Text five("5");
    // 40000 is past the 16-bit limit of 32767, and 2147483648 is one past the largest 32-bit
    // value. The default 5000 is accepted although the upper bound is 1000: bounds apply to what
    // the user enters, not to defaults.
    NumberCase cases[] = {
        {"fraction", 0, num(3.5), false, 0, 0, "[Kestrova Error] KV_T: Field COUNT: Value Cant Be Fractional\n"},
        {"too big for 16 bits", 0, num(40000), false, 0, 0,
         "[Kestrova Error] KV_T: Field COUNT: Value Exceeds Capacity Of Integer\n"},
        {"text", 0, five.x, false, 0, 0, "[Kestrova Error] KV_T: Field COUNT Is An Invalid Number\n"},
        {"logical", 0, boolean(true), false, 0, 0, "[Kestrova Error] KV_T: Field COUNT Is An Invalid Number\n"},
        {"whole", 0, num(-32767), false, 1, -32767, ""},
        {"below bound", 0, num(-1001), true, 0, 0, "[Kestrova Error] KV_T: Field COUNT Cannot Be Less Than -1000\n"},
        {"above bound", 0, num(1001), true, 0, 0,
         "[Kestrova Error] KV_T: Field COUNT Cannot Be Greater Than 1000\n"},
        {"on the bound", 0, num(1000), true, 1, 1000, ""},
        {"default outside bounds", 0, missing(), true, 1, 5000, ""},
        {"long past 32 bits", 1, num(2147483648.0), false, 0, 0,
         "[Kestrova Error] KV_T: Field COUNT: Value Exceeds Capacity Of Long-Integer\n"},
        {"long", 1, num(100000), false, 1, 100000, ""},
        {"long fraction", 1, num(20.25), false, 0, 0, "[Kestrova Error] KV_T: Field COUNT: Value Cant Be Fractional\n"},
        {"real below, 5 decimals", 2, num(0.001), true, 0, 0,
         "[Kestrova Error] KV_T: Field COUNT Cannot Be Less Than 0.01000\n"},
        {"real", 2, num(2.5), true, 1, 2.5, ""},
    };
    for (NumberCase &c : cases) {
        SCOPED_TRACE(c.what);
        int16_t ok = 0;
        double stored = 0;
        if (c.kind == 0) {
            int16_t v = 0;
            // The order is: default allowed, lower bound on and its value, upper bound on and its
            // value, the default, and last whether a cell reference may stand for the number.
            ok = EDIT_MACRO_INT_PARAMETER("KV_T", "COUNT", &c.argument, &v, 1, c.check_bounds, -1000, c.check_bounds,
                                          1000, 5000, 1);
            stored = v;
        } else if (c.kind == 1) {
            int32_t v = 0;
            // Both bounds are switched off here, so the long cases meet only the checks for
            // fractions and capacity.
            ok = EDIT_MACRO_LONG_PARAMETER("KV_T", "COUNT", &c.argument, &v, 1, 0, 0, 0, 0, 7, 1);
            stored = v;
        } else {
            float v = 0;
            // Starts at a value the editor would not store; it must become 0 even when the
            // argument is refused.
            int16_t defaulted = 9;
            // The 5 is the number of decimals shown in a bound message, hence 0.01000.
            ok = EDIT_MACRO_FLOAT_PARAMETER("KV_T", "COUNT", &c.argument, &v, 1, 1, 0.01f, 1, 100.0f, 1.0f, 1, 5,
                                            &defaulted);
            EXPECT_EQ(defaulted, 0);
            stored = v;
        }
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(stored, c.value);
        }
        EXPECT_EQ(boxes(), c.box);
    }
}

TEST_F(Editors, OmittedWithoutDefaultIsRefused)
{
    XLOPER none = missing();
    float v = 3;
    int16_t defaulted = 0;
    EXPECT_EQ(EDIT_MACRO_FLOAT_PARAMETER("KV_T", "NEARNESS", &none, &v, 0, 0, 0, 0, 0, 0, 1, 5, &defaulted), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] KV_T: You Cant Assume A Default Value For Field NEARNESS \n");
    // The default -4 lies below the lower bound 1 and still comes back unchanged, with the flag
    // telling the caller that it was not entered.
    EXPECT_EQ(EDIT_MACRO_FLOAT_PARAMETER("KV_T", "NEARNESS", &none, &v, 1, 1, 1, 1, 2, -4.0f, 1, 5, &defaulted), 1);
    EXPECT_EQ(v, -4.0f);
    EXPECT_EQ(defaulted, 1);
}

TEST_F(Editors, NumbersFromOneCell)
{
    put(1, 1, "7");
    put(2, 1, "text");
    // A reference must be one cell holding a number. An empty cell counts as 0, but a text cell or
    // a second cell is refused.
    struct {
        const char *what;
        XLREF where;
        int ok;
        const char *box;
    } cases[] = {
        {"number", area(1, 1, 1, 1), 1, ""},
        {"blank reads 0", area(5, 5, 5, 5), 1, ""},
        {"two cells", area(1, 1, 2, 1), 0,
         "[Kestrova Error] Macro KV_T: You May Enter Field CYCLES As A Single Cell That Contains Its Value, But You "
         "Instead Entered A Multi-Cell Range\n"},
        {"text cell", area(2, 1, 2, 1), 0,
         "[Kestrova Error] Macro KV_T: Field CYCLES - Range Was Passed But It Did Not Contain A FLOAT\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Ref r(sheet->id, {c.where});
        // Starts at -1 so that the 0 read from a blank cell is seen to be written.
        int16_t v = -1;
        EXPECT_EQ(EDIT_MACRO_INT_PARAMETER("KV_T", "CYCLES", &r.x, &v, 0, 0, 0, 0, 0, 0, 1), c.ok);
        if (c.ok) {
            // area counts rows from 1 and XLREF from 0, so rwFirst 0 is the first row, which holds
            // 7.
            EXPECT_EQ(v, c.where.rwFirst == 0 ? 7 : 0);
        }
        EXPECT_EQ(boxes(), c.box);
    }
    // Without allow_cell a reference is no number.
    Ref r(sheet->id, {area(1, 1, 1, 1)});
    int16_t v;
    EXPECT_EQ(EDIT_MACRO_INT_PARAMETER("KV_T", "CYCLES", &r.x, &v, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] KV_T: Field CYCLES Is An Invalid Number\n");
}

TEST_F(Editors, Texts)
{
    put(3, 2, "from a cell");
    Ref cell(sheet->id, {area(3, 2, 3, 2)});
    // Blanks alone count as an omitted argument. The two long texts lie on either side of the
    // width limit of 13.
    Text blanks("   "), fourteen("abcdefghijklmn"), thirteen("abcdefghijklm");
    XLOPER none = missing(), number = num(4);
    struct {
        const char *what;
        LPXLOPER argument;
        int16_t may_default;
        int ok;
        const char *stored;
        const char *box;
    } cases[] = {
        {"blanks as omitted", &blanks.x, 1, 1, "NONE", ""},
        {"blanks, no default", &blanks.x, 0, 0, "",
         "[Kestrova Error] KV_T: You Cant Assume A Default Value For Field PASSWORD \n"},
        {"omitted", &none, 1, 1, "NONE", ""},
        {"too long", &fourteen.x, 1, 0, "", "[Kestrova Error] KV_T: PASSWORD Width Must Be Between 1 and 13 \n"},
        {"longest, upper-cased", &thirteen.x, 1, 1, "ABCDEFGHIJKLM", ""},
        {"from a cell", &cell.x, 1, 1, "FROM A CELL", ""},
        // The reference reader says what it expected before the editor refuses the field.
        {"a number", &number, 1, 0, "",
         "[Kestrova Error] Instead Of The String Expected, You Passed A Number Argument\n"
         "[Kestrova Error] KV_T: Field PASSWORD Is An Invalid String\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A refused text leaves an empty string, not the old content, unlike the logical editor
        // below, which leaves its variable alone. The room of 20 holds the 13 characters allowed
        // and the terminator.
        char out[20] = "junk";
        EXPECT_EQ(EDIT_MACRO_STR_PARAMETER("KV_T", "PASSWORD", c.argument, c.may_default, out, "NONE", 13, 1), c.ok);
        EXPECT_STREQ(out, c.stored);
        EXPECT_EQ(boxes(), c.box);
    }
}

TEST_F(Editors, LogicalValues)
{
    XLOPER yes = boolean(true), no = boolean(false), one = num(1), none = missing();
    Text word("TRUE");
    // Only a real logical value passes: neither the number 1 nor the text TRUE is converted.
    // Refused cases expect the -1 set before the call.
    struct {
        const char *what;
        LPXLOPER argument;
        int16_t may_default;
        int ok;
        int16_t stored;
    } cases[] = {
        {"TRUE", &yes, 0, 1, 1}, {"FALSE", &no, 0, 1, 0},   {"default", &none, 1, 1, 1},
        {"one", &one, 1, 0, -1}, {"text", &word.x, 1, 0, -1}, {"omitted, required", &none, 0, 0, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        int16_t out = -1;
        EXPECT_EQ(EDIT_MACRO_BOOL_PARAMETER("KV_T", "AUTOSAVE_FLAG", c.argument, c.may_default, &out, 1), c.ok);
        EXPECT_EQ(out, c.stored);
        // Kept in a variable because the expected text depends on the kind of refusal: an omitted
        // argument is told that there is no default, a wrong type that TRUE or FALSE is needed.
        std::string shown = boxes();
        if (c.ok) {
            EXPECT_EQ(shown, "");
        }
        else if (c.argument == &none)
            EXPECT_EQ(shown, "[Kestrova Error] KV_T: You Cant Assume A Default Value For Field AUTOSAVE_FLAG \n");
        else
            EXPECT_EQ(shown, "[Kestrova Error] Macro KV_T: You Must Enter Either 'TRUE' or 'FALSE' Argument: "
                             "AUTOSAVE_FLAG\n");
    }
}

TEST_F(Editors, RangesOfSeveralAreas)
{
    char sheet_name[256], text[KV_MACRO_RANGES_ROOM];
    // Starting values that differ from the results, so a count left unset is noticed.
    uint16_t rows = 9, columns = 9, areas = 9;
    // Areas are joined side by side: both have 10 rows, and their widths 2 and 1 add up to 3
    // columns.
    Ref side_by_side(sheet->id, {area(1, 1, 10, 2), area(1, 5, 10, 5)});
    ASSERT_EQ(EDIT_MACRO_RANGE_PARAMETER("KV_T", "RANGE 1", &side_by_side.x, sheet_name, &rows, &columns, text,
                                         nullptr, &areas),
              1)
        << boxes();
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(areas, 2);
    EXPECT_STREQ(text, "R1C1:R10C2,R1C5:R10C5");
    EXPECT_STREQ(sheet_name, "DATA.XLS");
    EXPECT_EQ(boxes(), "");

    // The second area has 9 rows against 10, so the two can't form one table and the whole
    // argument is refused.
    Ref uneven(sheet->id, {area(1, 1, 10, 2), area(1, 5, 9, 5)});
    EXPECT_EQ(EDIT_MACRO_RANGE_PARAMETER("KV_T", "RANGE 1", &uneven.x, sheet_name, &rows, &columns, text, nullptr,
                                         &areas),
              0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Macro KV_T: Field RANGE 1 - Complex Range Must Consist Of Several Ranges All "
                       "With Same Number Of Rows\n");

    XLOPER number = num(3);
    EXPECT_EQ(EDIT_MACRO_RANGE_PARAMETER("KV_T", "RANGE 1", &number, sheet_name, &rows, &columns, text, nullptr,
                                         &areas),
              0);
    EXPECT_EQ(boxes(), "[Kestrova Error] KV_T: Field RANGE 1 Is An Invalid Range\n");
}

TEST_F(Editors, NamedRangeComesBackByItsName)
{
    std::string error;
    KvName n;
    n.name = "Train";
    n.refers_to = "=DATA.XLS!$A$1:$C$12";
    n.sheet = sheet->id;
    // The same cells as the reference passed below, which is what lets the editor give back the
    // name instead of R1C1 text. The name is stored as Train and comes back in capitals.
    n.areas = {area(1, 1, 12, 3)};
    book->names.push_back(n);
    Ref r(sheet->id, {area(1, 1, 12, 3)});
    char sheet_name[256], text[KV_MACRO_RANGES_ROOM];
    uint16_t rows, columns, areas;
    ASSERT_EQ(EDIT_MACRO_RANGE_PARAMETER("KV_T", "RANGE 1", &r.x, sheet_name, &rows, &columns, text, nullptr, &areas),
              1)
        << boxes();
    EXPECT_STREQ(text, "TRAIN");
}

TEST(FlatCopies, TextAndReferenceTravelWithTheRecord)
{
    Text t("hello");
    uint16_t size = 0;
    GET_SIZE_NEEDED_TO_COPY_XLOPER(&t.x, &size);
    // Beyond the record itself come the 5 characters and 2 more bytes, one of them the length byte
    // in front.
    EXPECT_EQ(size, sizeof(XLOPER) + 5 + 2);
    // Four records' worth of memory leaves space behind the first for the text, with the alignment
    // an XLOPER needs.
    std::vector<XLOPER> room(4);
    COPY_FIRST_XLOPER_TO_SECOND(&t.x, room.data());
    // Element 0 is the length byte, so this changes the first letter.
    t.buf[1] = 'J'; // the copy no longer depends on the original
    EXPECT_EQ(room[0].xltype, xltypeStr);
    EXPECT_EQ(std::string(room[0].val.str, 6), std::string("\5hello"));
    // The copy's pointer must lead into its own block, right behind the record, or the text would
    // not travel with it.
    EXPECT_EQ((char *)room[0].val.str, (char *)room.data() + sizeof(XLOPER));

    Ref r(0x1234, {area(1, 1, 2, 2), area(4, 4, 9, 4), area(7, 1, 7, 1)});
    GET_SIZE_NEEDED_TO_COPY_XLOPER(&r.x, &size);
    // The tail is a 2-byte count and 6 bytes per area, two 16-bit rows and two 8-bit columns: 20
    // bytes for three areas.
    EXPECT_EQ(size, sizeof(XLOPER) + 2 + 3 * 6);
    std::vector<XLOPER> room2(4);
    COPY_FIRST_XLOPER_TO_SECOND(&r.x, room2.data());
    // Wipes the original area list, so the checks below can succeed only on copied data.
    r.block.assign(r.block.size(), 0);
    ASSERT_EQ(room2[0].xltype, xltypeRef);
    EXPECT_EQ(room2[0].val.mref.idSheet, 0x1234u);
    EXPECT_EQ(room2[0].val.mref.lpmref->count, 3);
    // The second area ends at row 9, stored as 8 because rows count from 0.
    EXPECT_EQ(room2[0].val.mref.lpmref->reftbl[1].rwLast, 8);

    XLOPER n = num(2);
    GET_SIZE_NEEDED_TO_COPY_XLOPER(&n, &size);
    // A number lies wholly inside the record and needs no tail.
    EXPECT_EQ(size, sizeof(XLOPER));
}

} // namespace
