// Cell and range objects and macro arguments on a real workbook through kvhost.
#include "sheetfix.h"

namespace {
using sheettest::counted;
using sheettest::SheetHost;

// The book in brackets, then the sheet. The tests use it to construct cells and to look up the
// host's own cells.
const char *const DATA = "[DATA.XLS]Data";

// One cell object is constructed once and then moved from cell to cell by row and column. The
// type, the number and the text are read separately, because a cell can refuse one and give the
// other.
TEST_F(SheetHost, CellValueTypesAndReadsFollowTheCellsContents)
{
    open_fixture("data.xlsx");
    // Coordinates are column first. A blank cell reads as 0 and as an empty text, both
    // successfully; a boolean has a text but no number; an error value has neither. Texts come
    // back in upper case.
    struct Case {
        uint16_t col, row;
        int16_t type;
        int16_t num_ok;
        float num;
        int16_t str_ok;
        const char *str;
    } cases[] = {
        {1, 1, VT_NUMBER, 1, 11, 1, "11"},  {1, 6, VT_STRING, 0, 0, 1, "XYZ"},     {2, 6, VT_NUMBER, 1, 12, 1, "12"},
        {3, 6, VT_BOOLEAN, 0, 0, 1, "TRUE"}, {4, 6, VT_ERROR, 0, 0, 0, ""},        {5, 1, VT_BLANK, 1, 0, 1, ""},
    };
    Cell_Object cell;
    ASSERT_EQ(LCICLCONSTRUCTCOORDS(DATA, 1, 1, &cell), 1) << boxes();
    for (const Case &c : cases) {
        LCICLSETROW(&cell, c.row);
        LCICLSETCOL(&cell, c.col);
        int16_t type = 0;
        LCICLGETVALTYPE(&cell, &type);
        EXPECT_EQ(type, c.type) << c.col << "," << c.row;
        // Starts at -1, so the 0 expected from a refused read must have been written by the call.
        float num = -1;
        EXPECT_EQ(LCICLGETVALNUM(&cell, &num), c.num_ok) << c.col << "," << c.row;
        EXPECT_EQ(num, c.num) << c.col << "," << c.row;
        // Leaves only the text read's own message to compare below.
        clear_boxes();
        char text[32] = "junk";
        EXPECT_EQ(LCICLGETVALSTR(&cell, sizeof text, text), c.str_ok) << c.col << "," << c.row;
        if (c.str_ok)
            EXPECT_STREQ(text, c.str) << c.col << "," << c.row;
        else // an error value is explained by the bridge
            EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - Routine [ClGetValStr] Called "
                               "QELEXCEL(16386) - xltypeErr is xlerrNA\n");
    }
    // A text of digits is a text: not converted to a number.
    LCICLSETROW(&cell, 8);
    // The column is still 5 from the last case, so this writes E8.
    ASSERT_EQ(LCICLSETCONTENTSSTR(&cell, "123"), 1);
    float num = -1;
    EXPECT_EQ(LCICLGETVALNUM(&cell, &num), 0);
    EXPECT_EQ(num, 0);
    // The name of the cell's sheet, upper-cased and cut to the room given.
    char name[64];
    EXPECT_EQ(LCICLGETFILENAME(cell, sizeof name, name), 1);
    EXPECT_STREQ(name, "[DATA.XLS]DATA");
    // Room for 6 characters includes the terminator, which leaves the 5 of "[DATA".
    EXPECT_EQ(LCICLGETFILENAME(cell, 6, name), 1);
    EXPECT_STREQ(name, "[DATA");
    LCICLDESTROY(&cell);
    // Destroying the cell also clears its handle and pointer, and the heap count confirms that its
    // blocks are gone.
    EXPECT_EQ(cell.hxRef, 0);
    EXPECT_EQ(cell.ptr_xlmref, nullptr);
    EXPECT_EQ(live_blocks(), 0) << kvtest::heap_report();
}

