// NOW and the parts of serial dates, through Excel4v as the add-in calls them and through formulas.
#include <ctime>

#include "host/hostctx.h"
#include "hosttest.h"

using namespace hosttest;

namespace {
class Dates : public HostTest {};

struct Parts {
    double year, month, day, hour, minute, second;
};

Parts parts_by_excel4v(XLOPER serial)
{
    const int fns[] = {xlfYear, xlfMonth, xlfDay, xlfHour, xlfMinute, xlfSecond};
    double got[6] = {-1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 6; i++) {
        XLOPER r;
        if (xl(fns[i], &r, {serial}) == xlretSuccess && r.xltype == xltypeNum)
            got[i] = r.val.num;
        KVX_FREE(r);
    }
    return Parts{got[0], got[1], got[2], got[3], got[4], got[5]};
}

TEST_F(Dates, PartsOfSerialsInTheNineteenHundredSystem)
{
    struct Case {
        double serial;
        Parts want;
    } cases[] = {
        {1, {1900, 1, 1, 0, 0, 0}},
        {59, {1900, 2, 28, 0, 0, 0}},
        {60, {1900, 2, 29, 0, 0, 0}}, // the day the 1900 system keeps
        {61, {1900, 3, 1, 0, 0, 0}},
        {0, {1900, 1, 0, 0, 0, 0}},
        {36526, {2000, 1, 1, 0, 0, 0}},
        {36585.5, {2000, 2, 29, 12, 0, 0}},
        {45000.75, {2023, 3, 15, 18, 0, 0}},
        {45000 + 86399.0 / 86400, {2023, 3, 15, 23, 59, 59}},
        {45000 + 0.9999999, {2023, 3, 15, 23, 59, 59}}, // the last half second stays on its day
        {45000 + (13 * 3600 + 7 * 60 + 30.4) / 86400, {2023, 3, 15, 13, 7, 30}},
        {2958465, {9999, 12, 31, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Parts p = parts_by_excel4v(num(c.serial));
        EXPECT_EQ(p.year, c.want.year) << c.serial;
        EXPECT_EQ(p.month, c.want.month) << c.serial;
        EXPECT_EQ(p.day, c.want.day) << c.serial;
        EXPECT_EQ(p.hour, c.want.hour) << c.serial;
        EXPECT_EQ(p.minute, c.want.minute) << c.serial;
        EXPECT_EQ(p.second, c.want.second) << c.serial;
    }
    // A number given as text is read as a number, as Excel reads function arguments.
    Text text("36526");
    EXPECT_EQ(parts_by_excel4v(text.x).year, 2000);
}

TEST_F(Dates, ValuesThatAreNoDateAnswerErrorValues)
{
    Text soon("soon");
    struct Case {
        XLOPER arg;
        WORD err;
    } cases[] = {
        {num(-1), xlerrNum}, {num(2958466), xlerrNum}, {soon.x, xlerrValue}, {KVX_ERR(xlerrNA), xlerrNA},
    };
    for (const Case &c : cases)
        for (int fn : {xlfDay, xlfMonth, xlfYear, xlfHour, xlfMinute, xlfSecond}) {
            XLOPER r;
            ASSERT_EQ(xl(fn, &r, {c.arg}), xlretSuccess) << fn;
            ASSERT_EQ(r.xltype, xltypeErr) << fn;
            EXPECT_EQ(r.val.err, c.err) << fn;
        }
    XLOPER r;
    EXPECT_EQ(xl(xlfDay, &r, {}), xlretInvCount);
    EXPECT_EQ(xl(xlfNow, &r, {num(1)}), xlretInvCount);
}

// NOW is the local clock: its parts are those of the local time read just before or just after.
TEST_F(Dates, NowIsTheLocalDateAndTime)
{
    std::time_t before = std::time(nullptr);
    XLOPER now;
    ASSERT_EQ(xl(xlfNow, &now, {}), xlretSuccess);
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(now.xltype, xltypeNum);
    EXPECT_GT(now.val.num, 45000); // after 2023
    Parts p = parts_by_excel4v(now);
    bool matched = false;
    for (std::time_t t = before; t <= after + 1; t++) { // the last second may round up
        std::tm tm{};
        localtime_r(&t, &tm);
        matched |= p.year == tm.tm_year + 1900 && p.month == tm.tm_mon + 1 && p.day == tm.tm_mday &&
                   p.hour == tm.tm_hour && p.minute == tm.tm_min && p.second == tm.tm_sec;
    }
    EXPECT_TRUE(matched) << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":" << p.minute << ":"
                         << p.second;
}

// Worksheet formulas reach the same services by name.
TEST_F(Dates, FormulasUseTheSameFunctions)
{
    KvSheet &s = *KVWS_ACTIVE_SHEET();
    std::string error;
    ASSERT_TRUE(KVCTX_ENTER(s, 0, 0, "45000.75", error));
    const char *formulas[] = {"=YEAR(A1)", "=MONTH(A1)", "=DAY(A1)", "=HOUR(A1)", "=minute(A1)", "=SECOND(A1)",
                              "=DAY(-1)", "=INT(NOW())-INT(A1)>0"};
    const char *want[] = {"2023", "3", "15", "18", "0", "0", "#NUM!", "TRUE"};
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(KVCTX_ENTER(s, i + 1, 0, formulas[i], error)) << formulas[i] << ": " << error;
        XLOPER v = KVCELL_VALUE(s, i + 1, 0);
        EXPECT_EQ(KVCTX_VALUE_TEXT(KVCTX_FROM_XLOPER(v)), want[i]) << formulas[i];
        KVX_FREE(v);
    }
}
} // namespace
