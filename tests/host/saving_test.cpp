// Saving never writes over a file of a format kvhost does not write.
#include <fstream>
#include <iterator>

#include "host/bookfile.h"
#include "hosttest.h"

using namespace hosttest;

namespace {
class Saving : public HostTest {};

// Saving writes .xlsx content: a .csv or .ods file the book came from is never overwritten with it.
TEST_F(Saving, ABookFromACsvOrOdsFileIsNotSavedOverIt)
{
    std::filesystem::path csv = root / "data.csv";
    std::ofstream(csv) << "a,b\n1,2\n";
    std::string error;
    KvBook *b = KVFILE_OPEN(csv.string(), error);
    ASSERT_NE(b, nullptr) << error;
    b->changed = true;
    XLOPER r;
    EXPECT_EQ(xl(xlcSave, &r, {}), xlretFailed);
    EXPECT_EQ(xl(xlcClose, &r, {KVX_BOOL(true)}), xlretFailed) << "closing with saving fails and keeps the book";
    EXPECT_EQ(KVWS_ACTIVE_BOOK(), b);
    for (const char *name : {"data.csv", "OTHER.ODS"}) {
        error.clear();
        EXPECT_FALSE(KVFILE_SAVE(*b, (root / name).string(), error)) << name;
        EXPECT_EQ(error, std::string("kvhost saves workbooks as .xlsx, so ") + name +
                             " is not overwritten: save it under a name that ends in .xlsx");
    }
    std::ifstream in(csv);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "a,b\n1,2\n");
    EXPECT_FALSE(std::filesystem::exists(root / "OTHER.ODS"));
    EXPECT_TRUE(KVFILE_SAVE(*b, (root / "data.xlsx").string(), error)) << error;
}
} // namespace
