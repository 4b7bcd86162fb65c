/*
 * Converts between calendar dates, clock times, Unix seconds and day counts from 30 December 1899.
 * Encoding checks the parts first and then goes through daysFromCivil; decoding goes back through
 * civilFromDays, and both shift between the 1970 and the 1899 origin by the same constant. The
 * clock part is a fraction of a day, worked out in milliseconds. The local-time functions take the
 * zone from the C library.
 */
#include "platform/text/DateUtils.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/Exceptions.h"

namespace qn {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end. 1 January 1970 becomes year 1969, month index 10, day 306 of that
    // year.
    y -= m <= 2;
    // Rounds down for negative years too, so that yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: it finds the 400-year era of 146097 days, the year in it, then the
// month counted from March, and moves January and February back to the following calendar year.
void civilFromDays(std::int64_t z, int &year, int &month, int &day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365; otherwise the last days of a
    // leap cycle would fall into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kDelphiEpochFromUnix = -25569;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int msec) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 &&
           msec < 1000;
}

double EncodeDate(int year, int month, int day) {
    if (!IsValidDate(year, month, day))
        throw EConvertError("Invalid argument to date encode");
    // 1 January 1970 is day 0 for daysFromCivil and so gives 25569.
    return static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                               kDelphiEpochFromUnix);
}

double EncodeTime(int hour, int minute, int second, int msec) {
    if (!IsValidTime(hour, minute, second, msec))
        throw EConvertError("Invalid argument to time encode");
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
}

double EncodeDateTime(const DateParts &p) {
    const double date = EncodeDate(p.year, p.month, p.day);
    const double time = EncodeTime(p.hour, p.minute, p.second, p.msec);
    // Before day 0 the time is subtracted, the form DecodeDateTime splits: 29 December 1899, 06:00
    // is -1 - 0.25 = -1.25.
    return date >= 0 ? date + time : date - time;
}

DateParts DecodeDateTime(double value) {
    DateParts p;
    // Work in whole milliseconds so that 0.999999 of a day rounds into the next day
    // instead of producing a 1000th millisecond.
    const double sign = value < 0 ? -1.0 : 1.0;
    double whole = std::trunc(value);
    double ms = std::round(std::fabs(value - whole) * MSecsPerDay);
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        whole += sign;
    }
    civilFromDays(static_cast<std::int64_t>(whole) + kDelphiEpochFromUnix, p.year, p.month, p.day);
    auto t = static_cast<std::int64_t>(ms);
    p.msec = static_cast<int>(t % 1000);
    t /= 1000;
    p.second = static_cast<int>(t % 60);
    t /= 60;
    p.minute = static_cast<int>(t % 60);
    p.hour = static_cast<int>(t / 60);
    return p;
}

double UnixToDateTime(double unixSeconds) { return unixSeconds / 86400.0 - kDelphiEpochFromUnix; }

double DateTimeToUnix(double value) { return (value + kDelphiEpochFromUnix) * 86400.0; }

int LocalUtcOffsetMinutes(double utcValue) {
    // Rounded down, so that a moment before 1970 with a fraction stays in its own second. The
    // offset is the one in force at that moment, daylight saving included.
    const auto t = static_cast<std::time_t>(std::floor(DateTimeToUnix(utcValue)));
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

double NowLocal() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // Seconds and milliseconds come from one clock reading, so they cannot disagree at a second's
    // turn.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    DateParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    // A leap second may be reported as 60, which EncodeTime would refuse with an exception.
    p.second = local.tm_sec < 60 ? local.tm_sec : 59;
    p.msec = static_cast<int>(ms % 1000);
    return EncodeDateTime(p);
}

} // namespace qn
