// Array formulas saved and opened again: the range comes back as one array, live and whole.
#include "../hostio/packages.h"
#include "host/bookfile.h"
#include "host/hostctx.h"
#include "hosttest.h"

using namespace hosttest;

namespace {
class ArrayFiles : public HostTest {
protected:
    static std::string value(const KvSheet &s, int row, int col)
    {
        XLOPER v = KVCELL_VALUE(s, row, col);
        std::string text = KVCTX_VALUE_TEXT(KVCTX_FROM_XLOPER(v));
        KVX_FREE(v);
        return text;
    }
    static std::string range_of(const KvSheet &s, int row, int col)
    {
        XLREF r;
        if (!KVCTX_ARRAY_OF(s, row, col, r))
            return "none";
        return "R" + std::to_string(r.rwFirst + 1) + "C" + std::to_string(r.colFirst + 1) + ":R" +
               std::to_string(r.rwLast + 1) + "C" + std::to_string(r.colLast + 1);
    }
};

TEST_F(ArrayFiles, AnArraySurvivesSavingAndOpening)
{
    KvSheet &s = *KVWS_ACTIVE_SHEET();
    std::string error;
    for (int r = 0; r < 3; r++)
        ASSERT_TRUE(KVCTX_ENTER(s, r, 0, std::to_string(r + 1), error)) << error;
    ASSERT_TRUE(KVCTX_ENTER_ARRAY(s, XLREF{0, 2, 1, 2}, "=A1:A3", error)) << error; // B1:C3, the column repeated across
    ASSERT_EQ(value(s, 2, 2), "3");
    std::string path = (root / "arrays.xlsx").string();
    ASSERT_TRUE(KVFILE_SAVE(*KVWS_ACTIVE_BOOK(), path, error)) << error;
    ASSERT_TRUE(KVWS_CLOSE_BOOK(KVWS_ACTIVE_BOOK()));

    KvBook *b = KVFILE_OPEN(path, error);
    ASSERT_NE(b, nullptr) << error;
    KvSheet &back = *b->sheets[0];
    const int cells[][2] = {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 2}};
    const char *values[] = {"1", "1", "2", "2", "3", "3"};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(range_of(back, cells[i][0], cells[i][1]), "R1C2:R3C3") << i;
        EXPECT_EQ(value(back, cells[i][0], cells[i][1]), values[i]) << i;
    }
    EXPECT_EQ(range_of(back, 0, 0), "none");
    EXPECT_EQ(range_of(back, 3, 1), "none");
    // One array still: no part of it takes an entry, and it follows the cells it reads.
    EXPECT_FALSE(KVCTX_ENTER(back, 1, 2, "5", error));
    EXPECT_EQ(error, KV_PART_OF_ARRAY);
    ASSERT_TRUE(KVCTX_ENTER(back, 1, 0, "7", error)) << error;
    EXPECT_EQ(value(back, 1, 1), "7");
    EXPECT_EQ(value(back, 1, 2), "7");

    // Saved again, it is still one array.
    ASSERT_TRUE(KVFILE_SAVE(*b, path, error)) << error;
    ASSERT_TRUE(KVWS_CLOSE_BOOK(b));
    b = KVFILE_OPEN(path, error);
    ASSERT_NE(b, nullptr) << error;
    EXPECT_EQ(range_of(*b->sheets[0], 2, 2), "R1C2:R3C3");
    EXPECT_EQ(value(*b->sheets[0], 1, 2), "7");
}

// A cell taken out of an array (given its own value, then a formula) does not stop saving: the
// array, no longer whole, is saved as its formula and values.
TEST_F(ArrayFiles, AnArrayNoLongerWholeIsSavedAsItsFormulaAndValues)
{
    KvSheet &s = *KVWS_ACTIVE_SHEET();
    std::string error;
    ASSERT_TRUE(KVCTX_ENTER(s, 0, 0, "4", error)) << error;
    ASSERT_TRUE(KVCTX_ENTER(s, 1, 0, "5", error)) << error;
    ASSERT_TRUE(KVCTX_ENTER_ARRAY(s, XLREF{0, 1, 1, 1}, "=A1:A2", error)) << error; // B1:B2
    XLOPER nine = KVX_NUM(9);
    KVCELL_SET_VALUE(s, 1, 1, nine);
    ASSERT_TRUE(KVCTX_ENTER(s, 1, 1, "=A1+A2", error)) << error;
    std::string path = (root / "broken.xlsx").string();
    ASSERT_TRUE(KVFILE_SAVE(*KVWS_ACTIVE_BOOK(), path, error)) << error;
    ASSERT_TRUE(KVWS_CLOSE_BOOK(KVWS_ACTIVE_BOOK()));
    KvBook *b = KVFILE_OPEN(path, error);
    ASSERT_NE(b, nullptr) << error;
    KvSheet &back = *b->sheets[0];
    EXPECT_EQ(range_of(back, 0, 1), "none");
    EXPECT_EQ(KVCELL_GET(back, 0, 1)->formula, "=A1:A2");
    EXPECT_EQ(KVCELL_GET(back, 1, 1)->formula, "=A1+A2");
    EXPECT_EQ(value(back, 1, 1), "9");
}

// A file whose array range covers another formula is not one array: both formulas stay as they are.
TEST_F(ArrayFiles, ARangeOverAnotherFormulaStaysPlain)
{
    KvZipPackage p = xlsx_package("<row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"B1\"><f t=\"array\" ref=\"B1:B2\">A1:A2*2</f>"
                                  "<v>6</v></c></row><row r=\"2\"><c r=\"B2\"><f>A1+1</f><v>4</v></c></row>");
    std::string path = (root / "odd.xlsx").string(), error;
    {
        std::ofstream out(path, std::ios::binary);
        out << kv_zip_write(p);
    }
    KvBook *b = KVFILE_OPEN(path, error);
    ASSERT_NE(b, nullptr) << error;
    KvSheet &s = *b->sheets[0];
    EXPECT_EQ(range_of(s, 0, 1), "none");
    EXPECT_EQ(range_of(s, 1, 1), "none");
    EXPECT_EQ(KVCELL_GET(s, 0, 1)->formula, "=A1:A2*2");
    EXPECT_EQ(KVCELL_GET(s, 1, 1)->formula, "=A1+1");
    EXPECT_EQ(value(s, 1, 1), "4");
    EXPECT_TRUE(KVCTX_ENTER(s, 1, 1, "9", error)) << error;
}
} // namespace