// Numbers and texts are copied; a boolean, an error value or an empty cell leaves the destination
// erased. Erasing does not empty the cell but leaves a text of one space, which host_text shows as
// ' '.
TEST_F(SheetHost, EraseLeavesOneBlankAndCopyOfOtherTypesErasesTheDestination)
{
    open_fixture("data.xlsx");
    Cell_Object from, to;
    ASSERT_EQ(LCICLCONSTRUCTCOORDS(DATA, 1, 1, &from), 1);
    ASSERT_EQ(LCICLCONSTRUCTCOORDS(DATA, 6, 1, &to), 1);
    struct Case {
        uint16_t col, row;
        const char *copied;
    } cases[] = {{1, 1, "11"}, {1, 6, "'xyz'"}, {3, 6, "' '"}, {4, 6, "' '"}, {5, 1, "' '"}};
    // Destinations run down column F, one row per case, so no case can pass on what an earlier one
    // left.
    uint16_t row = 1;
    for (const Case &c : cases) {
        LCICLSETCOL(&from, c.col);
        LCICLSETROW(&from, c.row);
        LCICLSETROW(&to, row);
        EXPECT_EQ(LCICLCOPY(&from, &to), 1);
        // host_text takes the row before the column, the reverse of the constructors and of the
        // case table.
        EXPECT_EQ(host_text(DATA, row, 6), c.copied) << c.col << "," << c.row;
        row++;
    }
    LCICLSETCOL(&from, 2);
    LCICLSETROW(&from, 2);
    EXPECT_EQ(LCICLERASE(&from), 1);
    EXPECT_EQ(host_text(DATA, 2, 2), "' '");
    // An erased cell still takes a new value.
    LCICLSETCONTENTSNUM(&from, 2.5f);
    EXPECT_EQ(host_text(DATA, 2, 2), "2.5");
    LCICLDESTROY(&from);
    LCICLDESTROY(&to);
    // Copying from the cell with the error value is silent, although reading that cell as a text
    // shows a message.
    EXPECT_EQ(boxes(), "");
}

// The reference must carry the id of the sheet just added, and a number written through it must
// arrive there. A shortened name would not lead to this sheet.
TEST_F(SheetHost, ALongSheetNameIsNotCutShort)
{
    open_fixture("data.xlsx");
    KvSheet *s = KVWS_ADD_SHEET(*KVWS_FIND_BOOK("DATA.XLS"), "A sheet with a long name", KV_WORKSHEET);
    Cell_Object cell;
    ASSERT_EQ(LCICLCONSTRUCTCOORDS("[DATA.XLS]A sheet with a long name", 2, 2, &cell), 1) << boxes();
    EXPECT_EQ(cell.ptr_xRef->val.mref.idSheet, s->id);
    LCICLSETCONTENTSNUM(&cell, 7);
    EXPECT_EQ(host_text("[DATA.XLS]A sheet with a long name", 2, 2), "7");
    LCICLDESTROY(&cell);
}

// A file name with a path is refused by all four constructors before they allocate, and the cell
// object is still left empty.
TEST_F(SheetHost, ConstructorsRefusePathsBeforeTakingMemory)
{
    Cell_Object cell;
    Range_Object range;
    Workfile_Object workfile;
    // Fills the object with junk so that the zero handle and null pointer below must have been
    // written by the constructor.
    memset(&cell, 0x55, sizeof cell);
    EXPECT_EQ(LCICLCONSTRUCTCOORDS("C:\\DATA.XLS", 1, 1, &cell), 0);
    EXPECT_EQ(LCIRGCONSTRUCTCOORDS("C:\\DATA.XLS", 1, 1, &range, nullptr), 0);
    EXPECT_EQ(LCIRGCONSTRUCTADDR("C:\\DATA.XLS!R1C1", &range), 0);
    EXPECT_EQ(LCIWFCONSTRUCTNAME("C:\\DATA.XLS", &workfile), 0);
    EXPECT_EQ(live_blocks(), 0);
    EXPECT_EQ(cell.hxRef, 0);
    EXPECT_EQ(cell.ptr_xRef, nullptr);
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - CLConstructCoords Filename Has Path\n"
                       "[Kestrova Error] Internal Error: Notify ZWK - RgConstructCoords Filename Has Path\n"
                       "[Kestrova Error] Internal Error: Notify ZWK - RgConstructAddr Filename Has Path\n"
                       "[Kestrova Error] Internal Error: Notify ZWK - WfConstructName Filename Has Path\n");
}

