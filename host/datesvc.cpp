// datesvc — NOW and the parts of a serial date: DAY, MONTH, YEAR, HOUR, MINUTE, SECOND.
//
// Serial dates count days in the 1900 date system: 1 is 1900-01-01, the fraction is the time
// of day. The system keeps the old 29 February 1900 (serial 60), so serials from 61 on are days
// since 1899-12-30 and those below it are one day later than that count would say.
#include <chrono>
#include <cmath>
#include <ctime>

#include "host/services.h"
#include "host/xlvalue.h"

namespace {
// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
long days_from_civil(long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned)(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long)doe - 719468;
}

void civil_from_days(long z, int &y, int &m, int &d)
{
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    m = (int)(mp < 10 ? mp + 3 : mp - 9);
    y = (int)(yoe + era * 400 + (m <= 2));
}

const long k_epoch = days_from_civil(1899, 12, 30);
const double k_last_serial = 2958465.99999999; // 9999-12-31 23:59:59

struct DateParts {
    int year, month, day, hour, minute, second;
};

// The parts of a serial; false for serials the date system has no day for.
bool parts_of(double serial, DateParts &p)
{
    if (!(serial >= 0) || serial > k_last_serial)
        return false;
    long whole = (long)std::floor(serial);
    if (whole == 0)
        p.year = 1900, p.month = 1, p.day = 0; // the day before 1900-01-01, as the system shows it
    else if (whole == 60)
        p.year = 1900, p.month = 2, p.day = 29;
    else
        civil_from_days(k_epoch + whole + (whole < 60 ? 1 : 0), p.year, p.month, p.day);
    // The time of day is read to the nearest second; the last half second of a day stays on it.
    long seconds = std::lround((serial - (double)whole) * 86400.0);
    if (seconds >= 86400)
        seconds = 86399;
    p.hour = (int)(seconds / 3600);
    p.minute = (int)(seconds / 60 % 60);
    p.second = (int)(seconds % 60);
    return true;
}

int svc_now(KvCall &c)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    double ms = (double)(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    long days = days_from_civil(local.tm_year + 1900, (unsigned)local.tm_mon + 1, (unsigned)local.tm_mday) - k_epoch;
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
    c.result = KVX_NUM((double)days + seconds / 86400.0);
    return xlretSuccess;
}

// One part of the serial given; a value that is no serial date answers an error value.
int date_part(KvCall &c, int DateParts::*part)
{
    double serial = 0;
    DateParts p{};
    if (KVX_TYPE(c.arg(0)) == xltypeErr)
        c.result = KVX_ERR(c.arg(0)->val.err); // an error argument comes back as it is
    else if (!KVARG_NUMBER(c.arg(0), serial))
        c.result = KVX_ERR(xlerrValue);
    else if (!parts_of(serial, p))
        c.result = KVX_ERR(xlerrNum);
    else
        c.result = KVX_NUM(p.*part);
    return xlretSuccess;
}

int svc_day(KvCall &c) { return date_part(c, &DateParts::day); }
int svc_month(KvCall &c) { return date_part(c, &DateParts::month); }
int svc_year(KvCall &c) { return date_part(c, &DateParts::year); }
int svc_hour(KvCall &c) { return date_part(c, &DateParts::hour); }
int svc_minute(KvCall &c) { return date_part(c, &DateParts::minute); }
int svc_second(KvCall &c) { return date_part(c, &DateParts::second); }
} // namespace

void KVHOST_ADD_DATE_SERVICES(void)
{
    KVHOST_ADD_SERVICE(xlfNow, "NOW", svc_now, 0, 0);
    KVHOST_ADD_SERVICE(xlfDay, "DAY", svc_day, 1, 1);
    KVHOST_ADD_SERVICE(xlfMonth, "MONTH", svc_month, 1, 1);
    KVHOST_ADD_SERVICE(xlfYear, "YEAR", svc_year, 1, 1);
    KVHOST_ADD_SERVICE(xlfHour, "HOUR", svc_hour, 1, 1);
    KVHOST_ADD_SERVICE(xlfMinute, "MINUTE", svc_minute, 1, 1);
    KVHOST_ADD_SERVICE(xlfSecond, "SECOND", svc_second, 1, 1);
}
