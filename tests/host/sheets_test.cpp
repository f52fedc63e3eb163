// The workbook services: reference texts, names, documents, files, entry and macros.
#include <fstream>

#include "common/runprog.h"
#include "host/bookfile.h"
#include "host/hostctx.h"
#include "hosttest.h"

using namespace hosttest;

namespace {
// Calls worksheet functions and commands through xl() and checks both the value they answer and
// what they leave behind in cells, files and the batch log. SetUp gives each test a workbook of
// two sheets, and many calls act on whatever sheet, selection or setting is current, so the order
// of steps inside a test matters. Results that own memory are released with KVX_FREE once their
// contents have been checked or copied. The last test works differently: it runs kvhost as a
// separate process and shares only files under root with it.
class Sheets : public HostTest {
protected:
    KvBook *book = nullptr; // "[BOOK1.XLS]Sheet1" and "[BOOK1.XLS]Data", Sheet1 active
    void SetUp() override
    {
        // GoogleTest does not chain SetUp through base classes, so the base fixture has to be
        // called by hand, and before the workbook is made.
        HostTest::SetUp();
        book = KVWS_NEW_BOOK("BOOK1.XLS", false, KV_WORKSHEET);
        KVWS_ADD_SHEET(*book, "Data", KV_WORKSHEET);
    }
    KvSheet &sheet(int i) { return *book->sheets[i]; }
    // Calls fn and returns its text. A result of another type comes back as "(type N)", so a
    // failed comparison shows what arrived instead. The arguments are copied as plain structs: a
    // reference among them still belongs to the caller, who frees it. The check is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::string text_of(int fn, std::vector<XLOPER> args)
    {
        XLOPER r;
        EXPECT_EQ(xl(fn, &r, args), xlretSuccess);
        std::string t = KVX_TYPE(&r) == xltypeStr ? KVX_TEXT(&r) : "(type " + std::to_string(KVX_TYPE(&r)) + ")";
        KVX_FREE(r);
        return t;
    }
};

TEST_F(Sheets, TextrefAndReftextInBothStylesWithPrefixes)
{
    struct Case {
        const char *text;
        bool a1;
        DWORD sheet_index;
        // Zero-based and inclusive, in the order first row, last row, first column, last column:
        // R3C2:R9C2 is {2, 8, 1, 1}.
        XLREF area;
        const char *r1c1, *a1_text;
    };
    // A text without a sheet name belongs to the active sheet, hence index 0 for the first two.
    // The last case is the bottom right corner of the sheet: column 256 is IV, as 9 * 26 + 22 =
    // 256.
    const Case cases[] = {
        {"R1C1:R5C3", false, 0, {0, 4, 0, 2}, "[BOOK1.XLS]Sheet1!R1C1:R5C3", "[BOOK1.XLS]Sheet1!$A$1:$C$5"},
        {"A1:C5", true, 0, {0, 4, 0, 2}, "[BOOK1.XLS]Sheet1!R1C1:R5C3", "[BOOK1.XLS]Sheet1!$A$1:$C$5"},
        {"Data!R2C1", false, 1, {1, 1, 0, 0}, "[BOOK1.XLS]Data!R2C1", "[BOOK1.XLS]Data!$A$2"},
        {"[BOOK1.XLS]Data!$B$3:$B$9", true, 1, {2, 8, 1, 1}, "[BOOK1.XLS]Data!R3C2:R9C2", "[BOOK1.XLS]Data!$B$3:$B$9"},
        {"[BOOK1.XLS]Sheet1!R16384C256", false, 0, {16383, 16383, 255, 255}, "[BOOK1.XLS]Sheet1!R16384C256",
         "[BOOK1.XLS]Sheet1!$IV$16384"},
    };
    for (const Case &c : cases) {
        XLOPER ref;
        ASSERT_EQ(xl(xlfTextref, &ref, {Text(c.text).x, KVX_BOOL(c.a1)}), xlretSuccess) << c.text;
        ASSERT_EQ(KVX_TYPE(&ref), xltypeRef) << c.text;
        EXPECT_EQ(ref.val.mref.idSheet, sheet(c.sheet_index).id) << c.text;
        const XLREF &a = ref.val.mref.lpmref->reftbl[0];
        EXPECT_EQ(a.rwFirst, c.area.rwFirst) << c.text;
        EXPECT_EQ(a.rwLast, c.area.rwLast) << c.text;
        EXPECT_EQ(a.colFirst, c.area.colFirst) << c.text;
        EXPECT_EQ(a.colLast, c.area.colLast) << c.text;
        // The reference is written back in both styles whichever style it was read in, and always
        // with the workbook and sheet in front.
        EXPECT_EQ(text_of(xlfReftext, {ref, KVX_BOOL(false)}), c.r1c1);
        EXPECT_EQ(text_of(xlfReftext, {ref, KVX_BOOL(true)}), c.a1_text);
        KVX_FREE(ref);
    }
    // Texts that are not references, or beyond the sheet, are the error value #REF!.
    for (const char *bad : {"R16385C1", "R1C257", "R0C1", "NOPE.XLS!R1C1", "hello world"}) {
        XLOPER r;
        // The call itself succeeds even for a bad text; the failure is carried in the value.
        ASSERT_EQ(xl(xlfTextref, &r, {Text(bad).x, KVX_BOOL(false)}), xlretSuccess);
        EXPECT_EQ(r.xltype, xltypeErr) << bad;
        KVX_FREE(r);
    }
}

TEST_F(Sheets, GermanSettingsReadZAndS)
{
    // The setting lives in the shared workbook state, not in the book, and it changes the letters
    // TEXTREF accepts: Z2S3 is row 2, column 3, so indexes 1 and 2.
    KVWS().german = true;
    XLOPER ref, settings;
    ASSERT_EQ(xl(xlfTextref, &ref, {Text("Z2S3").x, KVX_BOOL(false)}), xlretSuccess);
    ASSERT_EQ(KVX_TYPE(&ref), xltypeRef);
    EXPECT_EQ(ref.val.mref.lpmref->reftbl[0].rwFirst, 1);
    EXPECT_EQ(ref.val.mref.lpmref->reftbl[0].colFirst, 2);
    KVX_FREE(ref);
    ASSERT_EQ(xl(xlfGetWorkspace, &settings, {num(37)}), xlretSuccess);
    ASSERT_EQ(settings.xltype, xltypeMulti);
    XLOPER *item = settings.val.array.lparray - 1; // items are counted from 1
    EXPECT_EQ(KVX_TEXT(&item[3]), ",");
    EXPECT_EQ(KVX_TEXT(&item[5]), ";");
    EXPECT_EQ(KVX_TEXT(&item[6]), "Z");
    EXPECT_EQ(KVX_TEXT(&item[7]), "S");
    EXPECT_EQ(item[32].val.num, 1);
    KVX_FREE(settings);
    // With the flag off, the list answers "," and "R" where it gave ";" and "Z", so it is built
    // from the setting at each call.
    KVWS().german = false;
    ASSERT_EQ(xl(xlfGetWorkspace, &settings, {num(37)}), xlretSuccess);
    // The first array has been freed, so item must be pointed at the new one before it is used
    // again.
    item = settings.val.array.lparray - 1;
    EXPECT_EQ(KVX_TEXT(&item[5]), ",");
    EXPECT_EQ(KVX_TEXT(&item[6]), "R");
    KVX_FREE(settings);
}

TEST_F(Sheets, NamesWithSeveralAreas)
{
    // GET.NAME writes its definition in the style this flag selects, so the expected texts below
    // depend on it.
    KVWS().r1c1 = true;
    XLOPER two = KVX_REF(sheet(0).id, {XLREF{0, 4, 0, 1}, XLREF{9, 19, 0, 1}}), r;
    ASSERT_EQ(xl(xlcDefineName, &r, {Text("TRAIN").x, two}), xlretSuccess);
    // The name is read back several times after this free, so it must not depend on the memory of
    // the reference it was defined from.
    KVX_FREE(two);
    ASSERT_EQ(xl(xlcDefineName, &r, {Text("Other").x, Text("=R1C1").x}), xlretSuccess);
    EXPECT_EQ(text_of(xlfGetName, {Text("BOOK1.XLS!TRAIN").x}), "=R1C1:R5C2,R10C1:R20C2");
    // The same name is found without its workbook and in lower case, because the lookup falls back
    // to the active book and ignores case.
    EXPECT_EQ(text_of(xlfGetName, {Text("train").x}), "=R1C1:R5C2,R10C1:R20C2");
    // GET.DEF goes the other way, from definition to name. TRAIN also begins at R1C1, but only a
    // whole definition counts as a match.
    EXPECT_EQ(text_of(xlfGetDef, {Text("R1C1").x, Text("BOOK1.XLS").x}), "Other");
    // From another sheet the definition names its sheet, so TEXTREF reads it back there.
    KVWS_ACTIVATE(book, &sheet(1));
    EXPECT_EQ(text_of(xlfGetName, {Text("TRAIN").x}), "=[BOOK1.XLS]Sheet1!R1C1:R5C2,[BOOK1.XLS]Sheet1!R10C1:R20C2");
    KVWS().r1c1 = false;
    EXPECT_EQ(text_of(xlfGetName, {Text("TRAIN").x}), "=[BOOK1.XLS]Sheet1!$A$1:$B$5,[BOOK1.XLS]Sheet1!$A$10:$B$20");
    // An unknown name is an error value, #NAME?, and not a failed call.
    ASSERT_EQ(xl(xlfGetName, &r, {Text("BOOK1.XLS!MISSING").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    EXPECT_EQ(r.val.err, xlerrName);
    XLOPER names;
    // The document may be given with a folder in front; the open book still answers. The names
    // come in the order they were defined, not sorted, or "Other" would be first.
    ASSERT_EQ(xl(xlfNames, &names, {Text("C:\\DATA\\BOOK1.XLS").x}), xlretSuccess);
    ASSERT_EQ(names.xltype, xltypeMulti);
    ASSERT_EQ(names.val.array.columns, 2);
    EXPECT_EQ(KVX_TEXT(&names.val.array.lparray[0]), "TRAIN");
    EXPECT_EQ(KVX_TEXT(&names.val.array.lparray[1]), "Other");
    KVX_FREE(names);
}

TEST_F(Sheets, EntryRecalculatesAndRunsTheEntryMacro)
{
    KvSheet &s = sheet(0);
    std::string error;
    // Cells are addressed by zero-based row and column, so (1, 0) is A2. It holds ten times A1: 20
    // at first, then 50 once xlSet puts 5 in A1.
    ASSERT_TRUE(KVCTX_ENTER(s, 0, 0, "2", error));
    ASSERT_TRUE(KVCTX_ENTER(s, 1, 0, "=A1*10", error)) << error;
    XLOPER cell = KVX_REF(s.id, {XLREF{0, 0, 0, 0}}), r;
    ASSERT_EQ(xl(xlSet, &r, {cell, num(5)}), xlretSuccess);
    EXPECT_EQ(KVCELL_GET(s, 1, 0)->num, 50) << "recalculated after xlSet";
    // Manual calculation keeps the old result until calculation is automatic again.
    ASSERT_EQ(xl(xlcCalculation, &r, {num(3)}), xlretSuccess);
    ASSERT_EQ(xl(xlSet, &r, {cell, num(7)}), xlretSuccess);
    EXPECT_EQ(KVCELL_GET(s, 1, 0)->num, 50);
    XLOPER mode;
    ASSERT_EQ(xl(xlfGetDocument, &mode, {num(14)}), xlretSuccess);
    EXPECT_EQ(mode.val.num, 3);
    // No cell is entered after this, so the step from 50 to 70 shows that switching back to
    // automatic recalculates by itself.
    ASSERT_EQ(xl(xlcCalculation, &r, {num(1)}), xlretSuccess);
    EXPECT_EQ(KVCELL_GET(s, 1, 0)->num, 70);
    KVX_FREE(cell);
    // ON.ENTRY: a registered command runs after each entry the user makes on the sheet.
    XLOPER id;
    // The last argument, 2, registers the procedure as a command rather than a worksheet function.
    ASSERT_EQ(xl(xlfRegister, &id,
                 {Text(fake_addin_path()).x, Text("FakeHello").x, Text("A").x, Text("FakeHello").x, Text("").x, num(2)}),
              xlretSuccess);
    ASSERT_EQ(xl(xlcOnEntry, &r, {Text("[BOOK1.XLS]Sheet1").x, Text("FakeHello").x}), xlretSuccess);
    ASSERT_TRUE(KVCTX_USER_ENTRY(s, 3, 3, "hello", error)) << error;
    // The log is not cleared within this test, so the sizes checked from here on are running
    // totals.
    ASSERT_EQ(KVUI_BATCH().log.size(), 1u);
    EXPECT_EQ(KVUI_BATCH().log[0].text, "Hello from the fake add-in");
    // Leaving out the macro argument removes the watch on that sheet.
    ASSERT_EQ(xl(xlcOnEntry, &r, {Text("[BOOK1.XLS]Sheet1").x}), xlretSuccess);
    ASSERT_TRUE(KVCTX_USER_ENTRY(s, 3, 3, "again", error));
    EXPECT_EQ(KVUI_BATCH().log.size(), 1u) << "no handler after ON.ENTRY without a macro";
    // ON.DATA watches the same way, and only its own sheet.
    ASSERT_EQ(xl(xlcOnData, &r, {Text("[BOOK1.XLS]Sheet1").x, Text("FakeHello").x}), xlretSuccess);
    ASSERT_TRUE(KVCTX_USER_ENTRY(s, 4, 3, "data", error)) << error;
    ASSERT_EQ(KVUI_BATCH().log.size(), 2u);
    EXPECT_EQ(KVUI_BATCH().log[1].text, "Hello from the fake add-in");
    // Both watches naming one macro run it once an entry.
    ASSERT_EQ(xl(xlcOnEntry, &r, {Text("[BOOK1.XLS]Sheet1").x, Text("fakehello").x}), xlretSuccess);
    ASSERT_TRUE(KVCTX_USER_ENTRY(s, 4, 3, "both", error)) << error;
    ASSERT_EQ(KVUI_BATCH().log.size(), 3u);
    ASSERT_EQ(xl(xlcOnEntry, &r, {Text("[BOOK1.XLS]Sheet1").x}), xlretSuccess);
    ASSERT_EQ(xl(xlcOnData, &r, {Text("[BOOK1.XLS]Sheet1").x}), xlretSuccess);
    ASSERT_TRUE(KVCTX_USER_ENTRY(s, 4, 3, "more", error));
    EXPECT_EQ(KVUI_BATCH().log.size(), 3u) << "no handler after ON.DATA without a macro";
    // A registered command typed into a worksheet does nothing and answers #VALUE!, however often
    // the sheet is recalculated; only a macro runs it.
    ASSERT_TRUE(KVCTX_USER_ENTRY(s, 6, 3, "=FakeHello()", error)) << error;
    // A full recalculation and one more entry give the formula two further chances to run the
    // command.
    KVCTX_RECALC_ALL();
    ASSERT_TRUE(KVCTX_USER_ENTRY(s, 7, 3, "1", error)) << error;
    EXPECT_EQ(KVCELL_GET(s, 6, 3)->type, xltypeErr);
    // An error cell keeps its error code in num.
    EXPECT_EQ(KVCELL_GET(s, 6, 3)->num, xlerrValue);
    EXPECT_EQ(KVUI_BATCH().log.size(), 3u) << "the command ran from a worksheet";
}

TEST_F(Sheets, DocumentsNewSaveReopenAndDelete)
{
    XLOPER r;
    ASSERT_EQ(xl(xlcNew, &r, {num(1)}), xlretSuccess);
    ASSERT_EQ(xl(xlcNew, &r, {num(3)}), xlretSuccess);
    XLOPER docs;
    ASSERT_EQ(xl(xlfDocuments, &docs, {}), xlretSuccess);
    ASSERT_EQ(docs.xltype, xltypeMulti);
    std::vector<std::string> names;
    for (int i = 0; i < docs.val.array.columns; i++)
        names.push_back(KVX_TEXT(&docs.val.array.lparray[i]));
    KVX_FREE(docs);
    // The newest document comes first: Macro1 was made after Sheet1, and both after the BOOK1.XLS
    // of SetUp.
    EXPECT_EQ(names, (std::vector<std::string>{"Macro1", "Sheet1", "BOOK1.XLS", "Book1"}));
    XLOPER kind;
    ASSERT_EQ(xl(xlfGetDocument, &kind, {num(3), Text("Macro1").x}), xlretSuccess);
    EXPECT_EQ(kind.val.num, 3);
    // The worksheet saved under a DOS name in the add-in's folder, closed, opened again.
    ASSERT_EQ(xl(xlcActivate, &r, {Text("Sheet1").x}), xlretSuccess);
    std::string error;
    ASSERT_TRUE(KVCTX_ENTER(*KVWS_ACTIVE_SHEET(), 0, 0, "41", error));
    ASSERT_TRUE(KVCTX_ENTER(*KVWS_ACTIVE_SHEET(), 1, 0, "=A1+1", error));
    ASSERT_EQ(xl(xlcSaveAs, &r, {Text("C:\\KESTROVA\\NEW1.XLS").x}), xlretSuccess);
    // Saving under a new name renames the open document too, and C:\KESTROVA is the folder
    // KESTROVA under root.
    EXPECT_EQ(KVWS_ACTIVE_BOOK()->name, "NEW1.XLS");
    EXPECT_TRUE(std::filesystem::exists(root / "KESTROVA" / "NEW1.XLS"));
    ASSERT_EQ(xl(xlcFileClose, &r, {KVX_BOOL(false)}), xlretSuccess);
    // The book must be gone from memory here, or the checks after the reopening would say nothing
    // about the file.
    EXPECT_EQ(KVWS_FIND_BOOK("NEW1.XLS"), nullptr);
    ASSERT_EQ(xl(xlcOpen, &r, {Text("C:\\KESTROVA\\NEW1.XLS").x}), xlretSuccess);
    KvSheet *again = KVWS_FIND_SHEET("NEW1.XLS");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(KVWS_SHEET_NAME(again->id), "NEW1.XLS") << "a single-sheet document stays one";
    EXPECT_EQ(KVCTX_CELL_TEXT(*again, 1, 0), "=A1+1");
    // 41 + 1, with the formula kept beside its value.
    EXPECT_EQ(KVCELL_GET(*again, 1, 0)->num, 42);
    XLOPER path;
    ASSERT_EQ(xl(xlfGetDocument, &path, {num(2), Text("NEW1.XLS").x}), xlretSuccess);
    // The folder alone, without the file name or a closing backslash.
    EXPECT_EQ(KVX_TEXT(&path), "C:\\KESTROVA");
    KVX_FREE(path);
    XLOPER files;
    ASSERT_EQ(xl(xlfFiles, &files, {Text("C:\\KESTROVA\\*.XLS").x}), xlretSuccess);
    ASSERT_EQ(files.xltype, xltypeMulti);
    EXPECT_EQ(KVX_TEXT(&files.val.array.lparray[0]), "NEW1.XLS");
    KVX_FREE(files);
    // An open file is not deleted; once closed it is.
    EXPECT_EQ(xl(xlcFileDelete, &r, {Text("C:\\KESTROVA\\NEW1.XLS").x}), xlretFailed);
    ASSERT_EQ(xl(xlcClose, &r, {}), xlretSuccess);
    ASSERT_EQ(xl(xlcFileDelete, &r, {Text("C:\\KESTROVA\\NEW1.XLS").x}), xlretSuccess);
    EXPECT_FALSE(std::filesystem::exists(root / "KESTROVA" / "NEW1.XLS"));
    EXPECT_EQ(xl(xlcOpen, &r, {Text("C:\\KESTROVA\\NEW1.XLS").x}), xlretFailed);
}

TEST_F(Sheets, CopyPasteValuesInsertAndSort)
{
    KvSheet &s = sheet(0);
    std::string error;
    const char *col[] = {"3", "1", "2"};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(KVCTX_ENTER(s, i, 0, col[i], error));
        ASSERT_TRUE(KVCTX_ENTER(s, i, 1, "=A" + std::to_string(i + 1) + "*2", error));
    }
    XLOPER r;
    ASSERT_EQ(xl(xlcCopy, &r, {Text("[BOOK1.XLS]Sheet1!R1C2:R3C2").x}), xlretSuccess);
    // The paste goes to the current selection, so the target is selected between copy and paste.
    ASSERT_EQ(xl(xlcFormulaGoto, &r, {Text("[BOOK1.XLS]Data!R2C1").x}), xlretSuccess);
    ASSERT_EQ(xl(xlcPasteSpecial, &r, {num(3), num(1), KVX_BOOL(false), KVX_BOOL(false)}), xlretSuccess);
    KvSheet &d = sheet(1);
    // Column B holds 6, 2 and 4. Pasted from row 2 of Data down, they land at row indexes 1 to 3.
    EXPECT_EQ(KVCELL_GET(d, 1, 0)->num, 6);
    EXPECT_TRUE(KVCELL_GET(d, 1, 0)->formula.empty()) << "values only";
    EXPECT_EQ(KVCELL_GET(d, 3, 0)->num, 4);
    // INSERT shifts the selected cells down; SORT orders the rows by the key column.
    ASSERT_EQ(xl(xlcFormulaGoto, &r, {Text("[BOOK1.XLS]Data!R2C1").x}), xlretSuccess);
    ASSERT_EQ(xl(xlcInsert, &r, {num(2)}), xlretSuccess);
    // The cell opened up by the insert does not exist at all, so the lookup gives null rather than
    // a blank cell.
    EXPECT_EQ(KVCELL_GET(d, 1, 0), nullptr);
    EXPECT_EQ(KVCELL_GET(d, 2, 0)->num, 6);
    // Both columns are selected so that whole rows move, though only column A is the key.
    ASSERT_EQ(xl(xlcFormulaGoto, &r, {Text("[BOOK1.XLS]Sheet1!R1C1:R3C2").x}), xlretSuccess);
    ASSERT_EQ(xl(xlcSort, &r, {num(1), Text("[BOOK1.XLS]Sheet1!R1C1").x, num(1)}), xlretSuccess);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(KVCELL_GET(s, i, 0)->num, i + 1);
        // The row with 3 moves from row 1 to row 3, and its formula must then read A3 to give 6;
        // still reading A1 it would give 2.
        EXPECT_EQ(KVCELL_GET(s, i, 1)->num, 2 * (i + 1)) << "formulas move with their rows";
    }
}

// Runs kvhost with args, replaces out with its output and returns its exit status. The line goes
// through a shell, so callers put paths in single quotes.
int run_program(const std::string &args, std::string &out)
{
    kvtest::Ran r = kvtest::run_shell(std::string(KV_BIN_DIR) + "/kvhost --no-addin " + args);
    out = r.out;
    return r.status;
}

TEST_F(Sheets, MacroFileRunsAndItsResultsAreSavedAndReadBack)
{
    std::string dir = root.string();
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before kvhost opens it.
    std::ofstream(dir + "/data.csv") << "x,y\n1,2\n3,4\n";
    // The macro selects C2 and enters a sum there, 1 + 2 = 3. A2:A3 add up to 4, which is over 3,
    // so D1 becomes "big".
    std::ofstream(dir + "/job.xlm") << "=FORMULA.GOTO(\"[DATA.XLS]data!R2C3\")\n"
                                       "=FORMULA(\"=SUM(A2:B2)\")\n"
                                       "=IF(SUM([DATA.XLS]data!A2:A3)>3,FORMULA(\"big\",[DATA.XLS]data!D1),"
                                       "FORMULA(\"small\",[DATA.XLS]data!D1))\n"
                                       "=RETURN()\n";
    std::ofstream(dir + "/bad.xlm") << "=1/0\n";
    std::string out, r = " --root '" + dir + "' ";
    ASSERT_EQ(run_program(r + "run '" + dir + "/data.csv' '" + dir + "/job.xlm' --macro JOB.XLM!A1 --save-as '" + dir +
                              "/out.xlsx'",
                          out),
              0)
        << out;
    ASSERT_EQ(run_program(r + "cells '" + dir + "/out.xlsx!C1:D2'", out), 0) << out;
    // Cells are listed row by row and empty ones are left out, which is why C1 and D2 do not
    // appear.
    EXPECT_EQ(out, "D1\tbig\nC2\t3\t=SUM(A2:B2)\n");
    ASSERT_EQ(run_program(r + "eval '" + dir + "/out.xlsx' '=C2*10+SUM(A2:B3)'", out), 0) << out;
    // 3 * 10 from C2 plus 1 + 2 + 3 + 4 from the data.
    EXPECT_EQ(out, "40\n");
    EXPECT_EQ(run_program(r + "run '" + dir + "/bad.xlm' --macro BAD.XLM!A1", out), 1);
    EXPECT_NE(out.find("kvhost: the macro BAD.XLM!A1 stopped: "), std::string::npos) << out;
    EXPECT_EQ(run_program(r + "cells '" + dir + "/nothing.xlsx'", out), 1);
    std::ofstream(dir + "/junk.xlsx") << "this is not a spreadsheet";
    EXPECT_EQ(run_program(r + "cells '" + dir + "/junk.xlsx'", out), 1);
    // rfind with position 0 can match only at the start, so the message must begin with the file's
    // name.
    EXPECT_EQ(out.rfind("kvhost: junk.xlsx: ", 0), 0u) << out;
}
} // namespace
