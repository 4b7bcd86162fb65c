/*
 * Turns dataset records into JSON and writes one JSON object back into the current record. On the
 * way out, a cursor loop hands each admitted record to the record routine, which chooses number,
 * date or text conversion by field type. On the way back, pairs are matched to fields by key, the
 * text of each value is converted by field type, and a failed conversion is raised again with the
 * key and text in its message. Nothing is stored here between calls, but the array routine moves
 * the dataset's cursor and number and date conversions read the process's format settings.
 */
#include "core/qnJSON2Dataset.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/FormatSettings.h"
#include "platform/text/Text.h"
#include "platform/text/TypeInfo.h"

namespace qn {

using enum TFieldType;

namespace {

// Offset from UTC, in seconds, of the local time zone at the given local date and time.
long localOffsetSeconds(const DateParts &p) {
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // A negative value makes mktime work out whether daylight saving applies on that date, so
    // summer and winter dates can get different offsets.
    tm.tm_isdst = -1;
    if (std::mktime(&tm) == static_cast<std::time_t>(-1) && tm.tm_year != 69)
        return 0;
    return tm.tm_gmtoff;
}

} // namespace

JsonValue TJSON2Dataset::DataSetToJSONOBject(TDataSet *ADataSet) {
    JsonValue result = JsonValue::object();
    result.add("dataset", DataSetToJSONArray(ADataSet));
    return result;
}

JsonValue TJSON2Dataset::DataSetToJSONArray(TDataSet *ADataSet, const TAcceptFunc &AAcceptFunc) {
    JsonValue result = JsonValue::array();
    if (!ADataSet)
        return result;
    TDataSet &ds = *ADataSet;
    if (!ds.Active())
        ds.Open();
    // The normal exit and both catch blocks below each call EnableControls once to balance this
    // call; a new way out of the function has to do the same.
    ds.DisableControls();
    const TBookmark bookmark = ds.GetBookmark();
    try {
        ds.First();
        while (!ds.Eof()) {
            if (!AAcceptFunc || AAcceptFunc())
                result.push(RecordToJSONObject(&ds, ""));
            // Advances for refused records too; otherwise the first refusal would keep the loop on
            // the same record forever.
            ds.Next();
        }
    } catch (...) {
        // The cursor may be impossible to restore after a failure, so this has its own try: the
        // controls still get enabled and the outer exception is the one rethrown.
        try {
            ds.GotoBookmark(bookmark);
        } catch (...) {
            // The first failure is the one the caller hears of.
        }
        ds.EnableControls();
        throw;
    }
    // Kept apart from the loop's try so that a failed return to the bookmark is reported directly
    // instead of being attempted a second time.
    try {
        ds.GotoBookmark(bookmark);
    } catch (...) {
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
    return result;
}

JsonValue TJSON2Dataset::RecordToJSONObject(TDataSet *ADataSet, const std::string &ARootPath) {
    if (!ADataSet)
        throw Exception("DataSet not assigned");
    if (!ADataSet->Active())
        throw Exception("DataSet is not active");
    if (!ADataSet->HasCurrentRecord())
        throw Exception("DataSet is empty");
    JsonValue result = JsonValue::object();
    // The dot belongs to the prefix, so root "customer" takes "customer.name" but not "customers".
    // An empty root gives an empty prefix, which matches each field name.
    const std::string prefix = ARootPath.empty() ? std::string() : ARootPath + ".";
    for (int i = 0; i < ADataSet->FieldCount(); ++i) {
        const TField &field = ADataSet->Fields(i);
        const std::string &name = field.FieldName();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string key = name.substr(prefix.size());
        // Only direct children of the root are written. With root "customer", the field
        // "customer.address.city" leaves "address.city" and is passed over.
        if (key.find('.') != std::string::npos)
            continue;
        switch (field.DataType()) {
        case ftString:
        case ftMemo:
        case ftFixedChar:
        case ftVariant:
        case ftGuid:
        case ftFixedWideChar:
        case ftWideMemo:
        case ftWideString:
            result.add(std::move(key), JsonValue::string(field.AsString()));
            break;
        case ftBoolean:
            result.add(std::move(key), BooleanToTJSON(field.AsBoolean()));
            break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftAutoInc:
        case ftLargeint:
        case ftFMTBcd:
        case ftLongWord:
        case ftShortint:
        case ftByte:
        case ftExtended:
        case ftSingle:
            result.add(std::move(key), NumericFieldToJSON(field));
            break;
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
            result.add(std::move(key), JsonValue::string(DateFieldToJSON(field, false)));
            break;
        // Fields of types not listed above give no pair, so their key is absent rather than null.
        default:
            break;
        }
    }
    return result;
}

JsonValue TJSON2Dataset::NumericFieldToJSON(const TField &AField) {
    // The field type is tested before the display format is read. The format only selects between
    // text and number: its pattern is not applied, and the result below has two decimals whatever
    // it says.
    const std::string displayFormat = IsNumericFieldType(AField.DataType()) ? AField.DisplayFormat() : std::string();
    if (!displayFormat.empty()) {
        // A private copy: the shared settings keep their symbol, and threads formatting at the
        // same time never see each other's changes.
        TFormatSettings settings = FormatSettings();
        settings.CurrencyString.clear();
        return JsonValue::string(FormatCurrency(AField.AsCurrency(), 2, settings));
    }
    switch (AField.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        // Unsigned 32-bit values above the signed range keep their value rather than wrap.
        if (AField.DataType() == ftLongWord)
            return JsonValue::number(std::to_string(AField.AsLargeInt()));
        return JsonValue::number(std::to_string(AField.AsInteger()));
    case ftLargeint:
        return JsonValue::number(std::to_string(AField.AsLargeInt()));
    case ftCurrency:
        return JsonValue::number(formatFloatGeneral(CurrencyToDouble(AField.AsCurrency())));
    // The floating types, ftBCD and ftFMTBcd all go through AsFloat here.
    default:
        return JsonValue::number(formatFloatGeneral(AField.AsFloat()));
    }
}

std::string TJSON2Dataset::DateFieldToJSON(const TField &AField, bool AInputIsUTC) {
    const std::string displayFormat = IsDateTimeFieldType(AField.DataType()) ? AField.DisplayFormat() : std::string();
    if (!displayFormat.empty())
        return AField.DisplayText();
    // The UTC flag matters only on this path; a field with a display format returns its display
    // text whatever the flag says.
    return DateToJSON(AField.AsDateTime().value, AInputIsUTC);
}

std::string TJSON2Dataset::DateToJSON(double ADate, bool AInputIsUTC) {
    if (ADate == 0)
        return {};
    const DateParts p = DecodeDateTime(ADate);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.msec);
    std::string text = buf;
    const long offset = AInputIsUTC ? 0 : localOffsetSeconds(p);
    // The sign is removed before dividing and put back when formatting. An offset of -12600
    // seconds gives 210 minutes and so "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    // Local time in a zone without offset ends in "Z" just like UTC input.
    if (minutes == 0)
        return text + "Z";
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text + buf;
}

std::int32_t TJSON2Dataset::JSONObjectToDataSetRecord(const JsonValue *AJSONObject, TDataSet *ADataSet,
                                                      const std::string &shortDateFormat,
                                                      const std::string &DateSeparator) {
    // A local copy, so the caller's date format does not leak into the shared settings. Only the
    // date branch uses it.
    TFormatSettings dateSettings = FormatSettings();
    dateSettings.ShortDateFormat = shortDateFormat;
    dateSettings.DateSeparator = DateSeparator;
    dateSettings.TimeSeparator.assign(1, ':');
    if (!AJSONObject)
        throw Exception("[JSONObjectToDataSetRecord] ERRORE AJSONObject--> null");
    if (!ADataSet)
        throw Exception("[JSONObjectToDataSetRecord] ERRORE ADataSet--> null");
    for (const auto &[key, value] : AJSONObject->pairs()) {
        if (key.empty())
            continue;
        // Keys without a matching field are ignored, so an object may carry more pairs than the
        // dataset has fields.
        TField *field = ADataSet->FindField(key);
        if (!field)
            continue;
        // A nested object or array counts as empty text. Empty text leaves number and date fields
        // at their present value, whereas the default branch writes it into the field.
        const std::string text = value.isObject() || value.isArray() ? std::string() : value.asText();
        // Names the conversion in the error text, so each branch sets it before converting.
        const char *kind = "str";
        try {
            switch (field->DataType()) {
            case ftFloat:
            case ftExtended:
            case ftSingle:
                kind = "float";
                // JSON numbers have a point; a comma written by a locale is read as one too.
                if (!text.empty()) {
                    const std::string number = ReplaceAll(text, ",", ".");
                    // from_chars stops at the first character it cannot use and still reports
                    // success, reading "12abc" as 12. The whole text is therefore checked first,
                    // which also refuses "1.234,5" once it has become "1.234.5".
                    double v = 0;
                    // from_chars, unlike stod, reads the point whatever the process locale.
                    if (!IsJsonNumberText(number) ||
                        std::from_chars(number.data(), number.data() + number.size(), v).ec != std::errc())
                        throw EConvertError("'" + text + "' is not a valid floating point value");
                    field->SetAsFloat(v);
                }
                break;
            case ftBCD:
            case ftFMTBcd:
                // Unlike the float branch, this one reads the text by the process's format
                // settings, so the accepted decimal separator depends on them.
                kind = "BCD";
                if (!text.empty())
                    field->SetAsFloat(StrToFloat(text, FormatSettings()));
                break;
            case ftInteger:
            case ftWord:
                kind = "int";
                if (!text.empty())
                    field->SetAsLargeInt(StrToInt64(ReplaceAll(text, ".", ",")));
                break;
            case ftDate:
            case ftDateTime:
            case ftTimeStamp:
                kind = "date";
                if (!text.empty())
                    field->SetAsDateTime(TDateTime(StrToDateTime(text, dateSettings)));
                break;
            default:
                field->SetAsString(text);
                break;
            }
        } catch (const std::exception &) {
            // Fields set by earlier pairs keep their new values, as nothing is rolled back here;
            // the caller decides whether to cancel the edit.
            throw Exception("errore di mappatura del field: " + key + " " + "," + key + "(" + kind + ") -->" + text);
        }
    }
    return 0;
}

} // namespace qn
