/*
 * Converts day-count date-times to ISO 8601 text and back. Writing prints the decoded parts
 * straight into one fixed layout. Reading sends a forward-only scanner through the text once:
 * parse checks shape and ranges as it goes, then builds the number either from the parts or, when
 * an offset or a rounded-up fraction has to carry, on a millisecond scale. A misfit travels up as
 * false, and ISO8601ToDateTime turns it into the exception.
 */
#include "platform/text/Iso8601.h"

#include <cmath>
#include <cstdio>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"

namespace qn {

std::string DateTimeToISO8601(double value) {
    const DateParts p = DecodeDateTime(value);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.msec);
    return buf;
}

namespace {

// A failed number may already have used up digits, so a false result must end the parse; nothing
// here steps back. take moves on only when the character matches.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (!peek(c))
            return false;
        ++pos_;
        return true;
    }
    bool digitAhead() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    // Exactly `n` digits.
    bool number(int n, int &out) {
        out = 0;
        for (int i = 0; i < n; ++i) {
            if (!digitAhead())
                return false;
            out = out * 10 + (text_[pos_++] - '0');
        }
        return true;
    }
    // One or more digits as the fraction of a unit.
    bool fraction(double &out) {
        double scale = 0.1;
        out = 0;
        if (!digitAhead())
            return false;
        while (digitAhead()) {
            out += (text_[pos_++] - '0') * scale;
            scale /= 10;
        }
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool parse(std::string_view text, double &result) {
    Scanner s(text);
    int year = 0, month = 0, day = 0;
    if (!s.number(4, year))
        return false;
    // The first hyphen picks the form for the whole date: "2024-01-15" and "20240115" pass,
    // "2024-0115" does not.
    const bool extended = s.take('-');
    if (!s.number(2, month))
        return false;
    if (extended && !s.take('-'))
        return false;
    if (!s.number(2, day) || !IsValidDate(year, month, day))
        return false;

    int hour = 0, minute = 0, second = 0;
    double fraction = 0;
    int offsetMinutes = 0;
    if (s.take('T')) {
        if (!s.number(2, hour))
            return false;
        const bool colons = s.take(':');
        if (colons || s.digitAhead()) {
            if (!s.number(2, minute))
                return false;
            // Seconds must follow the style of the minutes: "T10:3015" leaves "15" unread and
            // fails at the atEnd check.
            if ((colons && s.take(':')) || (!colons && s.digitAhead())) {
                if (!s.number(2, second))
                    return false;
                if ((s.take('.') || s.take(',')) && !s.fraction(fraction))
                    return false;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        if (s.take('Z')) {
        } else if (s.peek('+') || s.peek('-')) {
            const int sign = s.take('-') ? -1 : (s.take('+'), 1);
            int oh = 0, om = 0;
            if (!s.number(2, oh))
                return false;
            if (s.take(':')) {
                if (!s.number(2, om))
                    return false;
            } else if (s.digitAhead() && !s.number(2, om)) {
                return false;
            }
            if (oh > 23 || om > 59)
                return false;
            // "+05:30" gives 330 and "-05:30" gives -330; subtracting it further down leads back
            // to UTC.
            offsetMinutes = sign * (oh * 60 + om);
        }
    }
    if (!s.atEnd())
        return false;

    // A fraction of .9996 rounds to 1000 ms, which no millisecond field holds, so it takes the
    // linear path below and carries into the next second.
    const double ms = std::round(fraction * 1000.0);
    if (offsetMinutes == 0 && ms < 1000) {
        result = EncodeDateTime(DateParts{year, month, day, hour, minute, second, static_cast<int>(ms)});
        return true;
    }
    // On a linear millisecond scale, so that the offset may cross midnight and the negative
    // day counts (date whole, time as an absolute fraction) come out right.
    const double date = EncodeDate(year, month, day);
    double linear =
        date * MSecsPerDay + ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms - offsetMinutes * 60000.0;
    // With floor the time part is never negative: -0.75 days on the linear scale is day -1 plus
    // 0.25, stored as -1.25.
    const double whole = std::floor(linear / MSecsPerDay);
    const double time = (linear - whole * MSecsPerDay) / MSecsPerDay;
    result = whole >= 0 ? whole + time : whole - time;
    return true;
}

} // namespace

double ISO8601ToDateTime(std::string_view text) {
    double result = 0;
    if (!parse(text, result))
        throw EConvertError("'" + std::string(text) + "' is not a valid ISO 8601 date");
    return result;
}

} // namespace qn
