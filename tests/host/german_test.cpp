// Files keep their own syntax (A1, English separators) whatever the user's settings; GET.NAME and
// the cells' formulas answer in the settings of the moment.
#include "host/bookfile.h"
#include "host/hostctx.h"
#include "hosttest.h"

using namespace hosttest;

namespace {
class German : public HostTest {
protected:
    // DATA.XLSX: sheet Data, A1 = 4, B1 = "=HALF*A1"; names TWO (two areas), HALF (a constant)
    // and TOTAL (a formula with a list).
    std::string write_fixture()
    {
        KvBook *b = KVWS_NEW_BOOK("DATA", false, KV_WORKSHEET);
        KvSheet &s = *b->sheets[0];
        s.name = "Data";
        std::string error;
        EXPECT_TRUE(KVCTX_ENTER(s, 0, 0, "4", error));
        KvName two;
        two.name = "TWO";
        two.sheet = s.id;
        two.areas = {XLREF{0, 4, 0, 1}, XLREF{9, 19, 0, 1}};
        KvName half;
        half.name = "HALF";
        half.refers_to = "=0.5";
        KvName total;
        total.name = "TOTAL";
        total.refers_to = "=SUM(Data!$A$1,2)";
        b->names = {two, half, total};
        EXPECT_TRUE(KVCTX_ENTER(s, 0, 1, "=HALF*A1", error)) << error;
        std::string path = (root / "DATA.XLSX").string();
        EXPECT_TRUE(KVFILE_SAVE(*b, path, error)) << error;
        KVWS_CLOSE_BOOK(b);
        return path;
    }
    std::string get_name(const std::string &what)
    {
        XLOPER r;
        if (xl(xlfGetName, &r, {Text(what).x}) != xlretSuccess)
            return "(failed)";
        std::string t = r.xltype == xltypeStr ? KVX_TEXT(&r) : "(not a text)";
        KVX_FREE(r);
        return t;
    }
};

TEST_F(German, AFileOpenedUnderGermanSettingsIsReadInItsOwnSyntax)
{
    std::string path = write_fixture();
    for (bool german_first : {false, true}) {
        SCOPED_TRACE(german_first ? "opened under German settings" : "opened, then German settings");
        KVWS().german = german_first;
        std::string error;
        KvBook *b = KVFILE_OPEN(path, error);
        ASSERT_NE(b, nullptr) << error;
        KVWS().german = true;
        ASSERT_EQ(b->names.size(), 3u);
        for (const KvName &n : b->names)
            EXPECT_EQ(n.areas.size(), n.name == "TWO" ? 2u : 0u) << n.name;
        // The sheet is named only when another sheet is active.
        EXPECT_EQ(get_name("DATA.XLS!TWO"), "=$A$1:$B$5;$A$10:$B$20");
        KVWS_STARTUP_BOOK();
        EXPECT_EQ(get_name("DATA.XLS!TWO"), "=[DATA.XLS]Data!$A$1:$B$5;[DATA.XLS]Data!$A$10:$B$20");
        KVWS_CLOSE_BOOK(KVWS_ACTIVE_BOOK());
        KVWS_ACTIVATE(b, b->sheets[0].get());
        EXPECT_EQ(get_name("DATA.XLS!HALF"), "=0,5");
        EXPECT_EQ(get_name("DATA.XLS!TOTAL"), "=SUM(Data!$A$1;2)");
        KvSheet &s = *b->sheets[0];
        EXPECT_EQ(KVCTX_CELL_TEXT(s, 0, 1), "=HALF*A1");
        // The names work in formulas typed in the German way.
        ASSERT_TRUE(KVCTX_ENTER(s, 1, 0, "=TOTAL+HALF+SUM(1;2)", error)) << error;
        XLOPER v = KVCELL_VALUE(s, 1, 0);
        EXPECT_EQ(v.val.num, 6 + 0.5 + 3);
        EXPECT_EQ(KVCELL_GET(s, 0, 1)->num, 2);
        // A definition made in German settings is kept in the file's syntax.
        XLOPER r;
        ASSERT_EQ(xl(xlcDefineName, &r, {Text("THIRD").x, Text("=1/3;").x}), xlretSuccess) << "an unreadable text";
        ASSERT_EQ(xl(xlcDefineName, &r, {Text("QUARTER").x, Text("=RUNDEN(0,25;2)").x}), xlretSuccess);
        ASSERT_EQ(xl(xlcDefineName, &r, {Text("PAIR").x, Text("=SUM(1,5;2)").x}), xlretSuccess);
        EXPECT_EQ(b->names.back().refers_to, "=SUM(1.5,2)");
        EXPECT_EQ(get_name("PAIR"), "=SUM(1,5;2)");
        XLOPER def;
        ASSERT_EQ(xl(xlfGetDef, &def, {Text("=SUM(1,5;2)").x}), xlretSuccess);
        EXPECT_EQ(KVX_TEXT(&def), "PAIR");
        KVX_FREE(def);
        KVWS().german = false;
        EXPECT_EQ(get_name("PAIR"), "=SUM(1.5,2)");
        EXPECT_EQ(get_name("THIRD"), "=1/3;") << "kept as given when it does not read";
        KVWS_CLOSE_BOOK(b);
    }
}
} // namespace
