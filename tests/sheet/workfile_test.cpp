// Workfiles through kvhost: scratch files with free names, sheets added and deleted, the
// documents Excel has open, and values moved, copied and inserted.
#include "sheetfix.h"

namespace {
using sheettest::SheetHost;

bool on_disk(const std::filesystem::path &p)
{
    return std::filesystem::exists(p);
}

TEST_F(SheetHost, SheetExtensions)
{
    // Sheet 1 has the plain extension and a later sheet n carries n - 1, so sheet 10 gives X9S.
    // From sheet 11 on the number takes two digits and leaves no place for the final S or M, so
    // both types come out as X10. Sheet 99 still passes and sheet 100 is refused.
    struct Case {
        uint16_t sheet;
        int16_t type;
        int16_t ok;
        const char *extension;
    } cases[] = {
        {1, 1, 1, "XLS"}, {1, KV_MACRO_SHEET, 1, "XLM"}, {2, 1, 1, "X1S"},  {2, KV_MACRO_SHEET, 1, "X1M"},
        {10, 1, 1, "X9S"}, {11, 1, 1, "X10"},            {11, KV_MACRO_SHEET, 1, "X10"}, {99, 1, 1, "X98"},
        {100, 1, 0, ""},
    };
    for (const Case &c : cases) {
        // Room for three characters and the terminator. The filler shows that a refused sheet
        // still gets its buffer overwritten, with an empty string.
        char out[4] = "zzz";
        EXPECT_EQ(GET_SHEET_EXTENSION(c.sheet, out, c.type), c.ok) << c.sheet;
        EXPECT_STREQ(out, c.extension) << c.sheet;
    }
    // One message for the whole table: the eight accepted cases raise no box.
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - Too Many Sheets For 'get_sheet_extension'\n");
}

TEST_F(SheetHost, NewWorkfilesGetNamesNeverGivenBefore)
{
    Workfile_Object first, second;
    char name1[KV_WF_NAME_SIZE], name2[KV_WF_NAME_SIZE];
    ASSERT_EQ(CREATE_NEW_WORKFILE("KV", &first, name1), 1) << boxes();
    EXPECT_STREQ(name1, "KV1.XLS");
    EXPECT_TRUE(on_disk(root / "KESTROVA" / "KV1.XLS"));
    EXPECT_EQ(first.is_open, 1);
    EXPECT_EQ(first.num_sheets, 1);
    EXPECT_EQ(first.sheet_capacity, KV_WF_SHEET_STEP);
    EXPECT_EQ(first.ptr_sheetlist[0], KVWS_FIND_SHEET("KV1.XLS")->id);
    // The name is kept with its length in byte 0, here 7 for KV1.XLS, and the text from byte 1 on.
    // The text is zero-terminated as well, so bytefilename + 1 reads as a C string.
    EXPECT_EQ((uint8_t)first.bytefilename[0], 7);
    EXPECT_STREQ(first.bytefilename + 1, "KV1.XLS");
    // Deleted in between: the number is still not given again.
    EXPECT_EQ(DELETE_FILE_GIVEN_ID(first.ptr_sheetlist[0]), 1) << boxes();
    EXPECT_FALSE(on_disk(root / "KESTROVA" / "KV1.XLS"));
    EXPECT_EQ(KVWS_FIND_BOOK("KV1.XLS"), nullptr);
    // Deleting the file does not release the object; the caller still has to destroy it before the
    // structure is filled again.
    LCIWFDESTROY(&first);
    ASSERT_EQ(CREATE_NEW_WORKFILE("KV", &second, name2), 1);
    EXPECT_STREQ(name2, "KV2.XLS");
    LCIWFDESTROY(&second);
    // A number taken by a file already on disk is passed over.
    std::ofstream(root / "KESTROVA" / "KV3.XLS") << "x";
    // The file on disk holds a single letter and is no workbook, so its existence alone makes the
    // number 3 taken.
    ASSERT_EQ(CREATE_NEW_WORKFILE("KV", &second, name2), 1);
    EXPECT_STREQ(name2, "KV4.XLS");
    LCIWFDESTROY(&second);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, NewMacroFilesTakeTheLowestFreeNumber)
{
    Workfile_Object wf;
    char name[KV_WF_NAME_SIZE];
    ASSERT_EQ(CREATE_NEW_MACROFILE("MAC", &wf, name), 1) << boxes();
    EXPECT_STREQ(name, "MAC1.XLM");
    EXPECT_EQ(KVWS_FIND_SHEET("MAC1.XLM")->kind, KV_MACROSHEET);
    // Destroying the object leaves the document in place, so MAC1.XLM stays taken and the next
    // call must give MAC2.
    LCIWFDESTROY(&wf);
    ASSERT_EQ(CREATE_NEW_MACROFILE("MAC", &wf, name), 1);
    EXPECT_STREQ(name, "MAC2.XLM");
    ASSERT_EQ(DELETE_FILE_GIVEN_ID(wf.ptr_sheetlist[0]), 1);
    LCIWFDESTROY(&wf);
    // Unlike worksheet files, macro files get a deleted number back: MAC2 was removed just above
    // and is given again.
    ASSERT_EQ(CREATE_NEW_MACROFILE("MAC", &wf, name), 1);
    EXPECT_STREQ(name, "MAC2.XLM");
    LCIWFDESTROY(&wf);
    // A base too long for a workfile name: the object cannot be made.
    EXPECT_EQ(CREATE_NEW_MACROFILE("ABCDEFGHIJKLMNOPQRSTUVW", &wf, name), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - Unable To Construct Workfile Object\n");
    EXPECT_EQ(live_blocks(), 0) << kvtest::heap_report();
}

TEST_F(SheetHost, WorkfileOfSeveralSheets)
{
    Workfile_Object wf;
    char name[KV_WF_NAME_SIZE];
    ASSERT_EQ(CREATE_NEW_WORKFILE("WGT", &wf, name), 1) << boxes();
    // The third argument is the number of sheets to add, so 1 + 2 gives the three sheets checked
    // next.
    ASSERT_EQ(LCIWFINSERTSHEET(&wf, 1, 2, 1), 1) << boxes();
    EXPECT_EQ(wf.num_sheets, 3);
    EXPECT_STREQ(wf.bytefilename + 1, "WGT1.XLS"); // the name as it was
    for (const char *file : {"WGT1.XLS", "WGT1.X1S", "WGT1.X2S"})
        EXPECT_TRUE(on_disk(root / "KESTROVA" / file)) << file;
    // The list counts from 0 while sheets count from 1: sheet 2 is entry 1, and its file ends in
    // X1S.
    EXPECT_EQ(wf.ptr_sheetlist[1], KVWS_FIND_SHEET("WGT1.X1S")->id);
    EXPECT_EQ(wf.ptr_sheetlist[2], KVWS_FIND_SHEET("WGT1.X2S")->id);

    // Sheet 3's range is on the third file.
    Range_Object range;
    // The range is asked for under the first file's name. The sheet number and the workfile's list
    // together lead to the file that really holds it, WGT1.X2S for sheet 3.
    ASSERT_EQ(LCIRGCONSTRUCTCOORDS("WGT1.XLS", 3, 1, &range, &wf), 1);
    LCIRGINSERTSUBRANGE(&range, 1, 2, 2, 2, 2);
    char sheet[KV_SHEETNAME_ROOM];
    uint16_t areas;
    LCIRGGETNAMEANDSUBRANGES(&range, sheet, &areas);
    EXPECT_STREQ(sheet, "WGT1.X2S");
    LCIRGDESTROY(&range);
    // A sheet above the first cannot be found without the workfile, and sheet 4 lies beyond the
    // three it has. Both calls fail, and the range they were given needs no destroying.
    EXPECT_EQ(LCIRGCONSTRUCTCOORDS("WGT1.XLS", 2, 1, &range, nullptr), 0);
    EXPECT_EQ(LCIRGCONSTRUCTCOORDS("WGT1.XLS", 4, 1, &range, &wf), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - Construct Range ptr_Workfile_Object is NULL\n"
                       "[Kestrova Error] Internal Error: Notify ZWK - Construct Range Sheet Number Beyond The "
                       "Workfile\n");
    // The messages are compared as one text, so the two expected ones must go before the next
    // check.
    clear_boxes();

    // Only the highest sheets may go.
    EXPECT_EQ(LCIWFDELETESHEETS(&wf, 2, 2), 1) << boxes();
    EXPECT_EQ(wf.num_sheets, 1);
    EXPECT_FALSE(on_disk(root / "KESTROVA" / "WGT1.X1S"));
    EXPECT_FALSE(on_disk(root / "KESTROVA" / "WGT1.X2S"));
    EXPECT_TRUE(on_disk(root / "KESTROVA" / "WGT1.XLS"));
    ASSERT_EQ(LCIWFINSERTSHEET(&wf, 1, 2, 1), 1);
    // With three sheets again, removing just sheet 2 would leave sheet 3 above a gap in the
    // numbering, so the call is refused.
    EXPECT_EQ(LCIWFDELETESHEETS(&wf, 2, 1), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Internal Error: Notify ZWK - LciWfDeleteSheets Is Only Supposed To Delete "
                       "Highest Sheets\n");
    LCIWFDESTROY(&wf);
    EXPECT_EQ(live_blocks(), 0) << kvtest::heap_report();
}

TEST_F(SheetHost, SheetListGrowsPastItsFirstThirtyEntries)
{
    Workfile_Object wf;
    char name[KV_WF_NAME_SIZE];
    ASSERT_EQ(CREATE_NEW_WORKFILE("BIG", &wf, name), 1);
    // The first sheet and 31 more make 32 entries, too many for the first 30, so the list grows by
    // one further step to 60.
    ASSERT_EQ(LCIWFINSERTSHEET(&wf, 1, 31, 1), 1) << boxes();
    EXPECT_EQ(wf.num_sheets, 32);
    EXPECT_EQ(wf.sheet_capacity, 60);
    EXPECT_EQ(wf.ptr_sheetlist[31], KVWS_FIND_SHEET("BIG1.X31")->id);
    // Entry 29 is the last of the first block and must have kept its value when the list grew;
    // entry 31 lies in the added part.
    EXPECT_EQ(wf.ptr_sheetlist[29], KVWS_FIND_SHEET("BIG1.X29")->id);
    LCIWFDESTROY(&wf);
}

TEST_F(SheetHost, WorkfileOfAFileNotOpenIsOpenedBySaving)
{
    ASSERT_EQ(LCIWFNEW(1), 1);
    Workfile_Object wf;
    // The object is made from the name alone and no such document is open yet. Saving gives the
    // name to the active document, the one LCIWFNEW has just made, and fills in its sheet id.
    ASSERT_EQ(LCIWFCONSTRUCTNAME("SCRATCH.XLS", &wf), 1);
    EXPECT_EQ(wf.is_open, 0);
    ASSERT_EQ(LCIWFSAVE(&wf), 1) << boxes();
    EXPECT_EQ(wf.is_open, 1);
    EXPECT_EQ(wf.ptr_sheetlist[0], KVWS_ACTIVE_SHEET()->id);
    EXPECT_TRUE(on_disk(root / "KESTROVA" / "SCRATCH.XLS"));
    // The comparison uses the bare file name: a wrong directory, or a drive without a backslash,
    // does not matter.
    EXPECT_EQ(IS_FILE_ACTIVE("C:\\ANYWHERE\\SCRATCH.XLS"), 1);
    EXPECT_EQ(IS_FILE_ACTIVE("C:SCRATCH.XLS"), 1);
    EXPECT_EQ(IS_FILE_ACTIVE("OTHER.XLS"), 0);
    EXPECT_EQ(IS_FILE_ACTIVE(""), 0);
    EXPECT_EQ(BRINGSHEETTOTOP("Book1", 2, 3), 1);
    EXPECT_EQ(KVWS_ACTIVE_BOOK()->name, "Book1");
    EXPECT_EQ(BRINGSHEETTOTOP("OTHER.XLS", 1, 1), 0);
    LCIWFDESTROY(&wf);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, ActiveFilesLeaveOutChartsAndMacroSheets)
{
    open_fixture("data.xlsx");
    Workfile_Object wf;
    char name[KV_WF_NAME_SIZE];
    ASSERT_EQ(CREATE_NEW_MACROFILE("MACRO", &wf, name), 1);
    LCIWFDESTROY(&wf);
    ASSERT_EQ(LCIWFNEW(1), 1); // an unsaved worksheet, "Sheet1"
    XLOPER two{};
    two.xltype = xltypeNum, two.val.num = 2;
    ASSERT_EQ(Excel4(xlcNew, nullptr, 1, &two), xlretSuccess); // a chart
    char list[KV_RANGELIST_ROOM];
    EXPECT_EQ(GETACTIVEFILES(list), 1) << boxes();
    // The names come in capitals, separated by commas. MACRO1.XLM and Chart1 are open too but do
    // not appear, while the unsaved Sheet1 does.
    EXPECT_STREQ(list, "SHEET1,DATA.XLS,BOOK1");
    EXPECT_EQ(IS_CHART("Chart1"), 1);
    EXPECT_EQ(IS_CHART("DATA.XLS"), 0);
    EXPECT_EQ(IS_WORKBOOK("DATA.XLS"), 0); // Excel 5 and later
    char path[KV_PATH_SIZE];
    EXPECT_EQ(GETACTIVEFILEPATH("DATA.XLS", path), 1);
    EXPECT_STREQ(path, "C:\\WORK");
    // An unsaved document has no directory but is still found, so the result is 1 with an empty
    // path. Callers must look at the result, not at the path, to tell it from a file that is not
    // open.
    EXPECT_EQ(GETACTIVEFILEPATH("Sheet1", path), 1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(GETACTIVEFILEPATH("NOPE.XLS", path), 0);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, OpeningAWorksheetFile)
{
    std::filesystem::copy_file(std::string(KV_SOURCE_DIR) + "/tests/sheet/fixtures/data.xlsx", root / "WORK" / "data.xlsx");
    EXPECT_EQ(OPEN_WORKSHEET_FILE("C:\\WORK\\MISSING.XLS"), 0);
    EXPECT_EQ(OPEN_WORKSHEET_FILE("C:\\WORK\\DATA.XLSX"), 1);
    // The host knows the document under the extension XLS although the file on disk is an XLSX.
    EXPECT_NE(KVWS_FIND_BOOK("DATA.XLS"), nullptr);
    // Error checking has to be on after the failed opening as well as after the successful one.
    EXPECT_TRUE(KVWS().error_checking);
    EXPECT_EQ(boxes(), "");
}

TEST_F(SheetHost, MoveRowLeavesBlanksAndCopiesGoThroughTheClipboard)
{
    open_fixture("data.xlsx");
    const char *DATA = "[DATA.XLS]Data";
    Cell_Object from, to;
    ASSERT_EQ(LCICLCONSTRUCTCOORDS(DATA, 1, 1, &from), 1);
    ASSERT_EQ(LCICLCONSTRUCTCOORDS("[DATA.XLS]Notes", 1, 1, &to), 1);
    // Row 2, columns 1 to 3, goes to row 5 from column 2 on. The values there are ten times the
    // row plus the column, so 21, 22 and 23 arrive in columns 2 to 4.
    EXPECT_EQ(MOVEROW(&from, &to, 2, 1, 3, 5, 2), 1);
    for (int c = 1; c <= 3; c++) {
        EXPECT_EQ(host_text(DATA, 2, c), "' '") << c;
        EXPECT_EQ(host_text("[DATA.XLS]Notes", 5, c + 1), std::to_string(20 + c)) << c;
    }
    LCICLSETROW(&from, 3);
    LCICLSETCOL(&from, 1);
    LCICLSETROW(&to, 9);
    LCICLSETCOL(&to, 1);
    EXPECT_EQ(MOVECELLCONTENTS(&from, &to), 1);
    EXPECT_EQ(host_text(DATA, 3, 1), "' '");
    EXPECT_EQ(host_text("[DATA.XLS]Notes", 9, 1), "31");
    LCICLDESTROY(&from);
    LCICLDESTROY(&to);

    // The copy calls return 0 for success and an error code otherwise, 32 for a sheet that is not
    // open, whereas the move and insert calls return 1 for success.
    EXPECT_EQ(COPYROW(DATA, "[DATA.XLS]Notes", 4, 1, 3, 12, 2), 0) << boxes();
    EXPECT_EQ(host_text("[DATA.XLS]Notes", 12, 2), "41");
    EXPECT_EQ(host_text("[DATA.XLS]Notes", 12, 4), "43");
    // Column 2, rows 10 to 12, goes to column 6 from row 1 on, so row 3 receives what stood in row
    // 12.
    EXPECT_EQ(COPYCOL(DATA, "[DATA.XLS]Notes", 2, 10, 12, 6, 1), 0) << boxes();
    EXPECT_EQ(host_text("[DATA.XLS]Notes", 1, 6), "20");
    EXPECT_EQ(host_text("[DATA.XLS]Notes", 3, 6), "24");
    EXPECT_EQ(COPYROW("NOPE.XLS", DATA, 1, 1, 1, 1, 1), 32);

    // Inserting part of a row pushes the cells below it down.
    EXPECT_EQ(INSERT_PARTIAL_ROW(DATA, 1, 1, 2), 1) << boxes();
    EXPECT_EQ(host_text(DATA, 1, 1), "<none>");
    EXPECT_EQ(host_text(DATA, 2, 1), "11");
    // The insertion covers columns 1 and 2 of row 1; column 3 lies outside it and does not move.
    EXPECT_EQ(host_text(DATA, 1, 3), "13");
    clear_boxes();
    EXPECT_EQ(INSERT_PARTIAL_ROW("NOPE.XLS", 1, 1, 2), 0);
    EXPECT_EQ(boxes(), "[Kestrova Error] Too Much Data: Cannot Insert Row, Task Aborted\n");
}

} // namespace