// Makes one step of the construction fail at a time. Blocks taken before that step have to be
// given back: when the third allocation fails, the first two must be freed, and when the third
// lock fails, all three.
TEST_F(SheetHost, AFailedBlockIsNamedAndTheCellIsLeftEmpty)
{
    // Allocations: the name block, the reference, the area block.
    struct Case {
        // The number of the allocation or lock that is to fail, counted from 1; 0 lets them
        // succeed.
        int alloc, lock;
        const char *box;
    } cases[] = {
        {1, 0, "Unable To Allocate Memory Needed To Continue - (Procedure clconstruct, hfilename) Please Reboot Now"},
        {2, 0, "Unable To Allocate Memory Needed To Continue - (Procedure clconstruct, ptr_Cell_Object->hxRef) Please "
               "Reboot Now"},
        {3, 0, "Unable To Allocate Memory Needed To Continue - (Procedure clconstruct, ptr_Cell_Object->hxlmref) Please "
               "Reboot Now"},
        {0, 3, "Internal Error: Notify ZWK - Unable To Lock Memory In Procedure clconstruct, ptr_Cell_Object->ptr_xlmref"},
    };
    for (const Case &c : cases) {
        clear_boxes();
        KVHEAP_FAIL_ALLOC_AT(c.alloc);
        KVHEAP_FAIL_LOCK_AT(c.lock);
        Cell_Object cell;
        EXPECT_EQ(LCICLCONSTRUCTCOORDS("Book1", 1, 1, &cell), 0);
        // Both switches go back to 0 before the results are checked, so that later allocations
        // work again.
        KVHEAP_FAIL_ALLOC_AT(0);
        KVHEAP_FAIL_LOCK_AT(0);
        EXPECT_EQ(boxes(), std::string("[Kestrova Error] ") + c.box + "\n");
        EXPECT_EQ(cell.hxRef, 0);
        EXPECT_EQ(cell.hxlmref, 0);
        EXPECT_EQ(cell.ptr_xRef, nullptr);
        EXPECT_EQ(live_blocks(), 0) << kvtest::heap_report();
    }
}

// Addresses may be in R1C1 or A1 style or a defined name, and one without a file refers to the
// active sheet. For R1C1:R5C2,R10C4 the columns add up to 2 + 1 = 3, while the row count is the
// first area's 5.
TEST_F(SheetHost, RangeFromAddressCountsAreasOfTextsAndNames)
{
    open_fixture("data.xlsx");
    struct Case {
        const char *address;
        uint16_t areas, cols, rows; // rows of the first area, columns of all
        uint16_t c1, r1, c2, r2;   // the last area
    } cases[] = {
        {"DATA.XLS!R2C1:R9C3", 1, 3, 8, 1, 2, 3, 9},
        {"DATA.XLS!R1C1:R5C2,R10C4", 2, 3, 5, 4, 10, 4, 10},
        {"DATA.XLS!A1:B5", 1, 2, 5, 1, 1, 2, 5},
        {"DATA.XLS!THREE", 3, 3, 2, 3, 1, 3, 2},
        {"DATA.XLS!TWOAREAS", 2, 4, 5, 1, 10, 2, 20},
        {"R3C3", 1, 1, 1, 3, 3, 3, 3},
    };
    for (const Case &c : cases) {
        Range_Object range;
        ASSERT_EQ(LCIRGCONSTRUCTADDR(c.address, &range), 1) << c.address << boxes();
        uint16_t cols = 0, rows = 0, c1, r1, c2, r2, areas = 0;
        LCIRGGETCOLCOUNT(&range, &cols);
        LCIRGGETROWCOUNT(&range, &rows);
        char sheet[KV_SHEETNAME_ROOM];
        EXPECT_EQ(LCIRGGETNAMEANDSUBRANGES(&range, sheet, &areas), 1);
        EXPECT_STREQ(sheet, "[DATA.XLS]Data") << c.address;
        EXPECT_EQ(areas, c.areas) << c.address;
        EXPECT_EQ(cols, c.cols) << c.address;
        EXPECT_EQ(rows, c.rows) << c.address;
        // Areas are numbered from 1, so the count itself selects the last one.
        ASSERT_EQ(LCIRGGETCOORDS(&range, c.areas, &c1, &r1, &c2, &r2), 1);
        EXPECT_EQ(std::vector<uint16_t>({c1, r1, c2, r2}), std::vector<uint16_t>({c.c1, c.r1, c.c2, c.r2}))
            << c.address;
        LCIRGDESTROY(&range);
    }
    Range_Object range;
    // A book that is not open fails silently, while an unknown name in an open book shows the
    // host's error. Both leave the range object without blocks.
    EXPECT_EQ(LCIRGCONSTRUCTADDR("NOPE.XLS!R1C1", &range), 0);
    EXPECT_EQ(range.hxRef, 0);
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(LCIRGCONSTRUCTADDR("DATA.XLS!NOSUCHNAME", &range), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - Routine [RgConstructAddr] Called QELEXCEL(107) - "
                       "xltypeErr is xlerrName\n");
    EXPECT_EQ(live_blocks(), 0) << kvtest::heap_report();
}

