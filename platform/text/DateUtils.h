#pragma once
// Date-time values as day counts: whole days since 30 December 1899, the fraction being the
// time of day. The cloud, the project file and the table documents all carry this form.

#include <cstdint>
#include <string>

namespace qn {

// Three distinct types over the same day count, because the persistence writes each one
// differently.
struct TDateTime {
    double value = 0;
    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : value(v) {}
    constexpr operator double() const { return value; }
};
struct TDate {
    double value = 0;
    constexpr TDate() = default;
    constexpr explicit TDate(double v) : value(v) {}
    constexpr operator double() const { return value; }
};
struct TTime {
    double value = 0;
    constexpr TTime() = default;
    constexpr explicit TTime(double v) : value(v) {}
    constexpr operator double() const { return value; }
};

inline constexpr double NULL_DATE = 0;
inline constexpr double MSecsPerDay = 86400000.0;

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);
int DaysInMonth(int year, int month);

// Throw EConvertError on values outside the calendar or the clock.
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int msec);
double EncodeDateTime(const DateParts &parts);
// Splits a day count; for negative counts the date is the whole part and the time the
// absolute fraction, so -1.25 is 29 December 1899, 06:00. The time is rounded to the
// nearest millisecond.
DateParts DecodeDateTime(double value);

// Day counts to and from the seconds of the Unix epoch (UTC, no zone applied).
double UnixToDateTime(double unixSeconds);
double DateTimeToUnix(double value);

// The local time zone's offset from UTC in minutes at the given day count read as UTC.
int LocalUtcOffsetMinutes(double utcValue);
// The current local date and time.
double NowLocal();

} // namespace qn
