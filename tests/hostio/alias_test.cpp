// 8.3 aliases of open files.
#include <gtest/gtest.h>

#include "host/io/alias.h"

namespace {

struct AliasCase {
    const char *real;
    const char *alias;
};

TEST(Alias, FromLongNames)
{
    const AliasCase cases[] = {
        {"sales_report_2024.xlsx", "SALES_~1.XLS"},
        {"iris.csv", "IRIS.XLS"},          // workbooks are always shown as .XLS
        {"New1.xls", "NEW1.XLS"},          // a plain 8.3 name keeps itself
        {"NEW1.XLS", "NEW1.XLS"},
        {"book1.xlsx", "BOOK1.XLS"},
        {"data.ods", "DATA.XLS"},
        {"macro1.xlm", "MACRO1.XLM"},
        {"notes.text", "NOTES~1.TEX"},     // other extensions are cut to three
        {"README", "README"},
        {"my data.xlsx", "MYDATA~1.XLS"},  // spaces are dropped
        {"a.b.c.xlsx", "A~1.XLS"},         // only the first part of a dotted base
        {"x+y=z.csv", "X_Y_Z~1.XLS"},      // characters a short name cannot hold
        {".hidden.csv", "HIDDEN~1.XLS"},
        {"caf\xc3\xa9.xlsx", "CAF_~1.XLS"},   // one "_" per non-ASCII character
        {"12345678.xlsx", "12345678.XLS"},
        {"123456789.xlsx", "123456~1.XLS"},
        {"/home/u/work/Quarterly Sales.xlsx", "QUARTE~1.XLS"},  // only the last part of a path
        {"C:\\DATA\\iris.csv", "IRIS.XLS"},
    };
    for (const AliasCase &c : cases) EXPECT_EQ(kv_dos_alias(c.real, {}), c.alias) << c.real;
}

TEST(Alias, CollisionsCountUp)
{
    std::set<std::string> taken;
    const char *names[] = {"sales_report_2024.xlsx", "sales_report_2025.xlsx", "sales_region.ods",
                           "Sales_Old.csv"};
    const char *expect[] = {"SALES_~1.XLS", "SALES_~2.XLS", "SALES_~3.XLS", "SALES_~4.XLS"};
    for (int i = 0; i < 4; i++) {
        std::string alias = kv_dos_alias(names[i], taken);
        EXPECT_EQ(alias, expect[i]) << names[i];
        taken.insert(alias);
    }
}

TEST(Alias, PlainNameTakenGetsATail)
{
    // data.xlsx and data.ods both map to DATA.XLS; the second must differ.
    std::set<std::string> taken = {"DATA.XLS"};
    EXPECT_EQ(kv_dos_alias("data.ods", taken), "DATA~1.XLS");
    taken.insert("DATA~1.XLS");
    EXPECT_EQ(kv_dos_alias("data.xlsx", taken), "DATA~2.XLS");
}

TEST(Alias, TenthCollisionShortensTheBase)
{
    std::set<std::string> taken;
    for (int n = 1; n <= 9; n++) taken.insert("REPORT~" + std::to_string(n) + ".XLS");
    EXPECT_EQ(kv_dos_alias("report_final.xlsx", taken), "REPOR~10.XLS");
}

TEST(Alias, ExtensionRule)
{
    const AliasCase cases[] = {
        {"a.xlsx", "XLS"}, {"a.XLSM", "XLS"}, {"a.ods", "XLS"}, {"a.csv", "XLS"},
        {"a.xls", "XLS"},  {"a.xlm", "XLM"},  {"a.net", "NET"}, {"a", ""},
        {"a.json", "JSO"},
    };
    for (const AliasCase &c : cases) EXPECT_EQ(kv_alias_extension(c.real), c.alias) << c.real;
}

}  // namespace