// Builds a range of two areas, A1:B3 and C4:C5, one area at a time, then uses it for a name, a
// colour, a number format and a formula.
TEST_F(SheetHost, RangeFromCoordinatesNamesColoursAndFormats)
{
    open_fixture("data.xlsx");
    Range_Object range;
    ASSERT_EQ(LCIRGCONSTRUCTCOORDS("DATA.XLS", 1, 2, &range, nullptr), 1) << boxes();
    // After the area's number come the first column and row, then the last column and row.
    LCIRGINSERTSUBRANGE(&range, 1, 1, 1, 2, 3);
    LCIRGINSERTSUBRANGE(&range, 2, 3, 4, 3, 5);
    EXPECT_EQ(LCIRGINSERTSUBRANGE(&range, 3, 1, 1, 1, 1), 0); // beyond the block: refused, not written
    uint16_t cols = 0;
    LCIRGGETCOLCOUNT(&range, &cols);
    EXPECT_EQ(cols, 3);
    // Forgets what the refused third area may have shown before the next steps are checked.
    clear_boxes();
    ASSERT_EQ(LCIRGCREATENAME(&range, "PICKED"), 1) << boxes();
    char file[KV_BOOKSHEET_ROOM] = "DATA.XLS", sheet[16];
    uint16_t c1, r1, c2, r2, areas;
    ASSERT_EQ(PARSERANGE(file, "PICKED", &c1, &r1, &c2, &r2, 1, &areas, sheet), 1) << boxes();
    EXPECT_EQ(areas, 1); // the first area only
    EXPECT_EQ(std::vector<uint16_t>({c1, r1, c2, r2}), std::vector<uint16_t>({1, 1, 2, 3}));
    EXPECT_EQ(LCIRGSETCOLOR(&range, 6), 1);
    const KvCell *c = host_cell(DATA, 1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pattern, 17);
    EXPECT_EQ(c->back, 6);
    EXPECT_EQ(LCIRGFORMATNUMBER(&range, "0.00"), 1);
    EXPECT_EQ(host_cell(DATA, 2, 1)->format, "0.00");
    // This call gives 0 where the calls above give 1 for success. The cell checked next, B3 at the
    // far corner of the first area, shows that the formula was filled in and calculated.
    EXPECT_EQ(LCIRGFILLFORMULA(&range, "=1+1"), 0);
    EXPECT_EQ(host_text(DATA, 3, 2), "2");
    LCIRGDESTROY(&range);
}

// Covers how an argument's type is recognised, how an area is taken out of a reference, and how a
// text is read from a text argument or from the cell that a reference points at.
TEST_F(SheetHost, MacroArgumentsByTheirTypes)
{
    open_fixture("data.xlsx");
    struct Case {
        WORD xltype;
        int16_t code;
        const char *name;
    } cases[] = {
        {xltypeNum, VT_NUMBER, "Number"},    {xltypeStr, VT_STRING, "String"},
        {xltypeBool, VT_ERROR, "Boolean"},   {xltypeRef, VT_RANGE, "Reference"},
        {xltypeMulti, VT_ERROR, "Array"},    {xltypeNil, VT_BLANK, "Blank"},
        {xltypeSRef, VT_RANGE, "Simple Reference"}, {xltypeInt, VT_NUMBER, "Integer"},
        {xltypeMissing, VT_MISSING, "Missing"}, {xltypeErr, VT_ERROR, "Illegal"},
        {(WORD)(xltypeStr | xlbitXLFree), VT_STRING, "String"},
    };
    for (const Case &c : cases) {
        XLOPER x{};
        // Only the type is set; the value stays zero. The last case adds the xlbitXLFree flag,
        // which must not change the result.
        x.xltype = c.xltype;
        int16_t code = 0;
        LCIMCGETARGTYPE(&x, &code);
        EXPECT_EQ(code, c.code) << c.name;
        char name[20];
        DECODE_XLOPER_TYPE(c.xltype, name);
        EXPECT_STREQ(name, c.name);
    }

    // A reference argument with two areas; the second read.
    XLMREF *m = (XLMREF *)malloc(XLMREF_SIZE(2));
    m->count = 2;
    m->reftbl[0] = XLREF{0, 4, 0, 1};
    // XLREF is 0-based, rows before columns: 9, 19, 2, 3 means rows 10 to 20 and columns 3 to 4.
    // The call below returns these 1-based, together with the count of 2 areas.
    m->reftbl[1] = XLREF{9, 19, 2, 3};
    XLOPER ref{};
    ref.xltype = xltypeRef;
    ref.val.mref.lpmref = m;
    ref.val.mref.idSheet = KVWS_FIND_SHEET(DATA)->id;
    uint16_t r1, c1, r2, c2, areas;
    char sheet[KV_SHEETNAME_ROOM];
    ASSERT_EQ(GETRANGEARGINFO(&ref, 2, &r1, &c1, &r2, &c2, sheet, &areas, "Range"), 1) << boxes();
    EXPECT_EQ(std::vector<uint16_t>({r1, c1, r2, c2, areas}), std::vector<uint16_t>({10, 3, 20, 4, 2}));
    EXPECT_STREQ(sheet, "[DATA.XLS]Data");
    // A plain area from a menu command is on the active sheet.
    XLOPER sref{};
    sref.xltype = xltypeSRef;
    sref.val.sref.count = 1;
    // Row 5 and column 0 are cell A6, whose text is read below. This kind of reference carries no
    // sheet id.
    sref.val.sref.ref = XLREF{5, 5, 0, 0};
    ASSERT_EQ(GETRANGEARGINFO(&sref, 1, &r1, &c1, &r2, &c2, sheet, &areas, "Range"), 1);
    EXPECT_EQ(std::vector<uint16_t>({r1, c1, r2, c2, areas}), std::vector<uint16_t>({6, 1, 6, 1, 1}));
    EXPECT_STREQ(sheet, "[DATA.XLS]Data");

    char text[16];
    // With the last argument at 1 a reference is followed to its cell; with 0, further down, the
    // same reference is refused without a message.
    EXPECT_EQ(GET_INPUT_STRING(&sref, sizeof text, text, 1), 1);
    EXPECT_STREQ(text, "XYZ");
    // Strings in an XLOPER begin with a length byte. The XLOPER points into word, so word must
    // outlive it.
    std::string word = counted("Train me please");
    XLOPER str{};
    str.xltype = xltypeStr;
    str.val.str = word.data();
    // Room for 9 leaves 8 characters and the terminator, so the text is cut after TRAIN ME.
    EXPECT_EQ(GET_INPUT_STRING(&str, 9, text, 0), 1);
    EXPECT_STREQ(text, "TRAIN ME");
    EXPECT_EQ(GET_INPUT_STRING(&sref, sizeof text, text, 0), 0);
    EXPECT_EQ(boxes(), "");

    XLOPER number{};
    number.xltype = xltypeNum;
    EXPECT_EQ(GETRANGEARGINFO(&number, 1, &r1, &c1, &r2, &c2, sheet, &areas, "Range"), 0);
    // The variables still held 6, 1, 6, 1 and 1 from the earlier call. They are unsigned, so a sum
    // of 0 means that each was cleared.
    EXPECT_EQ(r1 + c1 + r2 + c2 + areas, 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Instead Of The Range Expected, You Passed A Number Argument\n");
    free(m);
}

// The cell is C7, column before row. The best-fit call reports success as 0, and the current
// location comes back as an absolute A1 reference with the sheet name in upper case.
TEST_F(SheetHost, CurrentCellAndBestFit)
{
    open_fixture("data.xlsx");
    Cell_Object cell;
    ASSERT_EQ(LCICLCONSTRUCTCOORDS(DATA, 3, 7, &cell), 1);
    EXPECT_EQ(SETBESTFITCOLUMNWIDTH(&cell), 0) << boxes();
    char where[KV_SHEETNAME_ROOM];
    EXPECT_EQ(GETCURRENTCELLLOCATION(where), 1);
    EXPECT_STREQ(where, "[DATA.XLS]DATA!$C$7");
    LCICLDESTROY(&cell);
}

} // namespace
